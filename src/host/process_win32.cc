// Command tail and console control events on a Windows host.
#include "host/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "host/cp437.h"

namespace tarven {

namespace {

// The command line after its first word and the blanks that follow it. A word ends at its
// closing quote when it starts with one, else at the first blank, as the C runtime reads the
// program's name.
std::wstring_view afterWord(std::wstring_view line) {
  std::size_t end = 0;
  if (!line.empty() && line.front() == L'"') {
    end = line.find(L'"', 1);
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = line.find_first_of(L" \t");
    if (end == std::wstring_view::npos) end = line.size();
  }
  line.remove_prefix(end);
  std::size_t text = line.find_first_not_of(L" \t");
  return text == std::wstring_view::npos ? std::wstring_view{} : line.substr(text);
}

// Standard output and error carry the program's bytes as they are, as on POSIX: the C
// runtime's text mode would turn every line feed into CR LF. Set before main runs.
const bool kBinaryStreams = [] {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

BOOL WINAPI ignoreKeyboardBreak(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

// Windows hands a program its command line as one text, as DOS did; the tail is that text as
// typed, spaces and quotes included, in code page 437.
std::string commandTail([[maybe_unused]] int argc, [[maybe_unused]] char** argv, int leading) {
  std::wstring_view tail = afterWord(GetCommandLineW());
  for (int i = 0; i < leading; ++i) tail = afterWord(tail);
  return cp437FromUtf16(tail);
}

void ignoreInterrupts() {
  SetConsoleCtrlHandler(ignoreKeyboardBreak, TRUE);
  // A drive without its medium fails the call instead of asking the operator in a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string_view manualName() { return "tarven.txt"; }

}  // namespace tarven
