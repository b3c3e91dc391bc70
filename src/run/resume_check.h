// What a run that goes on after a killed one finds of the messages after the killed run's last
// progress record: whether each one's reply and log entry reached the files.
//
// A run lets up to a few dozen messages go by without writing its record (run_sequence.cc), so
// a kill can leave several answered messages after the record's point. The rerun reads them in
// the files: from the reply file's and the log's ends at the point on, it composes each message's
// reply and entry as they would be written now and compares. A message whose reply and entry are
// both there is done; one with its reply alone gets its entry; the first that is missing from
// the files ends the check, as nothing after it was written.
//
// A reply file shorter than at the point had its replies taken away since (by a board that
// imports it): a message whose entry is in the log had its reply written, as the entry comes
// after it; one whose entry is not is answered again.
//
// The first message after the point is also judged by sizes alone, as growth of the files past
// the point: a record is written after every message whose reply or entry may go in over an
// end-of-file mark instead of at the file's end, so that such a message is always the first and
// only one after its record; and a reply text changed since the kill is then still found.
#pragma once

#include <cstdint>

#include "host/host_file.h"
#include "messages/loop_guard.h"
#include "run/progress_record.h"
#include "run/run_context.h"

namespace tarven {

// What the killed run had done of a message after its record.
enum class DoneBefore { nothing, reply, all };

class ResumeCheck {
 public:
  // Starts checking the messages after `point`, with the reply file and the log of the sizes
  // `replySize` and `logSize` now.
  void begin(RunContext& run, const ProgressPoint& point, std::int64_t replySize,
             std::int64_t logSize);
  // For the next message, `run.message`, with the loop guard's verdict on it.
  DoneBefore doneBefore(RunContext& run, GuardVerdict verdict);

 private:
  bool replyFound(RunContext& run);
  bool entryFound(RunContext& run, GuardVerdict verdict);
  void end();

  bool checking_ = false;
  bool first_ = false;
  bool lastFound_ = false;  // a message was found by the sizes alone: nothing comes after it
  bool repliesTakenAway_ = false;  // the reply file is shorter than at the point
  HostFile replies_;
  HostFile log_;
  std::int64_t replyAt_ = 0;  // where the next message's reply and entry would begin
  std::int64_t logAt_ = 0;
  std::int64_t replySize_ = 0;
  std::int64_t logSize_ = 0;
};

}  // namespace tarven
