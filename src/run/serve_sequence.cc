// The board's server call: the message taken in, the batch run, the replies handed over.
#include "run/serve_sequence.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/path_kind.h"
#include "host/station_lock.h"
#include "log/activity_log.h"
#include "run/check_report.h"
#include "run/hand_over.h"
#include "run/message_intake.h"
#include "run/one_file_one_name.h"
#include "run/run_sequence.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::string_view kInputName = "REPLY.IN";
constexpr std::string_view kReplyName = "REPLY.OUT";

void say(std::FILE* err, const std::string& text) {
  std::fprintf(err, "tarven: %s\n", printable(text).c_str());
  std::fflush(err);
}

// Runs `body`; the text of the failure it raised, or empty.
template <typename Body>
std::string failureOf(Body body) {
  try {
    body();
    return "";
  } catch (const Failure& failure) {
    return codeText(failure.code);
  } catch (const std::bad_alloc&) {
    return codeText(FailureCode::outOfMemory);
  }
}

// Finishes what an earlier call left under way, as its record in the serve journal says, and
// removes the record. `taken` tells whether that was the intake of `messagePath`, now done.
void finishEarlierCall(ChannelTable& channels, const std::string& messagePath,
                       const std::string& importPath, bool& taken) {
  std::vector<std::string> lines;
  raiseOnError(readServeRecord(channels, lines));
  if (isIntakeRecord(lines)) {
    raiseOnError(finishIntake(channels, lines, kInputName, messagePath, taken));
  } else if (isHandOverRecord(lines)) {
    raiseOnError(finishHandOver(channels, lines, importPath, kReplyName));
  }
  raiseOnError(removeServeRecord(channels));
}

// Everything before the batch, under the station's turn: a torn append put back, the earlier
// call finished, the message taken in. The failure text of what stopped it, or empty; the
// message file stays then.
std::string prepareBatch(const std::string& messagePath, const std::string& importPath,
                         const HostServices& host, std::FILE* err) {
  ChannelTable channels(*host.files);  // the files of the intake, closed with its journal here
  bool taken = false;
  std::string failure = failureOf([&] {
    // The intake appends to the input, and the run of an earlier call to its reply file and log.
    const std::string_view appendedTo[] = {kInputName, kReplyName, kLogName};
    repairTornAppend(channels, appendedTo);
    finishEarlierCall(channels, messagePath, importPath, taken);
  });
  if (!failure.empty()) {
    say(err, "what an earlier call left under way cannot be finished (" + failure + ")");
    return failure;
  }
  if (taken) return "";
  failure = failureOf([&] { takeMessageIn(channels, messagePath, kInputName); });
  if (!failure.empty()) {
    (void)removeServeRecord(channels);  // the message file stays, to be taken in again
    say(err, messagePath + " cannot be taken in (" + failure + ")");
  }
  return failure;
}

// Why the call may not touch the station (one file under two names), when it may not.
std::optional<std::string> sharedFile(const std::string& importPath, const HostServices& host) {
  ChannelTable channels(*host.files);
  return sharedFileOfCall(channels, importPath);
}

}  // namespace

int serveOnce(const std::string& messagePath, const std::string& importPath,
              const HostServices& host, ConsoleDevice& device, std::FILE* err) {
  device.useClock(host.steadyClock);
  std::string refusal;
  if (!holdStation(host, refusal)) {
    say(err, refusal);
    return kStationUnlockable;
  }
  switch (host.files->kind(messagePath)) {
    case PathKind::missing: say(err, messagePath + ": no such file"); return kServeRefused;
    case PathKind::other: say(err, messagePath + ": not a regular file"); return kServeRefused;
    case PathKind::regularFile: break;
  }
  StationLock station;
  switch (takeStation(station, host, device, refusal)) {
    case LockAttempt::taken: break;
    case LockAttempt::busy:
      say(err, "the station stayed busy; " + messagePath + " is left as it is");
      return kServeNotDone;
    case LockAttempt::impossible:
      say(err, refusal + "; " + messagePath + " is left as it is");
      return kStationUnlockable;
  }
  if (std::optional<std::string> shared = sharedFile(importPath, host)) {
    say(err,
        *shared + ": nothing is taken in or handed over; " + messagePath + " is left as it is");
    return kServeRefused;
  }
  if (!prepareBatch(messagePath, importPath, host, err).empty()) return kServeNotDone;

  int status = runInStation("", host, device);

  std::string why;
  ChannelTable channels(*host.files);  // the hand-over's files
  if (handOver(channels, importPath, kReplyName, why)) return status;
  say(err, "the replies cannot be handed over to " + importPath + ": " + why + "; they stay in " +
               std::string(kReplyName));
  return status != 0 ? status : kServeNotDone;
}

}  // namespace tarven
