// The free-memory figure on POSIX: the headroom under each process limit counts, in the first
// probe of a run and in a later one, measured in forked children that set the limit, and
// without limits the figure is the system's free memory.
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

// The figures of one probe, its first and its second reading, in a child that lowered
// `resource` to its current use (`field` of /proc/self/status) plus `room` bytes before the
// first; -1 when the child could not do it.
struct Figures {
  long long first = -1;
  long long second = -1;
};

Figures figuresUnderLimit(int resource, const char* field, long long room) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    long long used = procBytes("/proc/self/status", field);
    rlimit limit{static_cast<rlim_t>(used + room), RLIM_INFINITY};
    Figures figures;
    if (used > 0 && setrlimit(resource, &limit) == 0) {
      tarven::FreeMemoryProbe probe;
      figures.first = probe.read();
      figures.second = probe.read();
    }
    _exit(write(pipeEnds[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
  }
  close(pipeEnds[1]);
  Figures figures;
  if (read(pipeEnds[0], &figures, sizeof figures) != sizeof figures) figures = {};
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return figures;
}

TEST(FreeMemory, WithoutLimitsIsWhatTheSystemHasFree) {
  long long total = procBytes("/proc/meminfo", "MemTotal:");
  tarven::FreeMemoryProbe probe;
  for (long long figure : {tarven::readFreeMemory(), probe.read(), probe.read()}) {
    EXPECT_GT(figure, 0);
    EXPECT_LE(figure, total);
  }
}

TEST(FreeMemory, IsTheHeadroomUnderAProcessLimit) {
  struct Case {
    int resource;
    const char* field;
  };
  for (Case limit : {Case{RLIMIT_AS, "VmSize:"}, Case{RLIMIT_DATA, "VmData:"}}) {
    SCOPED_TRACE(limit.field);
    Figures figures = figuresUnderLimit(limit.resource, limit.field, 64 * kMiB);
    // What the child allocated after measuring its use comes off the 64 MiB; a later probe of
    // the run keeps to the limit too.
    for (long long figure : {figures.first, figures.second}) {
      EXPECT_LE(figure, 64 * kMiB);
      EXPECT_GT(figure, 60 * kMiB);
    }
  }
}

}  // namespace
