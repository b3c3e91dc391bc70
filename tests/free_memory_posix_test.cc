// The free-memory figure on POSIX: the headroom under each process limit counts, measured in
// forked children that set the limit, and without limits the figure is the system's.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "host/free_memory.h"

namespace {

constexpr long long kMiB = 1024 * 1024;

// A "Key: value kB" field of a /proc file, in bytes.
long long procBytes(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == key) {
      long long kib = 0;
      in >> kib;
      return kib * 1024;
    }
  }
  return -1;
}

// The figure a child reads after lowering `resource` to its current use (`field` of
// /proc/self/status) plus `room` bytes; -1 when the child could not do it.
long long figureUnderLimit(int resource, const char* field, long long room) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    long long used = procBytes("/proc/self/status", field);
    rlimit limit{static_cast<rlim_t>(used + room), RLIM_INFINITY};
    long long figure = used > 0 && setrlimit(resource, &limit) == 0 ? tarven::readFreeMemory() : -1;
    _exit(write(pipeEnds[1], &figure, sizeof figure) == sizeof figure ? 0 : 1);
  }
  close(pipeEnds[1]);
  long long figure = -1;
  if (read(pipeEnds[0], &figure, sizeof figure) != sizeof figure) figure = -1;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figure;
}

TEST(FreeMemory, WithoutLimitsIsWhatTheSystemHasAvailable) {
  long long total = procBytes("/proc/meminfo", "MemTotal:");
  long long figure = tarven::readFreeMemory();
  EXPECT_GT(figure, 0);
  EXPECT_LE(figure, total);
}

TEST(FreeMemory, IsTheHeadroomUnderAProcessLimit) {
  struct Case {
    int resource;
    const char* field;
  };
  for (Case limit : {Case{RLIMIT_AS, "VmSize:"}, Case{RLIMIT_DATA, "VmData:"}}) {
    SCOPED_TRACE(limit.field);
    long long figure = figureUnderLimit(limit.resource, limit.field, 64 * kMiB);
    // What the child allocated after measuring its use comes off the 64 MiB.
    EXPECT_LE(figure, 64 * kMiB);
    EXPECT_GT(figure, 60 * kMiB);
  }
}

}  // namespace
