// Stop requests on POSIX: SIGTERM and SIGHUP blocked, and asked for as pending signals, so
// that no handler and no state outside the run is needed.
#include "host/stop_requests.h"

#include <csignal>
#include <ctime>

namespace tarven {

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

StopRequests::StopRequests() {
  sigset_t stops = stopSignals();
  sigset_t before;
  sigemptyset(&before);
  sigprocmask(SIG_BLOCK, &stops, &before);
  held_ = (sigismember(&before, SIGTERM) == 1 ? 1u : 0u) |
          (sigismember(&before, SIGHUP) == 1 ? 2u : 0u);
}

StopRequests::~StopRequests() {
  sigset_t stops = stopSignals();
  timespec now{0, 0};
  while (sigtimedwait(&stops, nullptr, &now) > 0) {
  }
  sigset_t release;
  sigemptyset(&release);
  if ((held_ & 1u) == 0) sigaddset(&release, SIGTERM);
  if ((held_ & 2u) == 0) sigaddset(&release, SIGHUP);
  sigprocmask(SIG_UNBLOCK, &release, nullptr);
}

bool StopRequests::asked() const {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGHUP) == 1;
}

}  // namespace tarven
