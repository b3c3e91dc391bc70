// Waiting for a lock another process holds: the one retry loop of both hosts' station locks.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarven {

enum class LockAttempt { taken, busy, impossible };

inline constexpr std::chrono::milliseconds kLockRetryEvery{10};

// Tries `tryOnce` until the lock is taken or cannot be had at all, every few milliseconds while
// it is busy, until `deadline`; gives the last attempt's outcome (busy when the wait ran out).
// The deadline is one for all the locks of a run, so that taking several waits no longer than
// taking one, and no shorter either.
template <typename TryOnce>
LockAttempt retryLock(std::chrono::steady_clock::time_point deadline, TryOnce tryOnce) {
  for (;;) {
    LockAttempt attempt = tryOnce();
    if (attempt != LockAttempt::busy) return attempt;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return attempt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kLockRetryEvery, deadline - now));
  }
}

}  // namespace tarven
