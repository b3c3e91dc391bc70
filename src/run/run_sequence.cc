// The driver of a run: its phases, the response armed in each, and every ending of a run.
#include "run/run_sequence.h"

#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/station_config.h"
#include "console/status_line.h"
#include "host/boot_stamp.h"
#include "host/dos_name.h"
#include "host/host_file.h"
#include "host/station_lock.h"
#include "log/activity_log.h"
#include "log/failure_response.h"
#include "log/log_entry.h"
#include "messages/loop_guard.h"
#include "recovery/file_ranges.h"
#include "run/file_set.h"
#include "run/held_file.h"
#include "run/one_file_one_name.h"
#include "run/progress_record.h"
#include "run/resume_check.h"
#include "run/run_context.h"
#include "text/failure_code.h"
#include "run/serve_record.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr long long kMinimumFreeMemory = 10000;
constexpr int kUnhandledStatus = 255;
constexpr std::uint32_t kStopAskedEvery = 32;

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

// How many messages in a row the run may answer without writing its progress record.
constexpr int kUnrecordedRun = 64;

// The run's progress through its input: the record it keeps, the last point, and, for a run
// that goes on where a killed one stopped, the check of what that run did after its record.
struct BatchProgress {
  ProgressRecord record;
  ProgressPoint point;
  bool resumed = false;
  ResumeCheck check;
  bool restHeld = false;  // a killed failed run held the rest: only the input's deletion is left
  // A batch answered from its start writes its start record after its first message is read.
  std::optional<BatchStart> start;
  // Whether the reply file's and the log's next writes are sure to go at the point's ends.
  bool endsClear = false;
  int unrecorded = 0;  // messages answered since the record was last written
  std::int64_t replySize = 0;  // the reply file's and the log's sizes when this run began
  std::int64_t logSize = 0;
  std::optional<std::int64_t> logFound;  // the log's size as the run found or made it
  // The input as the message loop had it open, kept open from the loop's end until the input
  // is deleted: a failure holds the unanswered rest from this very file.
  HostFile input;
  std::optional<SharedFile> shared;  // two of the run's files found to be one file
};

// The point after a message is written at once when the reply file's or the log's next write
// may go in over an end-of-file mark, before it or after it (a rerun finds such a message by the
// files' sizes only, so it must be the one message after its record), and otherwise once in
// kUnrecordedRun messages; in between it is only noted, for a stop, a hold or the end to write.
void recordPoint(RunContext& run, BatchProgress& progress) {
  const bool clearBefore = progress.endsClear;
  progress.endsClear = run.replies.nextAtEnd && run.state.logNextAtEnd;
  if (clearBefore && progress.endsClear && ++progress.unrecorded < kUnrecordedRun) {
    progress.record.note(progress.point);
    return;
  }
  progress.unrecorded = 0;
  progress.record.record(progress.point);
}

// A file's size; 0 when it is not there.
std::int64_t sizeOrZero(ChannelTable& channels, std::string_view dosName) {
  HostFile file;
  std::int64_t size = 0;
  if (openStationFile(channels, dosName, FileAccess::read, file) != HostError::none ||
      file.size(size) != HostError::none) {
    return 0;
  }
  return size;
}

std::string recordName(const FileSet& files) { return besideInput(files, kProgressExtension); }

// Whether the held file ends in the input's bytes from `from` on: a failed run that was killed
// after its hold, before it deleted the input, had held them.
bool restAlreadyHeld(RunContext& run, std::int64_t from, const RecordedInput& self) {
  HostFile input;
  FileIdentity identity;
  if (openStationFile(run.channels, run.state.files.inputPath, FileAccess::read, input) !=
          HostError::none ||
      input.identity(identity) != HostError::none || identity != self.identity) {
    return false;
  }
  const std::int64_t length = self.size - from;
  if (length <= 0) return length == 0;  // the failure struck after the last message
  HostFile held;
  std::int64_t heldSize = 0;
  bool holds = false;
  return openStationFile(run.channels, heldName(run.state.files), FileAccess::read, held) ==
             HostError::none &&
         held.size(heldSize) == HostError::none && heldSize >= length &&
         holdsRange(held, heldSize - length, input, from, length, holds) == HostError::none &&
         holds;
}

