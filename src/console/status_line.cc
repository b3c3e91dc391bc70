// Status row texts and console writes, on a terminal or as plain lines.
#include "console/status_line.h"

#include <algorithm>
#include <string>

#include "host/cp437.h"
#include "text/program_title.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr std::string_view kStatusPrefix = "SRV>:";
constexpr std::string_view kWaiting = " waiting for another run in this station";

// The status rows as the board's operators know them: "processing begun" padded with 25 spaces
// and cut at 79 characters, "processing ended" padded with 27 and cut at 80, and an entry echo
// cut at 74 characters after the prefix.
constexpr std::size_t kBegunPadding = 25;
constexpr long kBegunWidth = 79;
constexpr std::size_t kEndedPadding = 27;
constexpr long kEndedWidth = 80;
constexpr std::size_t kEchoWidth = 74;
// The stopped row, padded and cut as the ended row it stands in for.
constexpr std::string_view kStopped = " processing stopped, the rest stays for the next run";

// No terminal is this large; a size beyond it is a broken answer.
constexpr int kLargestScreenSide = 2048;

// The screen a run is laid on: the size of the console's terminal when it gives one that can
// hold a status row above a last row, else 80x25.
ScreenSize screenSizeOf(ConsoleDevice& device) {
  ScreenSize size;
  bool usable = device.windowSize(size) && size.rows >= 2 && size.columns >= 1 &&
                size.rows <= kLargestScreenSide && size.columns <= kLargestScreenSide;
  return usable ? size : ScreenModel::kStandardSize;
}

// The status row is the row above the last (row 24 of 25).
int statusRowOf(const ScreenModel& screen) { return screen.rows() - 1; }

std::string memoryStatus(std::string_view phase, long long freeMemory, std::size_t padding) {
  return std::string(kStatusPrefix) + std::string(kProgramTitle) + std::string(phase) +
         numberText(freeMemory) + std::string(padding, ' ');
}

}  // namespace

StatusLine::StatusLine(ConsoleDevice& device) : device_(device), screen_(screenSizeOf(device)) {}

CursorPosition StatusLine::saveCursor() {
  CursorPosition at{screen_.rows(), 1};
  if (device_.isTerminal()) {
    device_.queryCursor(at);
    device_.write("\x1b[?25l");
    cursorHidden_ = true;
  }
  screen_.moveTo(at);
  if (at.row == statusRowOf(screen_)) at.row = screen_.rows();
  return at;
}

void StatusLine::restoreCursor(CursorPosition saved) {
  if (!device_.isTerminal()) return screen_.moveTo(saved);
  screen_.moveTerminalTo(saved);
  flush();
}

void StatusLine::showBegun(long long freeMemory) {
  statusRow(
      leftText(memoryStatus(" processing begun, Mem =", freeMemory, kBegunPadding), kBegunWidth));
}

void StatusLine::showEnded(long long freeMemory) {
  statusRow(
      leftText(memoryStatus(" processing ended, Mem =", freeMemory, kEndedPadding), kEndedWidth));
}

void StatusLine::showStopped() {
  std::string text = std::string(kStatusPrefix) + std::string(kProgramTitle) +
                     std::string(kStopped) + std::string(kEndedPadding, ' ');
  statusRow(leftText(text, kEndedWidth));
}

void StatusLine::showWaiting() {
  if (!device_.isTerminal()) return;
  statusRowAside(std::string(kStatusPrefix) + std::string(kProgramTitle) + std::string(kWaiting));
  waitingShown_ = true;
}

void StatusLine::clearWaiting() {
  if (!waitingShown_) return;
  statusRowAside(std::string(kStatusPrefix.size() + kProgramTitle.size() + kWaiting.size(), ' '));
  waitingShown_ = false;
}

void StatusLine::echoEntry(std::string_view paddedEntry) {
  row_.assign(kStatusPrefix);
  row_.append(paddedEntry.substr(0, kEchoWidth));
  statusRow(row_);
}

void StatusLine::bell() {
  if (device_.isTerminal()) device_.write("\a");
}

void StatusLine::consoleText(std::string_view text) {
  if (!device_.isTerminal()) return plainText(text, false);
  screen_.writeText(text);
  flush();
}

void StatusLine::consoleLine(std::string_view text) {
  if (!device_.isTerminal()) return plainText(text, true);
  screen_.writeText(text);
  screen_.lineEnd();
  flush();
}

void StatusLine::lineOfItsOwn(std::string_view text) {
  bool fresh =
      device_.isTerminal() ? screen_.cursor().column == 1 && !screen_.wrapPending() : atLineStart_;
  if (!fresh) consoleLine("");
  consoleLine(text);
}

void StatusLine::finish() {
  if (cursorHidden_) device_.write("\x1b[?25h");
  cursorHidden_ = false;
  device_.flush();
}

void StatusLine::statusRow(std::string_view text) {
  if (!device_.isTerminal()) {
    if (!atLineStart_) plainText("", true);
    return plainText(trimRight(text), true);
  }
  // Cut at the last column too, so that a status write never wraps on a narrow terminal.
  text = text.substr(0, std::min(text.size(), static_cast<std::size_t>(screen_.columns())));
  screen_.moveTo({statusRowOf(screen_), 1});
  for (char c : text) screen_.put(static_cast<unsigned char>(c));
  flush();
}

// A status row write outside the run proper: the cursor is asked for, and put back there.
void StatusLine::statusRowAside(std::string_view text) {
  CursorPosition at{screen_.rows(), 1};
  device_.queryCursor(at);
  screen_.moveTo(at);
  statusRow(text);
  screen_.moveTerminalTo(at);
  flush();
}

// Plain output: every byte shown as its glyph, a line end as a line feed.
void StatusLine::plainText(std::string_view text, bool endLine) {
  std::string& shown = shown_;
  shown.clear();
  appendGlyphs(shown, text);
  if (endLine) shown += '\n';
  if (shown.empty()) return;
  device_.write(shown);
  atLineStart_ = endLine;
}

void StatusLine::flush() { device_.write(screen_.takeOutput()); }

}  // namespace tarven
