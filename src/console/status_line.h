// The console of a run: the status row, the saved cursor, and failure texts.
//
// On a terminal the screen is laid on the terminal's own rows and columns (80x25 when it does
// not tell them), counted from the bottom: the status row is the row above the last (row 24 of
// 25). Every write goes through the screen model, the cursor is hidden while the run lasts and
// shown again when it ends. Anywhere else (a pipe, a file, cron) there are no control
// sequences at all: each status-row write becomes one plain line with its trailing spaces
// removed, failure texts are written as they stand, and the bell is silent. Either way every
// byte of message text is shown as a one-column glyph, never as a raw control byte.
#pragma once

#include <string>
#include <string_view>

#include "console/screen_model.h"
#include "host/console_device.h"

namespace tarven {

class StatusLine {
 public:
  explicit StatusLine(ConsoleDevice& device);

  // The cursor's position at the start of the run, as the terminal gives it; a cursor on the
  // status row or the last row counts as the last row (row 24 or 25 as row 25).
  CursorPosition saveCursor();
  void restoreCursor(CursorPosition saved);

  // The status row writes: each text is cut at its own length, and at the last column on a
  // terminal narrower than that, so that it never wraps.
  void showBegun(long long freeMemory);
  void showEnded(long long freeMemory);
  // In place of "processing ended" when a stop was asked for: the batch is not done, and what
  // is left of it waits in the input for the next run.
  void showStopped();

  // While the run waits for its turn in the station, on a terminal only: the waiting row,
  // written and then cleared again (blanked as far as it reached), each time with the cursor
  // put back where it is and left visible.
  void showWaiting();
  void clearWaiting();

  // Shows the most recent log entry (already padded with 40 spaces) after "SRV>:".
  void echoEntry(std::string_view paddedEntry);

  void bell();
  void consoleText(std::string_view text);
  void consoleLine(std::string_view text);

  // Writes `text` on a line of its own: a line end first unless the cursor is in column 1.
  void lineOfItsOwn(std::string_view text);

  // Ends the run's use of the console: the cursor is shown again and every byte written out.
  void finish();

  const ScreenModel& screen() const { return screen_; }

 private:
  void statusRow(std::string_view text);
  void statusRowAside(std::string_view text);
  void plainText(std::string_view text, bool endLine);
  void flush();

  ConsoleDevice& device_;
  ScreenModel screen_;
  bool atLineStart_ = true;  // plain output: the last byte written ended a line
  bool cursorHidden_ = false;
  bool waitingShown_ = false;
  // Storage reused from one line to the next, so that showing an entry allocates nothing.
  std::string row_;
  std::string shown_;
};

}  // namespace tarven