// A file of the station's cut back to `to` bytes when it has more; `size` follows.
void cutBack(ChannelTable& channels, std::string_view dosName, std::int64_t to,
             std::int64_t& size) {
  if (size <= to) return;
  HostFile file;
  raiseOnError(openStationFile(channels, dosName, FileAccess::readWrite, file));
  raiseOnError(file.truncate(to));
  size = to;
}

// The reply file and the log cut back to the sizes a record says were on disk: what they hold
// past them is what a power cut left of later writes.
void cutBackFiles(RunContext& run, BatchProgress& progress, std::int64_t replyEnd,
                  std::int64_t logEnd) {
  cutBack(run.channels, run.state.files.replyPath, replyEnd, progress.replySize);
  cutBack(run.channels, kLogName, logEnd, progress.logSize);
  run.replies.replyEnd = progress.replySize;
  run.state.logEnd = progress.logSize;
}

// The input opened for the message loop, to be read from its start with its checksum kept.
void readFromStart(TextChannel& input, const FileSet& files) {
  input.openRead(files.inputPath);
  input.keepChecksum();
}

// Whether `start` names this input: the same file, at least as long, beginning with the same
// first message. The input is read again from its start afterwards.
bool startNames(const BatchStart& start, const FileSet& files, TextChannel& input,
                const RecordedInput& self) {
  if (start.input.identity != self.identity || self.size < start.input.size) return false;
  const bool same = input.skipTo(start.firstEnd) && input.checksum() == start.firstChecksum;
  readFromStart(input, files);
  return same;
}

// A batch answered from its start whose start record names this input: a run that wrote its
// replies and entries after those sizes was cut short in a way its record cannot tell (a power
// cut, under another boot), so what it left after them goes, torn or whole, and the batch is
// answered again in full.
void cutBackToBatchStart(RunContext& run, BatchProgress& progress, TextChannel& input,
                         const RecordedInput& self) {
  std::optional<BatchStart> start = progress.record.batchStart();
  if (!start || !startNames(*start, run.state.files, input, self)) return;
  cutBackFiles(run, progress, start->replySize, start->logSize);
}

// Opens the input for the message loop: where the progress record of a killed run says it
// stopped, when the record applies to this input, else at its start; and starts recording.
void openInput(RunContext& run, TextChannel& input, BatchProgress& progress) {
  const FileSet& files = run.state.files;
  readFromStart(input, files);
  RecordedInput self{input.identity(), input.fileSize()};
  std::uint64_t boot = run.host.bootStamp();
  progress.replySize = run.replies.replyEnd = sizeOrZero(run.channels, files.replyPath);
  progress.logSize = run.state.logEnd =
      progress.logFound ? *progress.logFound : sizeOrZero(run.channels, kLogName);
  std::uint64_t sequence = 0;
  progress.record.open(run.channels, recordName(files));
  std::optional<RecordReading> found = progress.record.reading();
  // A record of this input whose bytes up to its point are not the input's any more: the
  // input was written over, and the replies after the batch's start are another batch's.
  bool rewritten = false;
  if (found && !found->finished && found->input.identity == self.identity &&
      !recordApplies(*found, self, boot)) {
    rewritten = !input.skipTo(found->point.offset) || input.checksum() != found->point.checksum;
    readFromStart(input, files);
  }
  if (found && recordApplies(*found, self, boot)) {
    if (input.skipTo(found->point.offset) && input.checksum() == found->point.checksum) {
      if (!sameBoot(found->bootStamp, boot)) {
        // Written to disk after the replies and the log were.
        cutBackFiles(run, progress, found->point.replyEnd, found->point.logEnd);
      }
      progress.point = found->point;
      progress.resumed = true;
      progress.check.begin(run, found->point, progress.replySize, progress.logSize);
      progress.restHeld = found->holding && restAlreadyHeld(run, found->heldFrom, self);
      if (found->holding && !progress.restHeld) {
        // What a power cut left of that hold goes; the rest is held again when the run fails.
        std::int64_t heldSize = sizeOrZero(run.channels, heldName(files));
        cutBack(run.channels, heldName(files), found->heldSize, heldSize);
      }
      sequence = found->sequence;
    } else {
      rewritten = true;
      readFromStart(input, files);
    }
  }
  // A finished record's batch ended: its start record, left after it, is of no batch now.
  const bool ended = found && found->finished;
  if (!progress.resumed && !rewritten && !ended) cutBackToBatchStart(run, progress, input, self);
  if (!progress.resumed) {
    progress.point = {input.position(), input.checksum(), progress.replySize, progress.logSize};
  }
  run.state.unansweredFrom = progress.point.offset;
  progress.record.begin(self, boot, sequence);
  if (!progress.resumed) progress.start = BatchStart{self, progress.replySize, progress.logSize};
  progress.record.record(progress.point);
}

