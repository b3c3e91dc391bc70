// Code page 437 glyphs in UTF-8, one per byte value: how a DOS text screen showed each byte.
// Generated once; the console shows every byte of message text through this table.
#include "host/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarven {

namespace {
// clang-format off
constexpr std::string_view kGlyphs[256] = {
    "\x20", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",
    " ", "!", "\x22", "#", "$", "%", "&", "'",
    "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7",
    "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g",
    "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",
};
// clang-format on

// The one UTF-16 code unit of a glyph: every glyph of the page lies in the basic plane.
constexpr char16_t unitOf(std::string_view utf8) {
  // The mask undoes sign extension: where char is signed, 0xE2 would otherwise widen with its
  // upper bits set and spoil the shifts below.
  auto byte = [&](std::size_t i) { return static_cast<char16_t>(utf8[i] & 0xff); };
  if (utf8.size() == 1) return byte(0);
  // For example "\xc3\x87": 0x03 << 6 | 0x07 gives U+00C7.
  if (utf8.size() == 2) return static_cast<char16_t>((byte(0) & 0x1f) << 6 | (byte(1) & 0x3f));
  // For example "\xe2\x96\x88": 0x2000 | 0x580 | 0x08 gives U+2588. A longer sequence would be
  // decoded wrongly, so the table must keep to three bytes at most.
  return static_cast<char16_t>((byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f));
}

// Derived from kGlyphs at compile time, so both tables share the byte value as index and cannot
// drift apart.
constexpr std::array<char16_t, 256> kUnits = [] {
  std::array<char16_t, 256> units{};
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = unitOf(kGlyphs[i]);
  return units;
}();

// The subtraction wraps in eight bits, so one comparison checks both ends: 0x1F becomes 0xFF and
// fails, 0x7E becomes 0x5E and passes, 0x7F becomes 0x5F and fails.
bool isPrintable(unsigned char byte) { return static_cast<unsigned char>(byte - 0x20) < 0x5F; }

// Whether all eight bytes of `word` are printable ASCII (0x20 to 0x7E): none below 0x20 and
// none that reaches 0x80 when one is added.
bool allPrintable(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // A byte under 0x20 borrows and gets its top bit set; ~word drops bytes that had that bit
  // already. A borrow can mark the next byte wrongly, but only when a byte below it was truly too
  // small, so the answer for the whole word holds.
  bool below = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  // Adding one lifts 0x7F to 0x80 but leaves 0x7E at 0x7F. Only 0xFF carries into its neighbour,
  // and its own top bit already decides the result.
  bool above = ((word | (word + kOnes)) & kHighs) != 0;
  return !below && !above;
}

// Where the first byte at or after `from` that is not printable ASCII is, else the size.
std::size_t printableEnd(std::string_view text, std::size_t from) {
  std::uint64_t word = 0;
  while (from + sizeof word <= text.size()) {
    // Copied because the position need not be aligned for a 64-bit load. Byte order is irrelevant,
    // since every byte gets the same test.
    std::memcpy(&word, text.data() + from, sizeof word);
    // The word tells only that some byte fails; the loop below finds which one, and also handles a
    // tail shorter than eight bytes.
    if (!allPrintable(word)) break;
    from += sizeof word;
  }
  while (from < text.size() && isPrintable(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

}  // namespace

void appendGlyphs(std::string& shown, std::string_view bytes) {
  // Runs of printable ASCII bytes are their own glyphs; every other byte is looked up.
  for (std::size_t plain = 0; plain < bytes.size();) {
    std::size_t end = printableEnd(bytes, plain);
    shown.append(bytes.substr(plain, end - plain));
    // Without this return the lookup below would read past the end when the text ends in a
    // printable run.
    if (end == bytes.size()) return;
    shown.append(kGlyphs[static_cast<unsigned char>(bytes[end])]);
    plain = end + 1;
  }
}

std::string glyphText(std::string_view bytes) {
  std::string shown;
  // Only a starting size: a glyph can take up to three bytes, so the string may still grow.
  shown.reserve(bytes.size());
  appendGlyphs(shown, bytes);
  return shown;
}

std::string_view cp437Glyph(unsigned char byte) { return kGlyphs[byte]; }

char16_t cp437GlyphUnit(unsigned char byte) { return kUnits[byte]; }

std::wstring utf16FromCp437(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    // Low bytes bypass the table, which holds pictures for control values: 0x07 stays 0x07 here,
    // whereas cp437GlyphUnit gives U+2022.
    text += static_cast<wchar_t>(byte < 0x80 ? byte : kUnits[byte]);
  }
  return text;
}

std::string cp437FromUtf16(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (wchar_t unit : text) {
    if (unit < 0x80) {
      bytes += static_cast<char>(unit);
      continue;
    }
    // Compared at 32 bits, so that where wchar_t is wider than 16 bits a large value is not cut
    // down to a false match.
    auto wanted = static_cast<char32_t>(unit);
    // The search skips the low half, so a character found only among the control pictures, such as
    // U+00A7 at 0x15, becomes "?" and not a control byte.
    auto high = std::find_if(kUnits.begin() + 0x80, kUnits.end(),
                             [wanted](char16_t glyph) { return glyph == wanted; });
    // The position in the table is the byte itself: U+00C7 is found at 0x80.
    bytes += high == kUnits.end() ? '?' : static_cast<char>(high - kUnits.begin());
  }
  return bytes;
}

}  // namespace tarven
