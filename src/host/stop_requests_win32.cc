// Stop requests on Windows: the console's close and shutdown events come on a thread of their
// own. While a run holds them, an event object named after the process exists; the handler
// sets it and waits for the run to end the process, which it does at the next message
// boundary. Without that object the events end the process as before. So no state outside
// the run is needed.
#include "host/stop_requests.h"

#include <windows.h>

#include <string>

namespace tarven {

namespace {

std::wstring eventName(DWORD process) { return L"Local\\tarven-stop-" + std::to_wstring(process); }

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName(GetCurrentProcessId()).c_str());
  if (stop == nullptr) return FALSE;
  SetEvent(stop);
  CloseHandle(stop);
  Sleep(INFINITE);  // the run ends the process; Windows ends it in any case after a while
  return TRUE;
}

HANDLE handleOf(std::uint64_t held) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(held));
}

}  // namespace

StopRequests::StopRequests() {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, eventName(GetCurrentProcessId()).c_str());
  held_ = reinterpret_cast<std::uintptr_t>(stop);
  if (stop != nullptr) SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  if (held_ == 0) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  CloseHandle(handleOf(held_));
}

bool StopRequests::asked() const {
  return held_ != 0 && WaitForSingleObject(handleOf(held_), 0) == WAIT_OBJECT_0;
}

}  // namespace tarven
