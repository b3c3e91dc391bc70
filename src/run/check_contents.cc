// Reading the station parameters, the reply text, the reply file's end and the input for the
// station check.
#include "run/check_contents.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/boot_stamp.h"
#include "host/dos_name.h"
#include "host/file_look.h"
#include "host/host_file.h"
#include "host/process.h"
#include "messages/loop_guard.h"
#include "messages/message_scanner.h"
#include "messages/reply_composer.h"
#include "run/progress_record.h"
#include "text/host_failure.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// Reads the station's text files much as a run would and turns what it meets into findings and
// problems on the report. The readings go through failureIn, which hands a raised failure back as
// a code, so a check can describe the failure and return. Counts are kept outside the reading
// lambdas and filled as the reading goes, so what was counted before a failure can still be told.
// The configuration from the parameter file is handed to the message scan, which falls back on a
// default one when there is none.
constexpr std::string_view kToDoLongLine =
    "shorten the line to 32767 bytes at most, or replace the file by a text file";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reports the sign as a finding in either case, then at most one problem: an empty sign is caught
// first, as isPlainCall would refuse it too but with advice that does not fit.
void checkSign(CheckReport& report, std::string_view sign, std::string_view fileName) {
  reportFinding(report, "station sign", sign.empty() ? "(empty)" : sign);
  if (sign.empty()) {
    reportProblem(report,
                  "the station sign is empty: " + std::string(fileName) +
                      " gives no QV_SIGN value among its first three key lines, so replies would "
                      "be signed by nobody and a board files them as from itself",
                  "put a line \"QV_SIGN = \" and the station's call among the first three key "
                  "lines of " +
                      std::string(fileName));
  } else if (!isPlainCall(sign)) {
    reportProblem(report,
                  "the station sign " + quoted(sign) +
                      " is not a plain call (letters and digits, at most one \"-\" and a number "
                      "after it), so boards may not take the replies it signs",
                  "give QV_SIGN in " + std::string(fileName) + " the station's call alone");
  }
}

// A note on the lines of `name` that end otherwise than in CR LF; none when every line does.
void noteLineEnds(CheckReport& report, std::string_view name, const LineEndCount& ends) {
  if (ends.lfAlone == 0 && ends.crAlone == 0) return;
  std::string kinds;
  if (ends.lfAlone > 0) kinds = counted(ends.lfAlone, "line") + " ending in LF alone";
  if (ends.crAlone > 0) {
    // The noun is given once: with both kinds present the text reads like "3 lines ending in LF
    // alone and 2 ending in CR alone".
    kinds +=
        (kinds.empty() ? counted(ends.crAlone, "line") : " and " + std::to_string(ends.crAlone)) +
        " ending in CR alone";
  }
  reportFinding(report, "line ends",
                std::string(name) + " has " + kinds +
                    "; a run reads them as lines, as it does CR LF, and writes CR LF");
}

// The line ends of the whole file `name`, read as a run reads it; nothing when it cannot be
// read (what the run would meet then is reported where the file is read for its contents).
void noteLineEndsOfFile(CheckReport& report, std::string_view name) {
  // Filled after the last line is read, so a failure part way leaves nothing half counted to
  // report.
  LineEndCount ends;
  bool read = !failureIn([&] {
    TextChannel file(report.channels);
    file.openRead(name);
    std::string line;
    while (!file.atEnd()) file.readLine(line);
    ends = file.lineEnds();
  });
  if (read) noteLineEnds(report, name, ends);
}

// The last `count` bytes of the file `dosName` (all of it when it is shorter), read through a
// host file opened for reading only.
std::string fileTail(ChannelTable& channels, std::string_view dosName, std::size_t count) {
  HostFile file;
  raiseOnError(openStationFile(channels, dosName, FileAccess::read, file));
  std::int64_t size = 0;
  raiseOnError(file.size(size));
  // The smaller of the two sizes keeps the read offset from going below zero: a 50-byte file gives
  // a 50-byte tail read from 0, a 1000-byte file with a count of 128 a tail read from 872.
  std::string tail(static_cast<std::size_t>(std::min(size, static_cast<std::int64_t>(count))),
                   '\0');
  std::size_t got = 0;
  raiseOnError(
      file.readAt(size - static_cast<std::int64_t>(tail.size()), tail.data(), tail.size(), got));
  // The file may have become shorter since its size was taken; the padding NULs that were not read
  // over are dropped.
  tail.resize(got);
  return tail;
}

