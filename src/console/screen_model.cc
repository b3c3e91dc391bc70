// The screen model and its VT100 rendering.
#include "console/screen_model.h"

#include <algorithm>
#include <string>

#include "host/cp437.h"

namespace tarven {

namespace {
std::string cursorMove(CursorPosition at) {
  std::string move = "\x1b[";
  move += std::to_string(at.row);
  move += ';';
  move += std::to_string(at.column);
  move += 'H';
  return move;
}

// A 1-based row or column as an index.
std::size_t index(int position) { return static_cast<std::size_t>(position - 1); }
}  // namespace

ScreenModel::ScreenModel(ScreenSize size)
    : rows_(size.rows),
      columns_(size.columns),
      cells_(static_cast<std::size_t>(size.rows) * static_cast<std::size_t>(size.columns), ' ') {}

std::size_t ScreenModel::cellAt(int row, int column) const {
  return index(row) * static_cast<std::size_t>(columns_) + index(column);
}

void ScreenModel::moveTo(CursorPosition position) {
  cursor_.row = std::clamp(position.row, 1, rows());
  cursor_.column = std::clamp(position.column, 1, columns_);
  wrapPending_ = false;
}

void ScreenModel::moveTerminalTo(CursorPosition position) {
  moveTo(position);
  if (position == cursor_) return syncCursor();
  output_ += cursorMove(position);
  terminalCursorKnown_ = false;
}

void ScreenModel::put(unsigned char byte) {
  if (wrapPending_) {
    advanceRow();
    wrapPending_ = false;
  }
  syncCursor();
  output_ += cp437Glyph(byte);
  cells_[cellAt(cursor_.row, cursor_.column)] = static_cast<char>(byte);
  if (cursor_.column == columns_) {
    wrapPending_ = true;
    terminalCursorKnown_ = false;  // terminals differ on what happens in the last column
    return;
  }
  ++cursor_.column;
  ++terminalCursor_.column;
}

void ScreenModel::lineEnd() {
  wrapPending_ = false;
  advanceRow();
  // The terminal's cursor follows at once: the run may end here, and whatever uses the screen
  // next starts where the line end left the cursor.
  syncCursor();
}

void ScreenModel::writeText(std::string_view text) {
  int rest = columns_ - cursor_.column + 1;
  if (cursor_.column != 1 && static_cast<int>(text.size()) > rest) lineEnd();
  for (char c : text) put(static_cast<unsigned char>(c));
}

void ScreenModel::advanceRow() {
  cursor_.column = 1;
  if (cursor_.row == scrollBottom()) {
    scrollRegion();
  } else if (cursor_.row < scrollBottom()) {
    ++cursor_.row;
  }
}

void ScreenModel::scrollRegion() {
  // The rows above the last move up one; the row that comes free is blank.
  auto width = static_cast<std::size_t>(columns_);
  std::size_t regionEnd = cellAt(scrollBottom(), 1) + width;
  auto cells = cells_.begin();
  std::copy(cells + static_cast<std::ptrdiff_t>(width),
            cells + static_cast<std::ptrdiff_t>(regionEnd), cells);
  std::fill_n(cells + static_cast<std::ptrdiff_t>(regionEnd - width), width, ' ');
  // Scroll the region only: set it, line feed on its bottom row, reset it. Setting or
  // resetting the region sends the terminal's cursor home.
  output_ += "\x1b[1;" + std::to_string(scrollBottom()) + "r";
  output_ += cursorMove({scrollBottom(), 1});
  output_ += "\n\x1b[r";
  terminalCursorKnown_ = false;
}

std::string_view ScreenModel::row(int row) const {
  return std::string_view(cells_).substr(cellAt(row, 1), static_cast<std::size_t>(columns_));
}

void ScreenModel::syncCursor() {
  if (terminalCursorKnown_ && terminalCursor_.row == cursor_.row &&
      terminalCursor_.column == cursor_.column) {
    return;
  }
  output_ += cursorMove(cursor_);
  terminalCursor_ = cursor_;
  terminalCursorKnown_ = true;
}

std::string ScreenModel::takeOutput() {
  std::string out;
  out.swap(output_);
  return out;
}

}  // namespace tarven
