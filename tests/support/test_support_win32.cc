// Child runs of the program for the tests on a Windows host: CreateProcess, with the child's
// standard output and error going to temporary files.
#include "test_support.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "host/cp437.h"

namespace tarven::testing {

namespace {

// One argument as the C runtime reads it back: in quotes, with backslashes before a quote
// doubled.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

HANDLE inheritable(std::FILE* file) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

// The arguments go on the command line as they are, separated by spaces, as typed at a prompt.
int runChild(const std::string& dir, const std::vector<std::string>& args, std::FILE* out,
             std::FILE* err) {
  std::wstring line = quoted(utf16FromCp437(programPath()));
  for (const std::string& arg : args) line += L" " + utf16FromCp437(arg);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = inheritable(out);
  startup.hStdError = inheritable(err);
  PROCESS_INFORMATION child{};
  std::wstring directory = utf16FromCp437(dir);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                directory.c_str(), &startup, &child);
  CloseHandle(null);
  if (!started) throw std::runtime_error("cannot start " + programPath());
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}

ProgramResult runProgram(const std::string& dir, const std::vector<std::string>& args) {
  std::FILE* out = captureFile();
  ProgramResult result;
  result.exitStatus = runChild(dir, args, out, out);
  result.output = contentOf(out);
  std::fclose(out);
  return result;
}

std::FILE* captureFile() {
  wchar_t directory[MAX_PATH + 1] = {};
  wchar_t path[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, directory) == 0 ||
      GetTempFileNameW(directory, L"tvn", 0, path) == 0) {
    throw std::runtime_error("cannot make a temporary file");
  }
  std::FILE* file = _wfopen(path, L"w+bTD");  // T: kept in memory if it can, D: gone at close
  if (file == nullptr) throw std::runtime_error("cannot open a temporary file");
  return file;
}

}  // namespace tarven::testing