// What one reading of the reply text finds.
struct ReplyTextScan {
  long long lines = 0;         // lines read so far
  bool visible = false;        // a line that is not blank
  long long endLines = 0;      // lines a board takes for the end of a message
  long long firstEndLine = 0;  // the number of the first of them
  LineEndCount ends;           // the line ends other than CR LF
};

// Fills the caller's scan as it goes instead of returning one, so that the lines counted before a
// failure are still there for the message about it.
void scanReplyText(ChannelTable& channels, std::string_view name, ReplyTextScan& scan) {
  TextChannel text(channels);
  text.openRead(name);
  std::string line;
  while (!text.atEnd()) {
    text.readLine(line);
    // Counted after the line is read: when readLine raises a failure, lines + 1 is the number of
    // the line that failed.
    ++scan.lines;
    scan.visible = scan.visible || startsVisible(line);
    if (!isEndLine(line)) continue;
    // The test sees the count before it is raised, so the line number is kept for the first end
    // line and not overwritten by later ones.
    if (scan.endLines++ == 0) scan.firstEndLine = scan.lines;
  }
  scan.ends = text.lineEnds();
}

// How many of the reply text's lines a reply carries, read as the reply composer reads them.
long long carriedLines(ChannelTable& channels, std::string_view name) {
  TextChannel text(channels);
  text.openRead(name);
  if (text.atEnd()) return 0;
  std::string line;
  firstBodyLine(text, line);
  // The line that firstBodyLine left in line is the first one carried, hence the start at 1. If it
  // has read two lines of five, three remain and the result is 4.
  long long carried = 1;
  for (; !text.atEnd(); ++carried) text.readLine(line);
  return carried;
}

void reportEndLines(CheckReport& report, std::string_view name, const ReplyTextScan& scan) {
  // The first line is named by number, the others are only counted: three end lines add "2 more"
  // to the text.
  std::string more =
      scan.endLines > 1 ? " (and " + counted(scan.endLines - 1, "more line") + ")" : "";
  reportProblem(report,
                "line " + std::to_string(scan.firstEndLine) + " of " + std::string(name) + more +
                    " begins with \"/EX\": a board takes it for the end of the message and cuts "
                    "every reply short there",
                "reword the line so that it does not begin with /EX (spaces in front do not help)");
}

// Counts of one scan of the input, and where it is.
struct MessageCount {
  // Set once the input is open; tells an input that could not be opened from one whose scan failed
  // later.
  bool opened = false;
  long long messages = 0;
  long long answered = 0;
  long long ownStation = 0;
  long long automaticReply = 0;
  LineEndCount ends;         // the line ends other than CR LF, as far as the scan read
  long long line = 0;        // the line being read
  // Doubles as the mark of where a failure happened: nonzero while scanMessage is at work.
  long long headerLine = 0;  // the header line of the message being scanned; 0 between messages
  ScannedMessage message;    // the message being scanned, or the last one scanned
};

// Scans the input `name` as a run does, for a station with `config`; `count.message` is the
// message being scanned, its subject empty until its subject line is read whole.
void countMessages(ChannelTable& channels, std::string_view name, const StationConfig& config,
                   MessageCount& count) {
  TextChannel input(channels);
  input.openRead(name);
  count.opened = true;
  std::string line;
  ScanLines lines;
  while (!input.atEnd()) {
    // Taken before the read, so that the number is right even when readLine raises a failure on
    // this line.
    count.line = input.linesBegun() + 1;
    input.readLine(line);
    // Copied out at each stage, because the channel is gone once a failure leaves this function
    // and the report still wants the line ends seen so far.
    count.ends = input.lineEnds();
    count.headerLine = count.line;
    // Without this, a failure before the new subject is read would be reported under the subject
    // of the message before.
    count.message.subject.clear();
    bool isMessage = scanMessage(line, input, count.message, lines);
    // Reached when scanMessage returns, whether or not it found a message. A failure skips it and
    // leaves headerLine set, which scanStopPlace reads as "inside a message".
    count.headerLine = 0;
    count.ends = input.lineEnds();
    if (!isMessage) continue;
    ++count.messages;
    // Each message raises one of the three counts by the guard's verdict; the two refusals are
    // kept apart here and added up in countText.
    switch (guardMessage(count.message, config)) {
      case GuardVerdict::answer: ++count.answered; break;
      case GuardVerdict::ownStation: ++count.ownStation; break;
      case GuardVerdict::automaticReply: ++count.automaticReply; break;
    }
  }
  count.ends = input.lineEnds();
}

