// Code page 437: the DOS screen's glyph for each byte value, as UTF-8 for a modern terminal
// and as UTF-16 for the Windows console, and DOS text in UTF-16 for Windows file names.
#pragma once

#include <string>
#include <string_view>

namespace tarven {

// The UTF-8 text of the code page 437 glyph that a DOS text screen showed for `byte`.
// Printable ASCII maps to itself; control bytes map to their pictures, so none reaches a
// terminal raw.
std::string_view cp437Glyph(unsigned char byte);

// Appends `bytes` to `shown` as a DOS text screen showed them, in UTF-8: printable ASCII (0x20
// to 0x7E) as itself, every other byte as its glyph. The one rule for showing station text to an
// operator: no control byte, C0 or C1, reaches a terminal raw.
void appendGlyphs(std::string& shown, std::string_view bytes);

// The same into a text of its own.
std::string glyphText(std::string_view bytes);

// The same glyph as its one UTF-16 code unit.
char16_t cp437GlyphUnit(unsigned char byte);

// DOS text (a file name, a command tail) in UTF-16: bytes below 0x80 are ASCII, the others the
// code page 437 characters. Nothing here is a control picture: names hold no control bytes.
std::wstring utf16FromCp437(std::string_view bytes);

// The reverse; a character that code page 437 does not have becomes "?".
std::string cp437FromUtf16(std::wstring_view text);

}  // namespace tarven