// The record goes with its input; one this run did not take is removed by its name.
void removeRecord(RunContext& run, BatchProgress& progress) {
  if (progress.record.active()) {
    progress.record.remove();
    return;
  }
  removeStaleProgressRecord(run.channels, recordName(run.state.files));
}

// The input probe: opened for reading, as the message loop opens it, and closed again; nothing
// is read (only a regular file is opened at all).
bool inputOpens(RunContext& run) {
  try {
    HostFile input;
    return openStationFile(run.channels, run.state.files.inputPath, FileAccess::read, input) ==
           HostError::none;
  } catch (const std::bad_alloc&) {
    return false;  // as for any other failure of the probe
  }
}

// The input's name with its fallback applied, then the probe. An input that opens is a file of
// that name, so the fallback, which applies only when there is none, is looked into only when
// the probe fails.
bool inputPresent(RunContext& run) {
  if (inputOpens(run)) return true;
  const std::string named = run.state.files.inputPath;
  applyInputFallback(run.channels, run.state.files);
  return run.state.files.inputPath != named && inputOpens(run);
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
void closeBatch(RunContext& run, BatchProgress& progress, bool keepInput = false) {
  // The point of no return: the replies and the log reach the disk before the input goes.
  syncFiles(run.channels, {run.state.files.replyPath, kLogName});
  progress.input.close();  // a failure from here on cannot hold the rest: the input stays then
  if (!keepInput) {
    deleteFile(run.channels, run.state.files.inputPath);
    // The deletion reaches the disk at once: until it does, a power cut brings the input back,
    // to be answered again.
    syncRemoval(run.channels, run.state.files.inputPath);
    // Its input gone, the record applies to none: should it outlive the input, it is never
    // taken for another file's (on a reused inode where the host keeps no birth time).
    progress.record.finish();
    removeRecord(run, progress);
  }
  dropIfEmpty(run.channels, run.state);
  run.channels.closeAll();
}

// The termination sequence: the batch closed, then the cursor put back.
int terminate(RunContext& run, BatchProgress& progress, bool keepInput = false) {
  closeBatch(run, progress, keepInput);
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

// One file under two names, refused before anything of the batch is written: told as the
// failure code 55 (two writers of one file) is, and logged unless the log is one of the two.
// Nothing is held or deleted, as either could write into the other name: the input stays as
// it is, for a run once each file has a name of its own.
int refuseSharedFile(RunContext& run, const SharedFile& shared) {
  run.channels.closeAll();
  if (shared.first == kLogName || shared.second == kLogName) {
    tellOfFailure(FailureCode::fileAlreadyOpen, run.state, run.console);
  } else {
    respond(FailureCode::fileAlreadyOpen, run.state, run.channels, run.console);
  }
  run.console.lineOfItsOwn(oneFileText(shared) + ": nothing is written, the input stays");
  return endQuietly(run);
}

// Before the response speaks, what is left of the input goes to the held file (code 7 ends at
// once and leaves the input where it is). When that cannot be done, the input stays.
// A failure after that, while the response speaks or the input is deleted, takes the held
// append back: the input stays, and its messages must not be in both. Nothing is armed any
// more: a failure raised from here on is unhandled.
int endForFailure(FailureCode code, RunContext& run, BatchProgress& progress) {
  if (progress.shared) return refuseSharedFile(run, *progress.shared);
  HeldAppend held;
  std::string keptIn;
  if (code != FailureCode::outOfMemory) {
    run.channels.closeAll();
    // Until the input is deleted, the record says the rest from here goes to the held file, so
    // that a run after a kill or a power cut in between does not hold it again; the replies and
    // the log it counts reach the disk first. When they cannot, the record is given up.
    if (attempt([&] { syncFiles(run.channels, {run.state.files.replyPath, kLogName}); })) {
      progress.record.remove();
    }
    progress.record.holding(run.state.unansweredFrom,
                            sizeOrZero(run.channels, heldName(run.state.files)));
    held = holdUnanswered(run.channels, run.state.files, progress.input, run.state.unansweredFrom);
    if (held.outcome == HeldOutcome::notKept) progress.record.record(progress.point);
    progress.input.close();
    if (held.outcome == HeldOutcome::kept) keptIn = heldName(run.state.files);
  }
  try {
    if (respond(code, run.state, run.channels, run.console, keptIn) == FailureEnding::atOnce) {
      return endQuietly(run);
    }
    return terminate(run, progress, held.outcome == HeldOutcome::notKept);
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

int abortForMemory(RunContext& run, BatchProgress& progress) {
  run.console.bell();
  run.console.consoleLine(" Insufficient memory available, aborting ");
  run.channels.closeAll();
  logEntry(run, kMemoryAbortEntry);
  return terminate(run, progress, true);  // nothing was answered: the batch stays for a rerun
}

// A stop asked for between messages: the replies, the log and the record reach the disk (a
// record flushed so is believed after a restart too), the status row says the run stopped in
// place of "processing ended", and the input stays for the next run, which goes on from here.
int stopOnRequest(RunContext& run, BatchProgress& progress) {
  run.channels.closeAll();
  syncFiles(run.channels, {run.state.files.replyPath, kLogName});
  progress.record.flush();
  run.console.showStopped();
  run.console.restoreCursor(run.state.savedCursor);
  return 0;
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

// Answers the messages of `input`, recording the progress after each; false when a stop was
// asked for, which is taken at the next message boundary.
bool answerEach(RunContext& run, BatchProgress& progress, TextChannel& input,
                const std::function<bool()>& stopAsked) {
  openInput(run, input, progress);
  if (progress.restHeld) return true;  // the messages not answered are in the held file
  std::string line;
  const ScannedMessage& message = run.message;
  std::int64_t& unansweredFrom = run.state.unansweredFrom;
  while (!input.atEnd()) {
    if (stopAsked()) return false;
    unansweredFrom = input.position();
    input.readLine(line);
    if (!scanRecordingSubject(line, input, run)) continue;
    if (progress.start) {
      progress.start->firstEnd = input.position();
      progress.start->firstChecksum = input.checksum();
      progress.record.startBatch(*progress.start);
      progress.start.reset();
    }
    GuardVerdict verdict = guardMessage(message, run.state.config);
    DoneBefore done = progress.check.doneBefore(run, verdict);
    if (done == DoneBefore::all) {
      // Its reply and entry are in the files already.
    } else if (verdict != GuardVerdict::answer) {
      logEntry(run, unansweredEntry(message.senderAddress, message.subject,
                                    notAnsweredReason(verdict), run.host.now()));
    } else {
      std::string entry =
          done == DoneBefore::reply
              ? answeredEntry(message.senderAddress, message.subject, run.host.now())
              : composeReply(message, run.state.config.sign, run.state.files, run.channels,
                             run.host, run.replies);
      // Answered: a failure at its log entry holds the messages after it, never this one.
      unansweredFrom = input.position();
      logEntry(run, entry);
    }
    unansweredFrom = input.position();
    progress.point = {unansweredFrom, input.checksum(), run.replies.replyEnd, run.state.logEnd};
    recordPoint(run, progress);
  }
  return true;
}

// `answerEach` on the input; however it ends, the input's file goes to the progress still open,
// for a failure from here on to hold the rest from.
bool answerMessages(RunContext& run, BatchProgress& progress,
                    const std::function<bool()>& stopAsked) {
  TextChannel input(run.channels);
  bool answered = false;
  try {
    answered = answerEach(run, progress, input, stopAsked);
  } catch (...) {
    progress.input = input.releaseFile();
    throw;
  }
  progress.input = input.releaseFile();
  return answered;
}

// Two of the run's files that are one file fail with code 55, before any reply, entry or held
// message is written; the log exists by now, so a log made through a link to another of them is
// found too.
void refuseTwoNamesOfOneFile(RunContext& run, BatchProgress& progress) {
  const std::vector<NamedFile> files = runFiles(run.state.files);
  progress.shared = twoNamesOfOneFile(run.channels, files);
  if (progress.shared) raise(FailureCode::fileAlreadyOpen);
}

// Everything from the memory check to the end, under the failure response. The check takes
// the figure shown when processing began: one probe of the host per figure shown.
int processBatch(RunContext& run, long long freeMemory, BatchProgress& progress,
                 const std::function<bool()>& stopAsked) {
  refuseTwoNamesOfOneFile(run, progress);
  if (freeMemory < kMinimumFreeMemory) return abortForMemory(run, progress);
  if (!answerMessages(run, progress, stopAsked)) return stopOnRequest(run, progress);
  run.channels.closeAll();
  run.console.showEnded(run.host.freeMemory());
  // The cursor goes back before the batch is closed, so that a failure in closing it is told
  // there; the termination sequence then has no cursor left to put back.
  run.console.restoreCursor(run.state.savedCursor);
  closeBatch(run, progress);
  return 0;
}

// Stop requests held for as long as it lives.
class HeldStops {
 public:
  explicit HeldStops(HostFileSystem& files) : files_(files) { files_.holdStops(); }
  ~HeldStops() { files_.releaseStops(); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  HostFileSystem& files_;
};

// The one line that says why the station could not be locked.
std::string lockRefusal(const StationLockOutcome& outcome) {
  std::string where =
      outcome.directory.empty() ? "the station directory" : "the directory " + outcome.directory;
  return "the station cannot be locked: " + std::string(kStationLockName) + " in " + where +
         " cannot be opened for writing or locked (" +
         std::string(failureText(failureCodeFor(outcome.why))) +
         "); nothing is touched, the input stays";
}

int runPhases(std::string_view tail, RunContext& run, RunEnding& ending, bool recordsSettled) {
  run.state.savedCursor = run.console.saveCursor();
  run.state.files = fileSetFromTail(tail);
  if (!inputPresent(run)) {
    // A record a killed run left after its input went is of no use to any input.
    removeStaleProgressRecord(run.channels, recordName(run.state.files));
    return endQuietly(run);
  }

  BatchProgress progress;
  if (auto code = attempt([&] { run.channels.closeAll(); })) {
    return endForFailure(*code, run, progress);
  }
  if (!recordsSettled) {
    // A reply, entry or held message a killed run left half-written goes first.
    const std::string held = heldName(run.state.files);
    const std::string_view appendedTo[] = {run.state.files.replyPath, kLogName, held};
    repairTornAppend(run.channels, appendedTo);
    // So does what a killed `--serve` call left under way, as the next call would finish it.
    finishServeRecord(run.channels, run.host);
  }

  std::string configName;
  long long freeMemory = 0;
  if (auto code = attempt([&] {
        configName = stationConfigName(run.channels);
        run.state.config = readStationConfig(run.channels, configName);
        freeMemory = run.host.freeMemory();
        run.console.showBegun(freeMemory);
      })) {
    ending = {code, configName};
    return endForParameterFile(configName, run);
  }

  progress.logFound = ensureLog(run.state.config, run.channels, run.host);

  int status = 0;
  // From here on SIGTERM and SIGHUP wait for the next message boundary, also while a failure
  // is answered.
  HeldStops stops(run.channels.system());
  std::function<bool()> stopAsked = run.host.stopRequested;
  std::uint32_t boundaries = 0;
  if (!stopAsked) {
    // Asking the host costs a system call, so it is asked at every 32nd boundary: a stop
    // still comes within a few milliseconds.
    stopAsked = [&run, &boundaries] {
      return ++boundaries % kStopAskedEvery == 0 && run.channels.system().stopAsked();
    };
  }
  if (auto code = attempt([&] { status = processBatch(run, freeMemory, progress, stopAsked); })) {
    return endForFailure(*code, run, progress);
  }
  return status;
}

}  // namespace

std::string fileSetDirectory(std::string_view tail, HostFileSystem& files) {
  std::string directory;
  [[maybe_unused]] auto failed = attempt([&] {
    FileSet fileSet = fileSetFromTail(tail);
    HostName name;
    raiseOnError(mapDosName(fileSet.replyPath, NameUse::open, name));
    DirectoryNames names;  // before the run: looked at afresh
    directory = files.directoryOf(name, names);
  });
  return directory;
}

bool holdStation(const HostServices& host, std::string& refusal) {
  HostError error = host.files->openStation(host.station);
  if (error == HostError::none) return true;
  refusal = "the station directory " + host.station + " cannot be opened (" +
            std::string(failureText(failureCodeFor(error))) +
            "); nothing is touched, the input stays";
  return false;
}

LockAttempt takeStation(StationLock& station, const HostServices& host, ConsoleDevice& device,
                        std::string& refusal, const std::string& otherDirectory) {
  HostFileSystem& files = *host.files;
  StationLockOutcome outcome =
      station.take(files, std::chrono::milliseconds::zero(), otherDirectory, host.steadyClock);
  if (outcome.attempt == LockAttempt::busy) {
    StatusLine waiting(device);
    waiting.showWaiting();
    outcome = station.take(files, host.stationLockWait, otherDirectory, host.steadyClock);
    waiting.clearWaiting();
  }
  if (outcome.attempt == LockAttempt::impossible) refusal = lockRefusal(outcome);
  return outcome.attempt;
}

int runOnce(std::string_view tail, const HostServices& host, ConsoleDevice& device) {
  device.useClock(host.steadyClock);
  // Runs in one station, or sharing one file set, take turns. When another run still holds a
  // directory after the wait, the batch is left to the next run, as by a run that finds no input.
  // A station that cannot be locked at all is not run unlocked: another run may be in it.
  StationLock station;
  std::string refusal;
  LockAttempt turn = LockAttempt::impossible;
  if (holdStation(host, refusal)) {
    turn = takeStation(station, host, device, refusal, fileSetDirectory(tail, *host.files));
  }
  if (turn == LockAttempt::busy) return 0;
  if (turn == LockAttempt::impossible) {
    StatusLine console(device);
    console.lineOfItsOwn("tarven: " + refusal);
    console.finish();
    return kStationUnlockable;
  }
  return runInStation(tail, host, device);
}

int runInStation(std::string_view tail, const HostServices& host, ConsoleDevice& device,
                 RunEnding* ending, StationSteps* steps) {
  StatusLine console(device);
  // Its files are closed, with the journal, when the run ends.
  RunContext run(host, console, steps != nullptr ? &steps->names : nullptr);
  int status = kUnhandledStatus;
  RunEnding ended;
  try {
    status = runPhases(tail, run, ended, steps != nullptr && steps->recordsSettled);
  } catch (const Failure& failure) {
    status = unhandledFailure(run, failure.code);
  } catch (const std::bad_alloc&) {
    status = unhandledFailure(run, FailureCode::outOfMemory);
  }
  console.finish();
  if (ending != nullptr) *ending = std::move(ended);
  return status;
}

}  // namespace tarven
