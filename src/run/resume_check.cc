// Finding in the reply file and the log what a killed run wrote after its record.
#include "run/resume_check.h"

#include <string>

#include "log/activity_log.h"
#include "log/log_entry.h"
#include "messages/reply_composer.h"
#include "text/text_channel.h"

namespace tarven {

// Must run before the first doneBefore call; the point's two ends become the cursors that
// replyFound and entryFound move forward message by message.
void ResumeCheck::begin(RunContext& run, const ProgressPoint& point, std::int64_t replySize,
                        std::int64_t logSize) {
  checking_ = first_ = true;
  lastFound_ = false;
  replyAt_ = point.replyEnd;
  logAt_ = point.logEnd;
  replySize_ = replySize;
  logSize_ = logSize;
  // With a recorded end of 900 and a file now 0 bytes long, replyFound could only say no, so
  // doneBefore goes by the log alone.
  repliesTakenAway_ = replySize < point.replyEnd;
  // A file that cannot be opened holds nothing of the killed run's: its size was 0.
  (void)openStationFile(run.channels, run.state.files.replyPath, FileAccess::read, replies_);
  (void)openStationFile(run.channels, kLogName, FileAccess::read, log_);
}

// Call once for each message, in input order, as each match moves the cursors on to where the next
// message's reply and entry would begin.
DoneBefore ResumeCheck::doneBefore(RunContext& run, GuardVerdict verdict) {
  if (!checking_) return DoneBefore::nothing;
  // A message accepted by size alone left its cursor unmoved, so there is no known place to
  // compare the next one at.
  if (lastFound_) {
    end();
    return DoneBefore::nothing;
  }
  const bool answered = verdict == GuardVerdict::answer;
  DoneBefore done = DoneBefore::nothing;
  if (answered && repliesTakenAway_) {
    // The replies were taken from the reply file since: the log tells which were written.
    done = entryFound(run, verdict) ? DoneBefore::all : DoneBefore::nothing;
  } else if (!answered || replyFound(run)) {
    // An unanswered message has no reply to look for, so its entry alone decides between all and
    // nothing.
    done = entryFound(run, verdict) ? DoneBefore::all
           : answered               ? DoneBefore::reply
                                    : DoneBefore::nothing;
  }
  // Cleared only after both lookups, since each may fall back on it for the same message.
  first_ = false;
  if (done != DoneBefore::all) end();
  return done;
}

bool ResumeCheck::replyFound(RunContext& run) {
  if (replySize_ <= replyAt_) return false;
  ReplyStorage& storage = run.replies;
  if (replies_.isOpen() &&
      replyFoundAt(run.message, run.state.config.sign, run.state.files, run.channels, replies_,
                   replyAt_, storage)) {
    replyAt_ = storage.replyEnd;
    return true;
  }
  // Bytes lie past the cursor but do not match: growth is proof enough for the first message,
  // while a later one counts as missing.
  lastFound_ = first_;
  return first_;
}

bool ResumeCheck::entryFound(RunContext& run, GuardVerdict verdict) {
  if (logSize_ <= logAt_) return false;
  const ScannedMessage& message = run.message;
  const ClockReading now = run.host.now();
  const std::string entry =
      verdict == GuardVerdict::answer
          ? answeredEntry(message.senderAddress, message.subject, now)
          : unansweredEntry(message.senderAddress, message.subject, notAnsweredReason(verdict),
                            now);
  std::int64_t end = 0;
  if (log_.isOpen() && entryFoundAt(log_, logAt_, entry, end)) {
    run.state.logEnd = logAt_ = end;
    return true;
  }
  lastFound_ = lastFound_ || first_;
  return first_;
}

void ResumeCheck::end() {
  checking_ = false;
  replies_.close();
  log_.close();
}

}  // namespace tarven