std::string countText(std::string_view name, const MessageCount& count, bool stopped) {
  return std::to_string(count.messages) + " in " + std::string(name) +
         (stopped ? " before the scan stops" : "") + "; " + std::to_string(count.answered) +
         " would be answered; " + std::to_string(count.ownStation + count.automaticReply) +
         " left unanswered by the loop guard (" + std::to_string(count.ownStation) +
         " own station, " + std::to_string(count.automaticReply) + " automatic reply)";
}

// What to do about a failure code the scan of the input raises.
std::string scanToDo(FailureCode code) {
  switch (code) {
    case FailureCode::outOfStringSpace: return std::string(kToDoLongLine);
    case FailureCode::inputPastEnd:
      return "complete or remove the message cut short after its header or subject line";
    case FailureCode::illegalFunctionCall:
      return "correct the routing line whose \"@\" names no board, or remove that message";
    default: return "see DIAGNOSTICS in " + std::string(manualName());
  }
}

// Where the scan stops: the message by its header line and subject, or the line between
// messages.
std::string scanStopPlace(const MessageCount& count, std::string_view subject) {
  // A failure between messages has no header line to name, so the line being read stands in for
  // it.
  if (count.headerLine == 0) return "at line " + std::to_string(count.line);
  return "in the message at line " + std::to_string(count.headerLine) + " (" +
         (subject.empty() ? std::string("no subject read") : "subject " + quoted(subject)) + ")";
}

void reportScanStop(CheckReport& report, std::string_view name, const MessageCount& count,
                    std::string_view subject, FailureCode code) {
  // The message being scanned is not among those counted, since messages is raised after
  // scanMessage returns: a failure in the third message is reported as stopping after two.
  reportProblem(report,
                "the scan of " + std::string(name) + " stops after " +
                    counted(count.messages, "message") + " (" + codeText(code) + "), " +
                    scanStopPlace(count, subject) +
                    ": a run would handle those, log the failure and keep the rest, unanswered, "
                    "in the held file",
                scanToDo(code));
}

}  // namespace

// Splits at the first dash. "AB1-12" passes as "AB1" and "12"; "AB1-" fails on its empty number,
// "-7" on its empty call, and "AB1-2-3" because "2-3" is not all digits.
bool isPlainCall(std::string_view sign) {
  std::size_t dash = sign.find('-');
  // Without a dash, find gives npos and substr takes the whole sign.
  std::string_view call = sign.substr(0, dash);
  if (call.empty() || !std::all_of(call.begin(), call.end(), isLetterOrDigit)) return false;
  if (dash == std::string_view::npos) return true;
  std::string_view number = sign.substr(dash + 1);
  return !number.empty() && std::all_of(number.begin(), number.end(), isDigit);
}

// Gives nothing when the file is missing or cannot be read. A file whose sign is empty or not
// plain still gives its configuration, so the message scan can go on with it.
std::optional<StationConfig> checkStationConfig(CheckReport& report) {
  std::string name = stationConfigName(report.channels);
  bool present = fileExists(report.channels, name);
  reportFinding(report, "parameter file",
                name + (name == "PARMS.QV" ? "" : " (PARMS.QV does not exist)") +
                    (present ? ", exists" : ", does not exist"));
  if (!present) {
    reportProblem(report,
                  "no parameter file: neither PARMS.QV nor REPLY.CFG is in the current "
                  "directory, so a run would end with \"Can't find " +
                      name + "\" and answer nothing",
                  "put PARMS.QV with a line \"QV_SIGN = \" and the station's call in the "
                  "directory where tarven runs");
    return std::nullopt;
  }
  StationConfig config;
  if (auto code = failureIn([&] { config = readStationConfig(report.channels, name); })) {
    reportProblem(report,
                  name + " cannot be read (" + codeText(*code) +
                      "), so a run would end with \"Can't find " + name + "\" and answer nothing",
                  "make it a readable text file");
    return std::nullopt;
  }
  checkSign(report, config.sign, name);
  // Opens the file a second time and reads it to its end, apart from the reading that made the
  // configuration.
  noteLineEndsOfFile(report, name);
  return config;
}

