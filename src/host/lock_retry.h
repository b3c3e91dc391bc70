// Waiting for a lock another process holds: the one retry loop of both hosts' station locks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

namespace tarven {

enum class LockAttempt { taken, busy, impossible };

inline constexpr std::chrono::milliseconds kLockRetryEvery{10};

// What a lock wait is timed by: the host's steady clock and a sleep between attempts, unless
// a test stands in a clock of its own (either may be left empty for the host's).
struct LockWaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> pause;

  std::chrono::steady_clock::time_point read() const {
    return now ? now() : std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::steady_clock::duration length) const {
    if (pause) {
      pause(length);
    } else {
      std::this_thread::sleep_for(length);
    }
  }
};

// Tries `tryOnce` until the lock is taken or cannot be had at all, every few milliseconds while
// it is busy, until `deadline` on `clock`; gives the last attempt's outcome (busy when the wait
// ran out). The deadline is one for all the locks of a run, so that taking several waits no
// longer than taking one, and no shorter either.
template <typename TryOnce>
LockAttempt retryLock(std::chrono::steady_clock::time_point deadline, TryOnce tryOnce,
                      const LockWaitClock& clock = {}) {
  for (;;) {
    LockAttempt attempt = tryOnce();
    if (attempt != LockAttempt::busy) return attempt;
    auto now = clock.read();
    if (now >= deadline) return attempt;
    clock.sleep(std::min<std::chrono::steady_clock::duration>(kLockRetryEvery, deadline - now));
  }
}

// Takes `locks` in their order under one deadline, `wait` from now on `clock`: each taken lock
// goes to `keep`, each other one to `release`. Once one stays busy to the deadline, or cannot be
// had at all, the rest are not tried. Gives taken when all were taken, else what stopped it.
template <typename Lock, typename TryLock, typename Keep, typename Release>
LockAttempt takeInOrder(std::span<Lock> locks, std::chrono::steady_clock::duration wait,
                        const LockWaitClock& clock, TryLock tryLock, Keep keep, Release release) {
  auto deadline = clock.read() + wait;
  LockAttempt outcome = LockAttempt::taken;
  for (Lock& lock : locks) {
    if (outcome == LockAttempt::taken) {
      outcome = retryLock(deadline, [&] { return tryLock(lock); }, clock);
    }
    if (outcome == LockAttempt::taken) {
      keep(lock);
    } else {
      release(lock);
    }
  }
  return outcome;
}

}  // namespace tarven
