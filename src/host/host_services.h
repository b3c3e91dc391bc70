// What a run asks of its host besides the console: its station directory, the clock, the
// free-memory figure, the boot stamp, how long it waits for its station and the steady clock of
// that wait and of the console's gathering, whether it is asked to stop, and the file system
// every host call of a run goes through (files, looks, renames, the station lock, the stop
// requests); in one record so tests can stand in their own. The program itself always uses the
// host's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/boot_stamp.h"
#include "host/clock.h"
#include "host/free_memory.h"
#include "host/host_file.h"
#include "host/station_lock.h"

namespace tarven {

struct HostServices {
  // The station directory, relative to the process's current directory or absolute: a run
  // holds it in its file system (HostFileSystem::openStation) before it touches anything.
  std::string station = ".";
  std::function<ClockReading()> now = [clock = SystemClock()]() mutable { return clock.read(); };
  std::function<long long()> freeMemory = [probe = FreeMemoryProbe()]() mutable {
    return probe.read();
  };
  std::chrono::milliseconds stationLockWait = kStationLockWait;
  LockWaitClock steadyClock;  // what that wait and the console are timed by; empty: the host's
  std::shared_ptr<HostFileSystem> files = std::make_shared<NativeFileSystem>();
  // Read once: a boot stamp stays what it is while the process lives.
  std::function<std::uint64_t()> bootStamp = [stamp = std::uint64_t{0}]() mutable {
    if (stamp == 0) stamp = readBootStamp();
    return stamp;
  };
  // Asked at every message boundary; empty: the file system's stop requests (holdStops).
  std::function<bool()> stopRequested;
};

}  // namespace tarven
