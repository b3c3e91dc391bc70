// Standard output as the console of a Windows host.
//
// Redirected (a pipe, a file) the console takes the plain lines as they are, in blocks. A Windows
// console understands no control sequences, so there the device is itself the terminal the screen
// model writes for: it carries out the few sequences the model sends (cursor moves, the scrolling
// region with its line feed, hiding and showing the cursor) with console calls, and writes the
// code page 437 glyphs with WriteConsoleW. Rows and columns count in the visible window of the
// screen buffer. Each write holds whole sequences, as the screen model sends them.
#include "host/console_device.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace tarven {

namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void writeRedirected(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
    if (!WriteFile(out, bytes.data(), size, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// The console screen buffer as the screen model's terminal: the visible window, the
// scrolling region within it, and the cursor.
class ConsoleScreen {
 public:
  explicit ConsoleScreen(HANDLE out) : out_(out) {
    known_ = GetConsoleScreenBufferInfo(out_, &info_) != 0;
    region_ = {1, rows()};
  }

  bool known() const { return known_; }

  void perform(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t control = bytes.find_first_of("\x1b\n\a");
      writeGlyphs(bytes.substr(0, control));
      if (control == std::string_view::npos) return;
      bytes.remove_prefix(control);
      if (bytes.front() == '\x1b') {
        std::size_t end = bytes.find_first_of("HrhlJK", 1);
        if (end == std::string_view::npos) return;
        sequence(bytes.substr(2, end - 2), bytes[end]);
        bytes.remove_prefix(end + 1);
      } else {
        if (bytes.front() == '\n') lineFeed();
        if (bytes.front() == '\a') MessageBeep(MB_OK);
        bytes.remove_prefix(1);
      }
    }
  }

 private:
  int rows() const { return info_.srWindow.Bottom - info_.srWindow.Top + 1; }

  // A window row and column (from 1) as a buffer cell, kept inside the buffer.
  COORD cell(int row, int column) const {
    int x = std::clamp(info_.srWindow.Left + column - 1, 0, info_.dwSize.X - 1);
    int y = std::clamp(info_.srWindow.Top + row - 1, 0, info_.dwSize.Y - 1);
    return {static_cast<SHORT>(x), static_cast<SHORT>(y)};
  }

  // The parameters of "ESC [ params final".
  void sequence(std::string_view params, char final) {
    int first = 0;
    int second = 0;
    std::size_t semicolon = params.find(';');
    auto number = [](std::string_view digits) {
      int value = 0;
      for (char c : digits) value = c >= '0' && c <= '9' ? value * 10 + (c - '0') : value;
      return value;
    };
    first = number(params.substr(0, semicolon));
    if (semicolon != std::string_view::npos) second = number(params.substr(semicolon + 1));
    switch (final) {
      case 'H': moveTo(cell(std::max(first, 1), std::max(second, 1))); break;
      case 'r':
        region_ = first == 0 ? Region{1, rows()} : Region{first, std::max(first, second)};
        moveTo(cell(1, 1));
        break;
      case 'l':
      case 'h':
        if (params == "?25") showCursor(final == 'h');
        break;
      default: break;
    }
  }

  void moveTo(COORD at) {
    SetConsoleCursorPosition(out_, at);
    info_.dwCursorPosition = at;
  }

  // A line feed: down one row, or on the region's bottom row the region's rows up by one.
  void lineFeed() {
    COORD at = info_.dwCursorPosition;
    COORD bottom = cell(region_.bottom, 1);
    if (at.Y != bottom.Y)
      return moveTo({at.X, static_cast<SHORT>(std::min<int>(at.Y + 1, info_.dwSize.Y - 1))});
    COORD top = cell(region_.top, 1);
    SHORT width = static_cast<SHORT>(info_.srWindow.Right - info_.srWindow.Left + 1);
    if (bottom.Y > top.Y) {
      SMALL_RECT below{info_.srWindow.Left, static_cast<SHORT>(top.Y + 1), info_.srWindow.Right,
                       bottom.Y};
      CHAR_INFO blank{};
      blank.Char.UnicodeChar = L' ';
      blank.Attributes = info_.wAttributes;
      ScrollConsoleScreenBufferW(out_, &below, nullptr, {info_.srWindow.Left, top.Y}, &blank);
    }
    COORD last{info_.srWindow.Left, bottom.Y};
    DWORD filled = 0;
    FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width), last, &filled);
    FillConsoleOutputAttribute(out_, info_.wAttributes, static_cast<DWORD>(width), last, &filled);
  }

  void showCursor(bool visible) {
    CONSOLE_CURSOR_INFO cursor{};
    if (!GetConsoleCursorInfo(out_, &cursor)) return;
    cursor.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(out_, &cursor);
  }

  // Glyphs at the cursor. The console's own wrapping is off meanwhile: a glyph in the last
  // column leaves the cursor there, and the screen model moves it on.
  void writeGlyphs(std::string_view utf8) {
    if (utf8.empty()) return;
    int size = static_cast<int>(utf8.size());
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), size);
    DWORD mode = 0;
    bool moded = GetConsoleMode(out_, &mode) != 0;
    if (moded) SetConsoleMode(out_, mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
    DWORD written = 0;
    WriteConsoleW(out_, text.data(), static_cast<DWORD>(std::max(units, 0)), &written, nullptr);
    if (moded) SetConsoleMode(out_, mode);
    CONSOLE_SCREEN_BUFFER_INFO now{};
    if (GetConsoleScreenBufferInfo(out_, &now)) info_.dwCursorPosition = now.dwCursorPosition;
  }

  struct Region {
    int top;
    int bottom;
  };

  HANDLE out_;
  CONSOLE_SCREEN_BUFFER_INFO info_{};
  bool known_ = false;
  Region region_{1, 25};
};

}  // namespace

ConsoleDevice::ConsoleDevice() : ConsoleDevice(1) {}

ConsoleDevice::ConsoleDevice(int fd) : fd_(fd), isTerminal_(isConsole(handleOf(fd))) {
  if (!isTerminal_) block_.reserve(kBlockSize);
}

void ConsoleDevice::writeOut(std::string_view bytes) {
  HANDLE out = handleOf(fd_);
  if (!isTerminal_) return writeRedirected(out, bytes);
  ConsoleScreen screen(out);
  if (screen.known()) screen.perform(bytes);
}

bool ConsoleDevice::queryCursor(CursorPosition& position) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!isTerminal_ || !GetConsoleScreenBufferInfo(handleOf(fd_), &info)) return false;
  position = {info.dwCursorPosition.Y - info.srWindow.Top + 1,
              info.dwCursorPosition.X - info.srWindow.Left + 1};
  return true;
}

bool ConsoleDevice::windowSize(ScreenSize& size) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!isTerminal_ || !GetConsoleScreenBufferInfo(handleOf(fd_), &info)) return false;
  size = {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
  return true;
}

}  // namespace tarven