// The findings on content come after both readings have succeeded; a missing or unreadable file is
// reported as one problem and ends the check.
void checkReplyText(CheckReport& report, std::string_view name, const FileLook& look) {
  if (!look.exists) {
    reportFinding(report, "reply text", "none");
    reportProblem(report,
                  std::string(name) +
                      " does not exist: a run would create it empty, and every reply would have "
                      "an empty body",
                  "write the reply text into " + std::string(name));
    return;
  }
  ReplyTextScan scan;
  long long carried = 0;
  if (auto code = failureIn([&] {
        scanReplyText(report.channels, name, scan);
        // Needs a reading of its own, because the scan counts the file's lines from the first,
        // while this one starts where the composer takes the body to begin.
        carried = carriedLines(report.channels, name);
      })) {
    reportProblem(
        report,
        std::string(name) + " cannot be read at line " + std::to_string(scan.lines + 1) + " (" +
            codeText(*code) + "): every reply would fail",
        *code == FailureCode::outOfStringSpace ? kToDoLongLine : "make it a readable text file");
    return;
  }
  reportFinding(
      report, "reply text",
      counted(scan.lines, "line") + "; a reply carries " + std::to_string(carried) + " of them");
  noteLineEnds(report, name, scan.ends);
  // An empty file and one of blank lines leave visible false alike; the line count picks the
  // wording.
  if (!scan.visible) {
    reportProblem(report,
                  std::string(name) + (scan.lines == 0 ? " is empty" : " holds only blank lines") +
                      ": every reply would have an empty body",
                  "write the reply text into " + std::string(name));
  }
  if (scan.endLines > 0) reportEndLines(report, name, scan);
}

// Looks for the end-of-file mark where an append would, in the last kAppendTailScan bytes, and
// tells where the next reply will go.
void checkReplyEnd(CheckReport& report, std::string_view name, const FileLook& look) {
  if (!look.exists) {
    reportFinding(report, "reply file size", "no reply file yet");
    return;
  }
  std::string tail;
  if (auto code = failureIn([&] { tail = fileTail(report.channels, name, kAppendTailScan); })) {
    reportFinding(report, "reply file size", counted(look.size, "byte"));
    reportProblem(report,
                  std::string(name) + " cannot be read (" + codeText(*code) +
                      "): a run would fail at the first reply",
                  "let the user who runs tarven read and write it");
    return;
  }
  // The search runs from the front of the tail, so with several marks there the earliest one
  // counts.
  std::size_t mark = tail.find(kEndOfFileMark);
  std::string size = counted(look.size, "byte");
  if (mark == std::string::npos) {
    reportFinding(report, "reply file size",
                  size + "; no end-of-file mark (0x1A) in its last 128 bytes");
    return;
  }
  // The bytes from the mark to the end are taken off the size: for 1000 bytes, a tail of 128 and
  // the mark at index 100, that is 1000 - 28 = 972.
  long long offset = look.size - static_cast<long long>(tail.size() - mark);
  reportFinding(report, "reply file size",
                size + "; an end-of-file mark (0x1A) at offset " + std::to_string(offset) +
                    ", in its last 128 bytes: the next reply is written from there");
}

// Returns a tally whenever the input could be opened. After a scan that stopped early, its counts
// cover the messages before the stop, while its size is that of the whole file.
std::optional<InputTally> checkMessages(CheckReport& report, std::string_view name,
                                        const FileLook& look,
                                        const std::optional<StationConfig>& config) {
  if (!look.exists) {
    reportFinding(report, "messages", "no input file, so a run now would end quietly");
    return std::nullopt;
  }
  MessageCount count;
  std::optional<FailureCode> code = failureIn(
      [&] { countMessages(report.channels, name, config.value_or(StationConfig{}), count); });
  // Failing to open the input and failing in its midst differ for a run: the first answers
  // nothing, the second still handles the messages before the stop.
  if (code && !count.opened) {
    reportProblem(report,
                  std::string(name) + " cannot be read (" + codeText(*code) +
                      "): a run would end quietly and answer nothing",
                  "let the user who runs tarven read it");
    return std::nullopt;
  }
  // The default configuration used in this case carries no sign from a file, so the finding says
  // what the loop guard's counts rest on.
  std::string noSign =
      config ? "" : "; counted without a station sign, for want of a parameter file";
  reportFinding(report, "messages", countText(name, count, code.has_value()) + noSign);
  noteLineEnds(report, name, count.ends);
  if (code) reportScanStop(report, name, count, count.message.subject, *code);
  return InputTally{look.size, count.messages, count.answered};
}

