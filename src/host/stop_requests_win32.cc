// Stop requests on Windows: the console's close and shutdown events come on a thread of their
// own. While a run holds them, an unnamed event object exists, which no other process can open,
// create or set; the handler sets it and waits for the run to end the process, which it does
// at the next message boundary. Without that object the events end the process as before.
//
// The system calls the handler with the event alone, so the handle of the one event object is
// kept here for it to find: the console's handler list is the process's own, and so is this.
#include "host/stop_requests.h"

#include <windows.h>

#include <atomic>

namespace tarven {

namespace {

std::atomic<HANDLE> heldStop{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  HANDLE stop = heldStop.load();
  if (stop == nullptr) return FALSE;
  SetEvent(stop);
  Sleep(INFINITE);  // the run ends the process; Windows ends it in any case after a while
  return TRUE;
}

HANDLE handleOf(std::uint64_t held) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(held));
}

}  // namespace

StopRequests::StopRequests() {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return;
  HANDLE none = nullptr;
  if (!heldStop.compare_exchange_strong(none, stop)) {
    CloseHandle(stop);  // the events are held already, by another run of this process
    return;
  }
  held_ = reinterpret_cast<std::uintptr_t>(stop);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
  if (held_ == 0) return;
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  heldStop.store(nullptr);
  CloseHandle(handleOf(held_));
}

bool StopRequests::asked() const {
  return held_ != 0 && WaitForSingleObject(handleOf(held_), 0) == WAIT_OBJECT_0;
}

}  // namespace tarven
