// The station of the low-memory tests, and a host that reports a chosen amount of free memory.
#pragma once

#include "host/host_services.h"
#include "test_support.h"

namespace tarven::testing {

inline HostServices hostWithFreeMemory(long long bytes) {
  HostServices host;
  host.now = [] { return ClockReading{2024, 3, 7, 13, 5, 1, 0}; };
  host.freeMemory = [bytes] { return bytes; };
  return host;
}

inline void station(const ScratchDir& dir) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), "SP ALL < CALLA\r\nHello\r\nBody\r\n/EX\r\n");
}

}  // namespace tarven::testing
