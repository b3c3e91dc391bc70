// A model of the 80x25 text screen that decides where every character goes.
//
// Rows 1 to 24 scroll; row 25 lies outside the scrolling region. Characters go to the cursor
// and advance it; a character written into column 80 leaves the cursor there with a wrap
// pending, and the wrap happens only with the next character or line end (a cursor move
// cancels it). A line end moves to column 1 of the next row, scrolling rows 1 to 24 when the
// cursor is on row 24, and staying on row 25 when it is there. A line end with a wrap pending
// makes the one move to the next row.
//
// The model renders itself as VT100/ANSI output: every byte appears as its code page 437
// glyph, cursor moves are explicit, and the terminal's own wrapping is never relied on, so the
// rules hold whatever the terminal would do by itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/console_device.h"

namespace tarven {

class ScreenModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kScrollBottom = 24;

  ScreenModel();

  void moveTo(CursorPosition position);
  void put(unsigned char byte);
  void lineEnd();

  // Writes a text at the cursor; a text longer than the rest of the current row starts on the
  // next row first, unless the cursor is in column 1.
  void writeText(std::string_view text);

  CursorPosition cursor() const { return cursor_; }
  bool wrapPending() const { return wrapPending_; }

  // The bytes written to row `row` as the model knows them (spaces where nothing was written).
  std::string_view row(int row) const;

  // Makes the terminal's cursor stand where the model's does.
  void syncCursor();

  // The terminal output produced since the last call.
  std::string takeOutput();

 private:
  void advanceRow();
  void scrollRegion();

  std::array<std::string, kRows> cells_;
  CursorPosition cursor_;
  bool wrapPending_ = false;

  std::string output_;
  CursorPosition terminalCursor_;
  bool terminalCursorKnown_ = false;
};

}  // namespace tarven
