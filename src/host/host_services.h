// What a run asks of its host besides the console: the clock, the free-memory figure, the boot
// stamp, how long it waits for its station and the clock of that wait, whether it is asked to stop,
// and the file system every file operation goes through; in one record so tests can stand in their
// own. The program itself always uses the host's.
#pragma once

#include <functional>
#include <memory>

#include "host/boot_stamp.h"
#include "host/clock.h"
#include "host/free_memory.h"
#include "host/host_file.h"
#include "host/station_lock.h"

namespace tarven {

struct HostServices {
  std::function<ClockReading()> now = [clock = SystemClock()]() mutable { return clock.read(); };
  std::function<long long()> freeMemory = [probe = FreeMemoryProbe()]() mutable {
    return probe.read();
  };
  std::chrono::milliseconds stationLockWait = kStationLockWait;
  LockWaitClock stationLockClock;  // what that wait is timed by; empty: the host's steady clock
  std::shared_ptr<HostFileSystem> files = std::make_shared<NativeFileSystem>();
  std::function<std::uint64_t()> bootStamp = readBootStamp;
  // Asked at every message boundary; empty: the host's own stop requests (host/stop_requests.h).
  std::function<bool()> stopRequested;
};

}  // namespace tarven
