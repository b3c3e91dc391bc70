// Operations on text values.
#include "text/text_value.h"

#include <algorithm>

#include "text/failure_code.h"

namespace tarven {

namespace {
// Must run before a count is cast to std::size_t: -1 would turn into a huge value and pass as "all
// of the text".
void requireCount(long count) {
  if (count < 0) raise(FailureCode::illegalFunctionCall);
}

// Without a branch, so that the compiler can work on many characters at a time.
char upperChar(char c) {
  // The subtraction is cut back to 8 bits, so bytes below 'a' wrap to large values and one
  // comparison checks both ends: 'a' gives 0, 'z' 25, '{' 26 and 'A' 224.
  auto lower = static_cast<unsigned char>(static_cast<unsigned char>(c) - 'a') < 26;
  // Flips bit 0x20 for a to z only: 0x61 becomes 0x41, other bytes are XORed with 0.
  return static_cast<char>(c ^ (lower << 5));
}
}  // namespace

std::string leftText(std::string_view text, long count) {
  requireCount(count);
  return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

std::string rightText(std::string_view text, long count) {
  requireCount(count);
  // Capping at the length keeps the subtraction below from wrapping when count exceeds it.
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(count));
  return std::string(text.substr(text.size() - n));
}

std::string midText(std::string_view text, long start, long count) {
  requireCount(count);
  if (start < 1) raise(FailureCode::illegalFunctionCall);
  auto from = static_cast<std::size_t>(start - 1);
  // Comes before substr, which throws std::out_of_range for a position past the end.
  if (from >= text.size()) return "";
  return std::string(text.substr(from, static_cast<std::size_t>(count)));
}

long findText(std::string_view text, std::string_view pattern, long start) {
  if (start < 1) raise(FailureCode::illegalFunctionCall);
  auto from = static_cast<std::size_t>(start - 1);
  // Also settles the empty pattern, which find would match at the very end: "" in "abc" from 4
  // gives 0 here, while from 2 it gives 2.
  if (text.empty() || from >= text.size()) {
    return 0;
  }
  std::size_t at = text.find(pattern, from);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

std::string_view cutToFit(std::string_view text, std::size_t besides) {
  // Compared first because the unsigned difference would wrap when `besides` is above the limit.
  std::size_t room = besides >= kMaxTextLength ? 0 : kMaxTextLength - besides;
  return text.substr(0, room);
}

void appendJoined(std::string& to, std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  // Counts the parts alone, not what `to` already holds, and runs before `to` is touched. No part
  // may view `to` itself, as the resize can move its storage.
  if (total > kMaxTextLength) raise(FailureCode::illegalFunctionCall);
  // One growth for all the parts, then plain copies into it.
  std::size_t at = to.size();
  to.resize(at + total);
  for (std::string_view part : parts) {
    std::copy(part.begin(), part.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
    at += part.size();
  }
}

std::string joinText(std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  std::string joined;
  // Capped so that an oversized total reserves no more than the limit before appendJoined raises.
  joined.reserve(std::min(total, kMaxTextLength));
  appendJoined(joined, parts);
  return joined;
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  makeUpperCase(upper);
  return upper;
}

void makeUpperCase(std::string& text) {
  for (char& c : text) c = upperChar(c);
}

bool upperCaseEquals(std::string_view text, std::string_view upper) {
  // Unequal lengths compare as false. `upper` has to be upper-cased already: "abc" against "abc"
  // is false.
  return std::equal(text.begin(), text.end(), upper.begin(), upper.end(),
                    [](char c, char u) { return upperChar(c) == u; });
}

std::string_view trimLeft(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimRight(std::string_view text) {
  std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string numberText(long long value) {
  std::string digits = std::to_string(value);
  // Zero counts as non-negative and gives " 0".
  return value < 0 ? digits : " " + digits;
}

bool startsVisible(std::string_view text) {
  std::string_view rest = trimLeft(text);
  // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the test.
  // A tab after the spaces gives false.
  return !rest.empty() && static_cast<unsigned char>(rest.front()) > 0x20;
}

}  // namespace tarven
