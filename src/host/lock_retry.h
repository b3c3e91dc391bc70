// Waiting for a lock another process holds: the one retry loop of both hosts' station locks.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarven {

enum class LockAttempt { taken, busy, impossible };

inline constexpr std::chrono::milliseconds kLockRetryEvery{10};

// Tries `tryOnce` until the lock is taken or cannot be had at all, every few milliseconds while
// it is busy, for up to `wait`; gives the last attempt's outcome (busy when the wait ran out).
template <typename TryOnce>
LockAttempt retryLock(std::chrono::milliseconds wait, TryOnce tryOnce) {
  auto deadline = std::chrono::steady_clock::now() + wait;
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
