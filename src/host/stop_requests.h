// Stop requests: the signals that ask a run to stop, held while it answers its batch.
//
// While a StopRequests lives, SIGTERM and SIGHUP (a shutdown, `timeout`, a closed terminal; on
// Windows the console's close and shutdown events) no longer end the process at once: the run
// asks for them between messages and stops at the next message boundary. SIGINT and SIGQUIT
// stay ignored, and a signal the process was started with ignored stays ignored.
#pragma once

#include <cstdint>

namespace tarven {

class StopRequests {
 public:
  StopRequests();
  // A request that came and was not acted on is dropped: the run has ended anyway.
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Whether a stop has been asked for.
  bool asked() const;

 private:
  std::uint64_t held_ = 0;  // POSIX: the signal mask before; Windows: the event the handler sets
};

}  // namespace tarven
