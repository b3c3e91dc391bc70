// The driver of a run: its phases, the response armed in each, and every ending of a run.
#include "run/run_sequence.h"

#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "config/station_config.h"
#include "console/status_line.h"
#include "host/dos_name.h"
#include "host/host_file.h"
#include "host/station_lock.h"
#include "log/activity_log.h"
#include "log/failure_response.h"
#include "log/log_entry.h"
#include "messages/loop_guard.h"
#include "run/file_set.h"
#include "run/held_file.h"
#include "run/run_context.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr long long kMinimumFreeMemory = 10000;
constexpr int kUnhandledStatus = 255;

// Runs `body` under a response; the failure it raised, if any. Memory exhaustion counts as
// failure code 7.
template <typename Body>
std::optional<FailureCode> attempt(Body body) {
  try {
    return failureIn(body);
  } catch (const std::bad_alloc&) {
    return FailureCode::outOfMemory;
  }
}

bool inputPresent(RunContext& run) {
  return !attempt([&] {
    TextChannel input(run.channels);
    input.openRead(run.state.files.inputPath);
  });
}

// The endings of a run: every way out of it is one of these, and each gives the exit status.

// The quiet end when there is nothing to do, and the end at once on code 7: files closed and
// the cursor put back; nothing is deleted.
int endQuietly(RunContext& run) {
  run.channels.closeAll();
  run.console.restoreCursor(run.state.savedCursor);
  return 0;
}

// The parameter-file response: the operator is told, and neither the input nor the log is
// touched.
int endForParameterFile(std::string_view configName, RunContext& run) {
  reportParameterFileFailure(configName, run.console);
  run.console.restoreCursor(run.state.savedCursor);
  run.channels.closeAll();
  return 0;
}

// The termination sequence up to the cursor: the replies and the log are flushed to disk, the
// input file is deleted (unless unanswered messages in it could not be kept elsewhere), a
// header-only log is dropped and all files are closed.
void closeBatch(RunContext& run, bool keepInput = false) {
  // The point of no return: the replies and the log reach the disk before the input goes.
  syncFile(run.channels, run.state.files.replyPath);
  syncFile(run.channels, kLogName);
  if (!keepInput) deleteFile(run.channels, run.state.files.inputPath);
  dropIfEmpty(run.channels);
  run.channels.closeAll();
}

// The termination sequence: the batch closed, then the cursor put back.
int terminate(RunContext& run, bool keepInput = false) {
  closeBatch(run, keepInput);
  run.console.restoreCursor(run.state.savedCursor);
  return 0;
}

// Whether the input is still there; when that cannot be told, it is taken for gone, so that
// its messages stay in the held file.
bool inputStillThere(ChannelTable& channels, const FileSet& files) noexcept {
  try {
    return fileExists(channels, files.inputPath);
  } catch (...) {
    return false;
  }
}

// Before the response speaks, what is left of the input goes to the held file (code 7 ends at
// once and leaves the input where it is). When that cannot be done, the input stays.
// A failure after that, while the response speaks or the input is deleted, takes the held
// append back: the input stays, and its messages must not be in both. Nothing is armed any
// more: a failure raised from here on is unhandled.
int endForFailure(FailureCode code, RunContext& run) {
  HeldAppend held;
  std::string keptIn;
  if (code != FailureCode::outOfMemory) {
    run.channels.closeAll();
    held = holdUnanswered(run.channels, run.state.files, run.state.unansweredFrom);
    if (held.outcome == HeldOutcome::kept) keptIn = heldName(run.state.files);
  }
  try {
    if (respond(code, run.state, run.channels, run.console, keptIn) == FailureEnding::atOnce) {
      return endQuietly(run);
    }
    return terminate(run, held.outcome == HeldOutcome::notKept);
  } catch (...) {
    if (inputStillThere(run.channels, run.state.files)) takeBackHeld(run.channels, held);
    throw;
  }
}

// A failure while no response is armed: its text, all files closed, status 255.
int unhandledFailure(RunContext& run, FailureCode code) {
  run.channels.closeAll();
  run.console.lineOfItsOwn(failureText(code));
  return kUnhandledStatus;
}

// `writeEntry`, then the entry shown on the status row.
void logEntry(RunContext& run, std::string_view entry) {
  writeEntry(run.channels, run.state, entry);
  run.console.echoEntry(run.state.lastEntry);
}

int abortForMemory(RunContext& run) {
  run.console.bell();
  run.console.consoleLine(" Insufficient memory available, aborting ");
  run.channels.closeAll();
  logEntry(run, "*** TARVEN aborted, not enough memory available try re-booting system");
  return terminate(run);
}

