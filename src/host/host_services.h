// The clock and the free-memory figure a run reads, and how long it waits for its station, in
// one record so tests can stand in their own. The program itself always uses the host's.
#pragma once

#include <functional>

#include "host/clock.h"
#include "host/free_memory.h"
#include "host/station_lock.h"

namespace tarven {

struct HostServices {
  std::function<ClockReading()> now = readSystemClock;
  std::function<long long()> freeMemory = readFreeMemory;
  std::chrono::milliseconds stationLockWait = kStationLockWait;
};

}  // namespace tarven
