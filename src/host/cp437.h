// The DOS screen's glyph for each byte value, as UTF-8 for a modern terminal.
#pragma once

#include <string_view>

namespace tarven {

// The UTF-8 text of the code page 437 glyph that a DOS text screen showed for `byte`.
// Printable ASCII maps to itself; control bytes map to their pictures, so none reaches a
// terminal raw.
std::string_view cp437Glyph(unsigned char byte);

}  // namespace tarven
