// The screen model against the screen's writing rules (80x25 and other sizes), and the glyphs
// it shows bytes as.
#include "console/screen_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/cp437.h"

namespace tarven {

// How a position reads in a failed check: (row,column).
void PrintTo(const CursorPosition& at, std::ostream* out) {
  *out << "(" << at.row << "," << at.column << ")";
}

namespace {

using Rows = std::vector<std::string>;

std::string shown(CursorPosition at) { return ::testing::PrintToString(at); }

Rows rowsOf(const ScreenModel& screen) {
  Rows rows;
  for (int row = 1; row <= screen.rows(); ++row) rows.emplace_back(screen.row(row));
  return rows;
}

void writeAt(ScreenModel& screen, CursorPosition at, const std::string& bytes) {
  screen.moveTo(at);
  for (char c : bytes) screen.put(static_cast<unsigned char>(c));
}

// Every row filled with a letter of its own: row 1 'A' ... row 25 'Y'.
ScreenModel filledScreen(ScreenSize size = ScreenModel::kStandardSize) {
  ScreenModel screen(size);
  for (int row = 1; row <= screen.rows(); ++row) {
    writeAt(screen, {row, 1},
            std::string(static_cast<std::size_t>(size.columns),
                        static_cast<char>('A' + (row - 1) % 26)));
  }
  return screen;
}

// What the rows look like after scrolling up by one: all but the last row move (on 80x25 rows
// 1 to 24), and the last stays.
Rows scrolledOnce(Rows rows) {
  std::size_t width = rows.front().size();
  rows.erase(rows.begin());
  rows.insert(rows.end() - 1, std::string(width, ' '));
  return rows;
}

TEST(ScreenModel, StatusRowWritesOf79And80Characters) {
  struct Case {
    int length;
    bool wrapPending;
  };
  for (Case c : {Case{79, false}, Case{80, true}}) {
    SCOPED_TRACE(c.length);
    ScreenModel screen = filledScreen();
    Rows before = rowsOf(screen);
    writeAt(screen, {24, 1}, std::string(static_cast<std::size_t>(c.length), '*'));
    EXPECT_EQ(screen.cursor(), (CursorPosition{24, 80}));
    EXPECT_EQ(screen.wrapPending(), c.wrapPending);
    Rows expected = before;
    expected[23].replace(0, static_cast<std::size_t>(c.length),
                         std::string(static_cast<std::size_t>(c.length), '*'));
    EXPECT_EQ(rowsOf(screen), expected) << "nothing scrolls and the row keeps what lies beyond";

    // A cursor move cancels the pending wrap: the next character lands where the move put it.
    screen.moveTo({10, 5});
    EXPECT_FALSE(screen.wrapPending());
    screen.put('z');
    expected[9][4] = 'z';
    EXPECT_EQ(rowsOf(screen), expected);
    EXPECT_EQ(screen.cursor(), (CursorPosition{10, 6}));
  }
}

TEST(ScreenModel, PendingWrapOnRow24ScrollsWithTheNextCharacter) {
  ScreenModel screen = filledScreen();
  Rows before = rowsOf(screen);
  writeAt(screen, {24, 1}, std::string(80, '*'));
  EXPECT_EQ(rowsOf(screen)[22], before[22]) << "no scroll before the next character";
  screen.put('z');

  before[23] = std::string(80, '*');
  Rows expected = scrolledOnce(before);
  expected[23][0] = 'z';
  EXPECT_EQ(rowsOf(screen), expected);
  EXPECT_EQ(screen.cursor(), (CursorPosition{24, 2}));
}

// A line end, with and without a pending wrap, on an ordinary row, the status row and row 25.
TEST(ScreenModel, LineEndsMoveOneRowAndScrollOnlyRows1To24) {
  struct Case {
    CursorPosition from;
    bool fillRowFirst;  // write 80 characters from column 1 first, leaving a wrap pending
    CursorPosition expected;
    bool scrolls;
  };
  const Case cases[] = {
      {{10, 5}, false, {11, 1}, false},  {{10, 1}, true, {11, 1}, false},
      {{24, 40}, false, {24, 1}, true},  {{24, 1}, true, {24, 1}, true},
      {{25, 40}, false, {25, 1}, false}, {{25, 1}, true, {25, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + shown(c.from) + (c.fillRowFirst ? " after 80" : ""));
    ScreenModel screen = filledScreen();
    Rows expected = rowsOf(screen);
    screen.moveTo(c.from);
    if (c.fillRowFirst) {
      writeAt(screen, c.from, std::string(80, '*'));
      expected[static_cast<std::size_t>(c.from.row - 1)] = std::string(80, '*');
      ASSERT_TRUE(screen.wrapPending());
    }
    screen.lineEnd();
    if (c.scrolls) expected = scrolledOnce(expected);
    EXPECT_EQ(screen.cursor(), c.expected);
    EXPECT_FALSE(screen.wrapPending());
    EXPECT_EQ(rowsOf(screen), expected);
  }
}

TEST(ScreenModel, PendingWrapOnRow25StaysOnRow25) {
  ScreenModel screen = filledScreen();
  Rows expected = rowsOf(screen);
  writeAt(screen, {25, 1}, std::string(80, '*'));
  screen.put('z');
  expected[24] = "z" + std::string(79, '*');
  EXPECT_EQ(rowsOf(screen), expected);
  EXPECT_EQ(screen.cursor(), (CursorPosition{25, 2}));
}

// The rules on screens of other sizes: the row above the last is the bottom of the scrolling
// region, the last row never scrolls, and the last column is the screen's own.
TEST(ScreenModel, OnEverySizeTheSpecialRowsCountFromTheBottom) {
  for (ScreenSize size : {ScreenSize{20, 60}, ScreenSize{50, 132}, ScreenSize{3, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const int last = size.rows;
    const auto width = static_cast<std::size_t>(size.columns);
    ScreenModel screen = filledScreen(size);
    Rows expected = rowsOf(screen);
    screen.takeOutput();

    screen.moveTo({last, 5});  // a line end on the last row stays there
    screen.lineEnd();
    EXPECT_EQ(screen.cursor(), (CursorPosition{last, 1}));
    EXPECT_EQ(rowsOf(screen), expected);

    screen.moveTo({last - 1, 5});  // on the row above, it scrolls all rows but the last
    screen.lineEnd();
    expected = scrolledOnce(expected);
    EXPECT_EQ(screen.cursor(), (CursorPosition{last - 1, 1}));
    EXPECT_EQ(rowsOf(screen), expected);
    EXPECT_NE(screen.takeOutput().find("\x1b[1;" + std::to_string(last - 1) + "r"),
              std::string::npos);

    writeAt(screen, {1, 1}, std::string(width, '*'));  // the last column leaves a wrap pending
    EXPECT_EQ(screen.cursor(), (CursorPosition{1, size.columns}));
    EXPECT_TRUE(screen.wrapPending());
    screen.put('z');
    EXPECT_EQ(screen.cursor(), (CursorPosition{2, 2}));

    screen.moveTo({1, 3});  // one character more than the rest of the row: the next row
    screen.writeText(std::string(width - 1, 'x'));
    EXPECT_EQ(screen.row(2).substr(0, width - 1), std::string(width - 1, 'x'));
    EXPECT_EQ(screen.cursor(), (CursorPosition{2, size.columns}));
    expected[0] = std::string(width, '*');
    expected[1] = std::string(width - 1, 'x') + expected[1].back();
    EXPECT_EQ(rowsOf(screen), expected);

    screen.moveTo({last + 5, size.columns + 5});  // a move beyond the screen: its corner
    EXPECT_EQ(screen.cursor(), (CursorPosition{last, size.columns}));
  }
}

TEST(ScreenModel, TextLongerThanTheRestOfTheRowStartsOnTheNextRow) {
  struct Case {
    CursorPosition from;
    bool wrapPendingFirst;  // reach `from` (column 80) by writing a whole row
    int length;
    CursorPosition firstCharacter;
    CursorPosition end;
    bool wrapPendingAfter;
  };
  const Case cases[] = {
      {{10, 1}, false, 100, {10, 1}, {11, 21}, false},  // column 1: written where it stands
      {{10, 5}, false, 76, {10, 5}, {10, 80}, true},    // exactly the rest of the row
      {{10, 5}, false, 77, {11, 1}, {11, 78}, false},   // one more than the rest
      {{10, 80}, false, 1, {10, 80}, {10, 80}, true},
      {{10, 80}, false, 2, {11, 1}, {11, 3}, false},
      {{10, 80}, true, 1, {11, 1}, {11, 2}, false},
      {{10, 80}, true, 2, {11, 1}, {11, 3}, false},  // one move to the next row, not two
      {{10, 5}, false, 0, {10, 5}, {10, 5}, false},
      {{25, 60}, false, 30, {25, 1}, {25, 31}, false},  // row 25 does not scroll
      {{24, 60}, false, 30, {24, 1}, {24, 31}, false},  // after one scroll, on row 24 again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + shown(c.from) + (c.wrapPendingFirst ? " wrap" : "") + " length " +
                 std::to_string(c.length));
    ScreenModel screen;
    if (c.wrapPendingFirst) {
      writeAt(screen, {c.from.row, 1}, std::string(80, '.'));
    } else {
      screen.moveTo(c.from);
    }
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    screen.writeText(text);

    EXPECT_EQ(screen.cursor(), c.end);
    EXPECT_EQ(screen.wrapPending(), c.wrapPendingAfter);
    std::size_t onFirstRow =
        std::min(text.size(), static_cast<std::size_t>(81 - c.firstCharacter.column));
    std::string_view firstRow = screen.row(c.firstCharacter.row);
    EXPECT_EQ(firstRow.substr(static_cast<std::size_t>(c.firstCharacter.column - 1), onFirstRow),
              text.substr(0, onFirstRow));
    if (c.firstCharacter.column > 1 && !c.wrapPendingFirst) {
      EXPECT_EQ(firstRow[static_cast<std::size_t>(c.firstCharacter.column - 2)], ' ');
    }
  }
}

// Reads a CSI sequence "ESC [ parameters final" at `at`; its length, 0 when there is none.
std::size_t csiLength(const std::string& out, std::size_t at) {
  if (at + 1 >= out.size() || out[at + 1] != '[') return 0;
  std::size_t end = at + 2;
  while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) ||
                              out[end] == ';' || out[end] == '?')) {
    ++end;
  }
  if (end >= out.size() || out[end] < '@' || out[end] > '~') return 0;
  return end - at + 1;
}

TEST(ScreenModel, TerminalOutputShowsBytesAsGlyphsAndNoRawControlBytes) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);

  ScreenModel screen;
  screen.moveTo({1, 1});
  screen.writeText(everyByte);
  screen.moveTo({24, 1});
  screen.writeText(std::string(200, 'x'));  // two scrolls while writing
  screen.lineEnd();                         // and a third
  std::string out = screen.takeOutput();

  std::string shown;
  int lineFeeds = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      std::size_t length = csiLength(out, i);
      ASSERT_GT(length, 0u) << "malformed sequence at " << i;
      i += length - 1;
    } else if (b == '\n') {
      ++lineFeeds;
    } else {
      ASSERT_TRUE(b >= 0x20 && b != 0x7f) << "raw byte " << int{b} << " at " << i;
      shown += out[i];
    }
  }
  EXPECT_EQ(lineFeeds, 3) << "one line feed per scroll and none otherwise";

  std::string expected;
  for (char c : everyByte) expected += cp437Glyph(static_cast<unsigned char>(c));
  expected += std::string(200, 'x');
  EXPECT_EQ(shown, expected);
  // The model keeps the bytes themselves (rows 1 to 4 scrolled up by three).
  EXPECT_EQ(screen.row(1).substr(0, 16), everyByte.substr(240, 16));
}

