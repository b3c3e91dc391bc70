// Free memory as a Windows host sees it: the available physical memory, and the headroom under
// the memory limit of a job object the process runs in.
#include "host/free_memory.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <limits>

namespace tarven {

namespace {

constexpr long long kUnlimited = std::numeric_limits<long long>::max();

long long clampedBytes(unsigned long long bytes) {
  constexpr auto kLargest = static_cast<unsigned long long>(kUnlimited);
  return bytes > kLargest ? kUnlimited : static_cast<long long>(bytes);
}

// The memory this process has committed.
long long committedBytes() {
  PROCESS_MEMORY_COUNTERS_EX used{};
  used.cb = sizeof used;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&used),
                            sizeof used)) {
    return -1;
  }
  return clampedBytes(used.PrivateUsage);
}

// What this process may still commit under the memory limit of its job, per process or for
// the whole job (the tighter one), counting what this process has committed; kUnlimited when
// it runs in no job or the job sets no memory limit.
long long jobHeadroom() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                 nullptr)) {
    return kUnlimited;
  }
  DWORD flags = job.BasicLimitInformation.LimitFlags;
  long long limit = kUnlimited;
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
    limit = clampedBytes(job.ProcessMemoryLimit);
  }
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
    limit = std::min(limit, clampedBytes(job.JobMemoryLimit));
  }
  if (limit == kUnlimited) return kUnlimited;
  long long used = committedBytes();
  if (used < 0) return kUnlimited;
  return std::max(0LL, limit - used);
}

}  // namespace

// Both sources are cheap to ask: every probe asks them afresh.
long long FreeMemoryProbe::read() { return readFreeMemory(); }

long long readFreeMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  long long available = kUnlimited;
  if (GlobalMemoryStatusEx(&status)) available = clampedBytes(status.ullAvailPhys);
  return std::min(available, jobHeadroom());
}

}  // namespace tarven
