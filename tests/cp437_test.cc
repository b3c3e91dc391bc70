// Code page 437 text in UTF-16: the console's glyphs and the characters of file names.
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace tarven {
namespace {

// Getting each of the 224 bytes back also shows that no two of them share a UTF-16 unit, since a
// shared unit could return only one of the two.
TEST(Cp437, NameBytesGoToUtf16AndBackUnchanged) {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and never end the
  // loop.
  for (int byte = 0x20; byte <= 0xFF; ++byte) bytes += static_cast<char>(byte);
  std::wstring text = utf16FromCp437(bytes);
  ASSERT_EQ(text.size(), bytes.size());
  EXPECT_EQ(cp437FromUtf16(text), bytes);
}

TEST(Cp437, CharactersAreThoseOfThePage) {
  struct Case {
    char byte;
    wchar_t unit;
  };
  const Case cases[] = {
      {'A', L'A'},         {'\\', L'\\'},       {'\x7e', L'~'},      {'\x81', L'\x00fc'},
      {'\x9a', L'\x00dc'}, {'\xe1', L'\x00df'}, {'\xb3', L'\x2502'}, {'\xff', L'\x00a0'},
  };
  for (const Case& c : cases) {
    // Going through unsigned char makes a failure name byte 0x81 as 129, not -127 where char is
    // signed.
    EXPECT_EQ(utf16FromCp437(std::string(1, c.byte)), std::wstring(1, c.unit))
        << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte));
  }
}

TEST(Cp437, ACharacterOutsideThePageBecomesAQuestionMark) {
  // The literal is split because a hex escape takes every hex digit after it, so an unbroken B
  // would join \x20ac.
  EXPECT_EQ(cp437FromUtf16(L"A\x20ac"
                           L"B\x0416.IN"),
            "A?B?.IN");
}

TEST(Cp437, GlyphUnitsAreTheScreenPictures) {
  EXPECT_EQ(cp437GlyphUnit(0x00), u' ');
  EXPECT_EQ(cp437GlyphUnit(0x01), u'\x263a');
  EXPECT_EQ(cp437GlyphUnit(0x0d), u'\x266a');
  EXPECT_EQ(cp437GlyphUnit(0x1a), u'\x2192');
  EXPECT_EQ(cp437GlyphUnit('a'), u'a');
  EXPECT_EQ(cp437GlyphUnit(0x7f), u'\x2302');
  EXPECT_EQ(cp437GlyphUnit(0xdb), u'\x2588');
  for (int byte = 0; byte < 256; ++byte) {
    char16_t unit = cp437GlyphUnit(static_cast<unsigned char>(byte));
    EXPECT_TRUE(unit >= 0x20 && unit != 0x7f) << "byte " << byte << " shows as a control";
  }
}

}  // namespace
}  // namespace tarven