// `scanMessage`, the subject of a message recorded as the current one as soon as it is read:
// the failure response names it, also when the rest of the message cannot be read.
bool scanRecordingSubject(std::string_view line, TextChannel& input, RunContext& run) {
  try {
    bool found = scanMessage(line, input, run.message, run.scanLines);
    if (found) run.state.subject = run.message.subject;
    return found;
  } catch (...) {
    run.state.subject = run.message.subject;
    throw;
  }
}

void answerMessages(RunContext& run) {
  TextChannel input(run.channels);
  input.openRead(run.state.files.inputPath);
  std::string line;
  const ScannedMessage& message = run.message;
  std::int64_t& unansweredFrom = run.state.unansweredFrom;
  while (!input.atEnd()) {
    unansweredFrom = input.position();
    input.readLine(line);
    if (!scanRecordingSubject(line, input, run)) continue;
    GuardVerdict verdict = guardMessage(message, run.state.config);
    if (verdict != GuardVerdict::answer) {
      logEntry(run, unansweredEntry(message.senderAddress, message.subject,
                                    notAnsweredReason(verdict), run.host.now()));
    } else {
      logEntry(run, composeReply(message, run.state.config.sign, run.state.files, run.channels,
                                 run.host, run.replies));
    }
    unansweredFrom = input.position();
  }
}

// Everything from the memory check to the end, under the failure response.
int processBatch(RunContext& run) {
  if (run.host.freeMemory() < kMinimumFreeMemory) return abortForMemory(run);
  answerMessages(run);
  run.channels.closeAll();
  run.console.showEnded(run.host.freeMemory());
  // The cursor goes back before the batch is closed, so that a failure in closing it is told
  // there; the termination sequence then has no cursor left to put back.
  run.console.restoreCursor(run.state.savedCursor);
  closeBatch(run);
  return 0;
}

// The host directory of the file set the tail names, for the lock; empty when it is the current
// directory or the tail gives no file set.
std::string fileSetDirectory(std::string_view tail) {
  std::string directory;
  [[maybe_unused]] auto failed = attempt([&] {
    FileSet files = fileSetFromTail(tail);
    HostName name;
    raiseOnError(mapDosName(files.replyPath, NameUse::open, name));
    directory = hostDirectoryOf(name);
  });
  return directory;
}

int runPhases(std::string_view tail, RunContext& run) {
  run.state.savedCursor = run.console.saveCursor();
  run.state.files = fileSetFromTail(tail);
  applyInputFallback(run.channels, run.state.files);
  if (!inputPresent(run)) return endQuietly(run);

  if (auto code = attempt([&] { run.channels.closeAll(); })) return endForFailure(*code, run);
  // A reply, entry or held message a killed run left half-written goes first.
  const std::string held = heldName(run.state.files);
  const std::string_view appendedTo[] = {run.state.files.replyPath, kLogName, held};
  repairTornAppend(run.channels, appendedTo);

  std::string configName;
  if (attempt([&] {
        configName = stationConfigName(run.channels);
        run.state.config = readStationConfig(run.channels, configName);
        run.console.showBegun(run.host.freeMemory());
      })) {
    return endForParameterFile(configName, run);
  }

  ensureLog(run.state.config, run.channels, run.host);

  int status = 0;
  if (auto code = attempt([&] { status = processBatch(run); })) return endForFailure(*code, run);
  return status;
}

}  // namespace

bool takeStation(StationLock& station, const HostServices& host, ConsoleDevice& device,
                 const std::string& otherDirectory) {
  if (station.take(std::chrono::milliseconds::zero(), otherDirectory)) return true;
  StatusLine waiting(device);
  waiting.showWaiting();
  bool taken = station.take(host.stationLockWait, otherDirectory);
  waiting.clearWaiting();
  return taken;
}

int runOnce(std::string_view tail, const HostServices& host, ConsoleDevice& device) {
  // Runs in one station, or sharing one file set, take turns. When another run still holds a
  // directory after the wait, the batch is left to the next run, as by a run that finds no input.
  StationLock station;
  if (!takeStation(station, host, device, fileSetDirectory(tail))) return 0;
  return runInStation(tail, host, device);
}

int runInStation(std::string_view tail, const HostServices& host, ConsoleDevice& device) {
  StatusLine console(device);
  RunContext run(host, console);  // its files are closed, with the journal, when the run ends
  int status = kUnhandledStatus;
  try {
    status = runPhases(tail, run);
  } catch (const Failure& failure) {
    status = unhandledFailure(run, failure.code);
  } catch (const std::bad_alloc&) {
    status = unhandledFailure(run, FailureCode::outOfMemory);
  }
  console.finish();
  return status;
}

}  // namespace tarven
