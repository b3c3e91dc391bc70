// The board's server call: the message taken in, the batch run, the replies handed over.
#include "run/serve_sequence.h"

#include <new>
#include <optional>
#include <string>

#include "host/path_kind.h"
#include "host/station_lock.h"
#include "log/activity_log.h"
#include "run/check_report.h"
#include "run/hand_over.h"
#include "run/message_intake.h"
#include "run/one_file_one_name.h"
#include "run/run_sequence.h"
#include "run/serve_failure.h"
#include "run/serve_journal.h"
#include "run/serve_record.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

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

// Refuses a message file that is not a regular file; the status, or 0 to go on.
int refused(const std::string& messagePath, const HostServices& host, std::FILE* err) {
  switch (host.files->kind(messagePath)) {
    case PathKind::missing: say(err, messagePath + ": no such file"); return kServeRefused;
    case PathKind::other: say(err, messagePath + ": not a regular file"); return kServeRefused;
    case PathKind::regularFile: break;
  }
  return 0;
}

// Everything before the batch, under the station's turn: a torn append put back, what an
// earlier call left finished, the message taken in, with its record in `journal`. The status to
// end with, or 0 to run the batch; a failure of the call's own is put in `failed`, with what
// stays where, to be told once the intake's files are closed.
int prepareBatch(const std::string& messagePath, const HostServices& host, ServeJournal& journal,
                 std::string& inputPath, std::FILE* err, std::string& failed,
                 DirectoryNames& names) {
  ChannelTable channels(*host.files, &names);  // the intake's files, closed with its journal here
  HostFile message;
  FileIdentity identity;
  if (message.openPath(*host.files, messagePath.c_str(), FileAccess::read, false) !=
          HostError::none ||
      message.identity(identity) != HostError::none) {
    // Gone while the call waited for the station (another call finished its intake), or
    // replaced by something that is not a regular file.
    return refused(messagePath, host, err) != 0 ? kServeRefused : kServeNotDone;
  }
  ServeJournalState earlier = ServeJournalState::none;
  std::string failure = failureOf([&] {
    // The run of an earlier call appends to the reply file, the log and the held file.
    const std::string_view appendedTo[] = {kServeReplyName, kLogName, "REPLY.HLD"};
    repairTornAppend(channels, appendedTo);
    earlier = finishServeRecord(channels, host);
  });
  if (!failure.empty()) {
    failed = "what an earlier call left under way cannot be finished (" + failure + "); " +
             messagePath + " stays where it is";
    return kServeNotDone;
  }
  if (earlier == ServeJournalState::setAside) {
    say(err, std::string(kServeJournalName) + " is no record file of this station's; it is set " +
                 "aside as " + std::string(kSetAsideServeJournalName));
  }
  failure = failureOf([&] {
    takeMessageIn(channels, journal, message, messagePath, identity, kServeInputName, inputPath);
  });
  if (!failure.empty()) {
    failed = messagePath + " cannot be taken in (" + failure + "); it stays where it is, and " +
             std::string(kServeInputName) + " is as it was";
    return kServeNotDone;
  }
  return 0;
}

// Whether the batch has ended: its input file is gone. `inputPath` is the input's spelling on
// disk when the call appended to it (one look then), else empty (the input looked for by name).
bool batchEnded(const HostServices& host, const std::string& inputPath, DirectoryNames& names) {
  if (!inputPath.empty()) return host.files->kind(inputPath) == PathKind::missing;
  ChannelTable channels(*host.files, &names);
  bool pending = true;
  std::string failure = failureOf([&] { pending = fileExists(channels, kServeInputName); });
  return failure.empty() && !pending;
}

// Why the call may not touch the station (one file under two names), when it may not.
std::optional<std::string> sharedFile(const std::string& importPath, const HostServices& host,
                                      DirectoryNames& names) {
  ChannelTable channels(*host.files, &names);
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
  if (int status = refused(messagePath, host, err); status != 0) return status;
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
  // The listings of the station, made once under its lock and shared by the call's steps.
  StationSteps steps;
  DirectoryNames& names = steps.names;
  if (std::optional<std::string> shared = sharedFile(importPath, host, names)) {
    say(err,
        *shared + ": nothing is taken in or handed over; " + messagePath + " is left as it is");
    return kServeRefused;
  }
  ServeJournal journal(*host.files);  // the call's records, the intake's and the hand-over's
  std::string inputPath;
  std::string failed;
  if (int status = prepareBatch(messagePath, host, journal, inputPath, err, failed, names);
      status != 0) {
    if (!failed.empty()) tellServeFailure(host, err, ServeFailure::intake, failed);
    return status;
  }

  RunEnding ending;
  // The intake put back a torn append and finished an earlier call's record just now; what it
  // wrote itself is settled, or the call would have ended.
  steps.recordsSettled = true;
  int status = runInStation("", host, device, &ending, &steps);

  if (ending.parameterFile) {  // the run told only the console why
    tellServeFailure(host, err, ServeFailure::batch,
                     parameterFileFailure(ending, kServeInputName));
  }
  if (!batchEnded(host, inputPath, names)) {
    say(err, "the batch has not ended (" + std::string(kServeInputName) +
                 " is still there); the replies stay in " + std::string(kServeReplyName) +
                 " until a call ends it");
    return status != 0 ? status : kServeNotDone;
  }
  std::string why;
  {
    ChannelTable channels(*host.files, &names);  // the hand-over's files
    if (handOver(channels, journal, importPath, kServeReplyName, host, why)) return status;
  }
  tellServeFailure(host, err, ServeFailure::handOver,
                   "the replies cannot be handed over to " + importPath + ": " + why +
                       "; they stay in " + std::string(kServeReplyName) +
                       ", to go with the next call's");
  return status != 0 ? status : kServeNotDone;
}

}  // namespace tarven