// Decodes one UTF-8 sequence; -1 when `text` is not exactly one well-formed code point.
long singleCodePoint(std::string_view text) {
  if (text.empty()) return -1;
  unsigned char lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 0 || text.size() != length) return -1;
  long value = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next >> 6) != 2) return -1;
    value = (value << 6) | (next & 0x3f);
  }
  return value;
}

TEST(Cp437, EveryByteIsOneVisibleCharacter) {
  std::set<std::string_view> distinct;
  for (int b = 0; b < 256; ++b) {
    std::string_view glyph = cp437Glyph(static_cast<unsigned char>(b));
    long point = singleCodePoint(glyph);
    ASSERT_GE(point, 0) << "byte " << b;
    EXPECT_FALSE(point < 0x20 || (point >= 0x7f && point < 0xa0)) << "control code for " << b;
    if (b >= 0x20 && b < 0x7f) {
      EXPECT_EQ(point, b);
    }
    if (b != 0) distinct.insert(glyph);
  }
  EXPECT_EQ(distinct.size(), 255u) << "bytes 1 to 255 each have a glyph of their own";

  struct Known {
    unsigned char byte;
    long point;
  };
  const Known known[] = {{0x00, 0x20},   {0x01, 0x263a}, {0x07, 0x2022}, {0x08, 0x25d8},
                         {0x09, 0x25cb}, {0x0a, 0x25d9}, {0x0d, 0x266a}, {0x1a, 0x2192},
                         {0x1b, 0x2190}, {0x7f, 0x2302}, {0x80, 0x00c7}, {0xb0, 0x2591},
                         {0xc4, 0x2500}, {0xdb, 0x2588}, {0xe1, 0x00df}, {0xff, 0x00a0}};
  for (Known k : known) {
    EXPECT_EQ(singleCodePoint(cp437Glyph(k.byte)), k.point) << "byte " << int{k.byte};
  }
}

}  // namespace
}  // namespace tarven
