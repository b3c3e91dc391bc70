// A model of the text screen that decides where every character goes: 80 columns by 25 rows,
// or the rows and columns of the terminal it is laid on.
//
// All rows but the last scroll; the last row lies outside the scrolling region. Characters go
// to the cursor and advance it; a character written into the last column leaves the cursor
// there with a wrap pending, and the wrap happens only with the next character or line end (a
// cursor move cancels it). A line end moves to column 1 of the next row, scrolling the region
// when the cursor is on its bottom row (the row above the last), and staying on the last row
// when it is there. A line end with a wrap pending makes the one move to the next row.
//
// The model renders itself as VT100/ANSI output: every byte appears as its code page 437
// glyph, cursor moves are explicit, and the terminal's own wrapping is never relied on, so the
// rules hold whatever the terminal would do by itself.
#pragma once

#include <string>
#include <string_view>

#include "host/console_device.h"

namespace tarven {

class ScreenModel {
 public:
  static constexpr ScreenSize kStandardSize{25, 80};

  // A screen of at least 2 rows and 1 column.
  explicit ScreenModel(ScreenSize size = kStandardSize);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The bottom row of the scrolling region, the row above the last.
  int scrollBottom() const { return rows() - 1; }

  // Moves the cursor to `position`, or to the nearest place on the screen.
  void moveTo(CursorPosition position);
  // Moves the cursor as `moveTo` does, and the terminal's to `position` exactly, even off the
  // model's screen: a terminal whose size is not known may be larger than the model.
  void moveTerminalTo(CursorPosition position);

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

  // The cell at (row, column) within the text of the whole screen, row after row.
  std::size_t cellAt(int row, int column) const;

  int rows_;
  int columns_;
  std::string cells_;  // the screen, row after row: one allocation
  CursorPosition cursor_;
  bool wrapPending_ = false;

  std::string output_;
  CursorPosition terminalCursor_;
  bool terminalCursorKnown_ = false;
};

}  // namespace tarven
