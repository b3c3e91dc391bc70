// Reading the log back for the newest failure and for a hand-over that failed.
#include "run/check_log_story.h"

#include <string>

#include "host/process.h"
#include "log/activity_log.h"
#include "log/failure_response.h"
#include "log/serve_entry.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr std::string_view kAnswered = " ** OK **";
constexpr std::size_t kWhenSize = 19;  // "MM-DD-YYYY HH:MM:SS"
constexpr std::string_view kServedReplyName = "REPLY.OUT";

// The newest failure the log tells of.
struct LoggedFailure {
  std::string when;                 // as the operator is told it
  std::optional<FailureCode> code;  // for a run's failure block
  std::string text;                 // what failed, in the log's words
  std::string keptIn;               // the held file the block names, if any
  bool served = false;              // a failed call's entry
};

// What one reading of the log finds.
struct LogStory {
  std::optional<LoggedFailure> failure;       // none once an answered message follows it
  std::optional<ServeEntryReading> handOver;  // the newest failed hand-over
  std::string lastWhen;  // the clock text of the newest message entry read so far
  bool inBlock = false;  // between a failure block's first line and its separator
};

bool isClockText(std::string_view text) {
  static constexpr std::string_view kShape = "99-99-9999 99:99:99";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '9' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// When a failure that carries no clock text of its own happened, as far as the log tells.
std::string whenBefore(const LogStory& story) {
  if (story.lastWhen.empty()) return "in a run that had logged no message";
  return "after the entry of " + story.lastWhen;
}

void readBlockLine(LogStory& story, std::string_view line) {
  if (line == kSeparatorLine) {
    story.inBlock = false;
  } else if (line.starts_with(kTypeOfError)) {
    story.failure->code = codeOfTypeLine(line);
    story.failure->text = std::string(line.substr(kTypeOfError.size()));
  } else if (line.starts_with(kKeptIn)) {
    story.failure->keptIn = std::string(line.substr(kKeptIn.size()));
  }
}

void readLogLine(LogStory& story, std::string_view line) {
  if (story.inBlock) return readBlockLine(story, line);
  if (line == kFailureBlockStart) {
    story.failure = LoggedFailure{whenBefore(story), std::nullopt, "", "", false};
    story.inBlock = true;
  } else if (line == kMemoryAbortEntry) {
    story.failure =
        LoggedFailure{whenBefore(story), FailureCode::outOfMemory, std::string(line), "", false};
  } else if (std::optional<ServeEntryReading> served = readServeEntry(line)) {
    if (served->failure == ServeFailure::handOver) {
      story.handOver = served;
    } else {
      story.failure = LoggedFailure{"at " + served->when, std::nullopt, served->text, "", true};
    }
  } else if (isClockText(line)) {
    story.lastWhen = std::string(line.substr(0, kWhenSize));
    if (line.ends_with(kAnswered)) story.failure.reset();
  }
}

LogStory readLogStory(ChannelTable& channels) {
  LogStory story;
  TextChannel log(channels);
  log.openRead(kLogName);
  std::string line;
  while (!log.atEnd()) {
    try {
      log.readLine(line);
    } catch (const Failure& failure) {
      if (failure.code != FailureCode::outOfStringSpace) throw;
      log.skipLine();  // no line the program writes is this long
      continue;
    }
    readLogLine(story, line);
  }
  return story;
}

// Where the messages the failed run did not answer are now.
std::string unansweredPlace(CheckReport& report, const LoggedFailure& failure,
                            const FileSet& files) {
  if (!failure.keptIn.empty()) {
    return "it kept the messages it did not answer in " + failure.keptIn;
  }
  if (fileExists(report.channels, files.inputPath)) {
    return "the messages not yet answered are still in " + files.inputPath +
           ", which the next run answers";
  }
  return "no message of it waits in " + files.inputPath + " now";
}

void reportFailure(CheckReport& report, const LoggedFailure& failure, const FileSet& files) {
  std::string what = failure.served ? "the newest failure in " + std::string(kLogName) + ", " +
                                          failure.when + ", is a --serve call's: " + failure.text
                                    : "the newest failure in " + std::string(kLogName) + ", " +
                                          failure.when + ", stopped a run";
  if (failure.code) {
    what +=
        " with " + codeText(*failure.code) + " (" + std::string(codeMeaning(*failure.code)) + ")";
  }
  if (!failure.served) what += "; " + unansweredPlace(report, failure, files);
  reportProblem(report, what + ", and no message has been answered since",
                failure.served
                    ? "correct what the entry names; the next call goes on"
                    : "correct the cause (see DIAGNOSTICS in " + std::string(manualName()) +
                          "), then let a run answer what waits");
}

}  // namespace

std::string_view codeMeaning(FailureCode code) {
  switch (code) {
    case FailureCode::illegalFunctionCall: return "a routing line named no board";
    case FailureCode::outOfMemory: return "free memory ran out";
    case FailureCode::outOfStringSpace: return "a line was longer than 32767 bytes";
    case FailureCode::badFileNameOrNumber: return "a file name was empty";
    case FailureCode::fileNotFound: return "a file was not there";
    case FailureCode::badFileMode: return "a file was used in a way it was not opened for";
    case FailureCode::fileAlreadyOpen: return "one file stood under two of the run's names";
    case FailureCode::deviceIoError: return "the device reported an error";
    case FailureCode::diskFull: return "the disk was full";
    case FailureCode::inputPastEnd: return "a message was cut short at the end of the input";
    case FailureCode::badFileName: return "a file name was no DOS name";
    case FailureCode::tooManyFiles: return "too many files were open";
    case FailureCode::deviceUnavailable: return "the device was not there";
    case FailureCode::permissionDenied: return "a file was write-protected or in use";
    case FailureCode::diskNotReady: return "the disk was not ready";
    case FailureCode::diskMediaError: return "the disk reported a media error";
    case FailureCode::pathFileAccessError:
      return "a file or directory could not be reached: no permission, or no file of that kind";
    case FailureCode::pathNotFound: return "a directory was not there";
  }
  return "an unknown failure";
}

void checkLogStory(CheckReport& report, const FileSet& files,
                   const std::optional<FileLook>& reply) {
  if (!fileExists(report.channels, kLogName)) return;
  LogStory story;
  if (failureIn([&] { story = readLogStory(report.channels); })) return;  // told with the log
  if (story.failure) reportFailure(report, *story.failure, files);
  // A served call hands over the station's own REPLY.OUT, never the reply file of a base name.
  bool served = upperCase(files.replyPath) == kServedReplyName;
  if (story.handOver && served && reply && reply->exists && reply->size > 0) {
    reportProblem(report,
                  files.replyPath + " holds " + counted(reply->size, "byte") +
                      " of replies that a failed hand-over left, at " + story.handOver->when +
                      ": " + story.handOver->text,
                  "correct the import path in the board's wrapper (or what the entry names); "
                  "the next tarven --serve call hands them over with its own");
  }
}

}  // namespace tarven