namespace {

// The messages in a held file: its header lines outside messages, read as the scanner reads
// them but without failing on what made the run fail (a line over the text limit is passed
// over, a message without its end counts); only those that start before `before`, if given.
long long countHeldMessages(ChannelTable& channels, std::string_view name,
                            std::int64_t before = std::numeric_limits<std::int64_t>::max()) {
  TextChannel held(channels);
  held.openRead(name);
  long long messages = 0;
  bool inMessage = false;
  std::string line;
  // The position is tested before each line is read, so a header line starting at before or later
  // is left out, and a message that began earlier still counts.
  while (!held.atEnd() && held.position() < before) {
    try {
      held.readLine(line);
    } catch (const Failure& failure) {
      if (failure.code != FailureCode::outOfStringSpace) throw;
      held.skipLine();
      // inMessage keeps its value: an overlong line within a message does not end it, and one
      // outside starts none.
      continue;
    }
    if (inMessage) {
      // Header lines are not looked for inside a message, so one quoted in a body does not count
      // twice.
      inMessage = !isEndLine(line);
    } else if (isHeaderLine(line)) {
      ++messages;
      inMessage = true;
    }
  }
  return messages;
}

}  // namespace

// Repeats the tests that decide whether a recorded point can be gone on from, and puts the outcome
// in words. Nothing is reported when readProgressRecord gives no record.
void checkProgressRecord(CheckReport& report, std::string_view name, std::string_view inputName) {
  std::optional<RecordReading> record = readProgressRecord(report.channels, name);
  if (!record) return;
  const std::int64_t offset = record->point.offset;
  bool same = false;
  RecordedInput input;
  long long messages = 0;
  std::optional<FailureCode> code = failureIn([&] {
    TextChannel channel(report.channels);
    channel.openRead(inputName);
    // Asked for before skipTo, so that the bytes passed on the way to the offset are in the
    // checksum compared below.
    channel.keepChecksum();
    input = {channel.identity(), channel.fileSize()};
    // The cheap tests come first and spare the reading when they fail. An input that has grown
    // since still matches, because the checksum covers the part before the offset; one that has
    // shrunk below the recorded size does not.
    same = record->input.identity == input.identity && input.size >= record->input.size &&
           channel.skipTo(offset) && channel.checksum() == record->point.checksum;
    channel.close();
    // Opens the input afresh and counts from its start up to the offset, for the report's wording
    // alone.
    if (same) messages = countHeldMessages(report.channels, inputName, offset);
  });
  std::string text = std::string(name) + ", an interrupted run last recorded byte " +
                     std::to_string(offset) + " of " + std::string(inputName);
  // A failure counts as no match, even one raised in the counting after same was set.
  if (code || !same) {
    // The recorded bytes match here, but recordApplies also weighs the record against the host's
    // boot stamp; when it declines, the recorded point is not used.
    text += ", but that is not the input there now: the next run answers " +
            std::string(inputName) + " from its start";
  } else if (!recordApplies(*record, input, readBootStamp())) {
    text += " (" + counted(messages, "message") +
            ") before the host was last started: the next run answers it from its start";
  } else {
    text += ", after " + counted(messages, "message") +
            ": the next run goes on from there, past the messages it finds answered after it";
  }
  reportFinding(report, "progress record", text);
}

// Stays silent when the name cannot be mapped, the look fails or the file is absent. A held file
// that exists is a problem even when no message is counted in it.
void checkHeldFile(CheckReport& report, std::string_view name, std::string_view inputName) {
  FileLook look;
  HostName hostName;
  if (mapDosName(name, NameUse::open, hostName) != HostError::none ||
      report.channels.system().look(hostName, look) != HostError::none || !look.exists) {
    return;
  }
  long long messages = 0;
  std::optional<FailureCode> code =
      failureIn([&] { messages = countHeldMessages(report.channels, name); });
  // After a failed reading the count is left out of the text, because messages is still 0 then and
  // would read as an empty file.
  std::string holds = code ? "cannot be read (" + codeText(*code) + "), and holds"
                           : "holds " + std::to_string(messages);
  reportProblem(report,
                std::string(name) + " " + holds + " unanswered " +
                    (messages == 1 && !code ? "message" : "messages") + " from an earlier run",
                "fix the cause shown in the log, then hand them to a run (rename the file to " +
                    std::string(inputName) + ")");
}

}  // namespace tarven
