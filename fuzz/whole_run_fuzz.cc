// Fuzz target: a whole run in a fresh directory, checked against what a run may leave behind.
//
// Input: one flags byte, then up to five parts separated by "~~~~": the input file, the station
// parameter file, the reply text file, an existing reply file and an existing activity log.
//   bit 0: the parameter file exists;  bit 1: it is named REPLY.CFG instead of PARMS.QV;
//   bit 2: REPLY.TXT exists;  bit 3: REPLY.OUT exists;  bit 4: TARVEN.LOG exists;
//   bit 5: there is no input file;  bit 6: the input file is named REPLY (no extension).
// The run gets an empty command tail, a fixed clock, plenty of free memory and a console that
// is a plain file. Checked afterwards: exit status 0 or 255; the quiet end and the
// parameter-file response change no file; otherwise the reply file is its old contents plus
// complete replies (see append_model.h for a 0x1A tail), the log its old contents (or a new
// header, for a log missing, empty or torn) plus entries and at most one failure block, one "OK" entry per reply, a "NOT
// ANSWERED" entry only for the station's own call or an automatic reply's subject (and an "OK"
// entry for neither), a header-only log removed, and the input deleted exactly when the run ended
// through the termination sequence; no other file appears, no descriptor is left open, and the
// console gets no control byte.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "append_model.h"
#include "fuzz_support.h"
#include "host/clock.h"
#include "host/console_device.h"
#include "host/host_file.h"
#include "host/host_services.h"
#include "reference_reader.h"
#include "reference_station.h"
#include "run/run_sequence.h"
#include "run_outputs.h"
#include "text/program_title.h"

namespace {

// Whether `log` is as many bytes of `header` as it holds, a digit standing for any digit.
bool startOfHeader(std::string_view log, std::string_view header) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (digit(header[i]) ? !digit(log[i]) : log[i] != header[i]) return false;
  }
  return true;
}

using tarven::fuzzing::endsWith;
using tarven::fuzzing::finding;
using tarven::fuzzing::joinLines;
using tarven::fuzzing::kCrLf;
using tarven::fuzzing::kSeparator;
using tarven::fuzzing::kStamp;
using tarven::fuzzing::logUnit;
using tarven::fuzzing::replySender;
using tarven::fuzzing::shown;

constexpr std::string_view kPartSeparator = "~~~~";
constexpr std::string_view kLogName = "TARVEN.LOG";
constexpr std::string_view kReplyName = "REPLY.OUT";
constexpr std::string_view kTextName = "REPLY.TXT";
// Where a failure keeps the messages it left unanswered: the input's base name with ".HLD".
constexpr std::string_view kHeldName = "REPLY.HLD";
constexpr std::string_view kHeldLine = "Unanswered messages kept in REPLY.HLD";
constexpr std::size_t kDropBelow = 60;
struct Batch {
  std::string inputName;
  std::string paramName;
  std::map<std::string, std::string> files;  // what the directory holds before the run
  bool hasInput = false;
  bool hasParams = false;
  std::string params;
  std::optional<std::string> text;
  std::optional<std::string> oldReply;
  std::optional<std::string> oldLog;
};

Batch decode(const std::string& data) {
  Batch batch;
  auto flags = static_cast<unsigned char>(data.empty() ? 0 : data[0]);
  std::vector<std::string> parts;
  std::string_view rest = data.empty() ? std::string_view() : std::string_view(data).substr(1);
  for (;;) {
    std::size_t cut = rest.find(kPartSeparator);
    parts.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + kPartSeparator.size());
  }
  parts.resize(5);
  batch.inputName = (flags & 0x40) != 0 ? "REPLY" : "REPLY.IN";
  batch.paramName = (flags & 0x02) != 0 ? "REPLY.CFG" : "PARMS.QV";
  batch.hasInput = (flags & 0x20) == 0;
  batch.hasParams = (flags & 0x01) != 0;
  batch.params = parts[1];
  if ((flags & 0x04) != 0) batch.text = parts[2];
  if ((flags & 0x08) != 0) batch.oldReply = parts[3];
  if ((flags & 0x10) != 0) batch.oldLog = parts[4];
  if (batch.hasInput) batch.files[batch.inputName] = parts[0];
  if (batch.hasParams) batch.files[batch.paramName] = batch.params;
  if (batch.text) batch.files[std::string(kTextName)] = *batch.text;
  if (batch.oldReply) batch.files[std::string(kReplyName)] = *batch.oldReply;
  if (batch.oldLog) batch.files[std::string(kLogName)] = *batch.oldLog;
  return batch;
}

std::string listing(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += "\n  " + name + " = " + shown(bytes, 1200);
  return text;
}

struct Outcome {
  int status = 0;
  std::map<std::string, std::string> files;  // what the directory holds after the run
  std::string console;
};

[[noreturn]] void broken(const std::string& what, const Batch& batch, const Outcome& outcome) {
  finding("whole run: " + what + "\nexit status " + std::to_string(outcome.status) +
          "\nbefore:" + listing(batch.files) + "\nafter:" + listing(outcome.files) +
          "\nconsole: " + shown(outcome.console, 2000));
}

std::optional<std::string> fileAfter(const Outcome& outcome, std::string_view name) {
  auto found = outcome.files.find(std::string(name));
  if (found == outcome.files.end()) return std::nullopt;
  return found->second;
}

void checkConsole(const Batch& batch, const Outcome& outcome) {
  for (char c : outcome.console) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F)
      broken("a control byte on the console", batch, outcome);
  }
}

// The run ended quietly or through the parameter-file response: nothing changed.
void checkUntouched(const Batch& batch, const Outcome& outcome, std::string_view console) {
  if (outcome.status != 0) broken("exit status should be 0", batch, outcome);
  if (outcome.files != batch.files) broken("files changed", batch, outcome);
  if (outcome.console != console) broken("console should read " + shown(console), batch, outcome);
}

void checkProcessed(const Batch& batch, const Outcome& outcome, const std::string& sign) {
  bool inputLeft = fileAfter(outcome, batch.inputName).has_value();
  if (outcome.status == 255) {
    if (fileAfter(outcome, batch.inputName) != batch.files.at(batch.inputName)) {
      broken("exit 255 but the input is not as it was", batch, outcome);
    }
  } else if (inputLeft) {
    broken("the run ended with 0 through the termination sequence but the input is still there",
           batch, outcome);
  }
  if (fileAfter(outcome, batch.paramName) != batch.params) {
    broken("the parameter file changed", batch, outcome);
  }
  std::optional<std::string> held = fileAfter(outcome, kHeldName);
  const std::string& input = batch.files.at(batch.inputName);
  if (held && (inputLeft || held->empty() || !endsWith(input, *held))) {
    broken("the held file is not the end of a deleted input", batch, outcome);
  }
  std::optional<std::string> textAfter = fileAfter(outcome, kTextName);
  if (batch.text ? textAfter != batch.text : textAfter.value_or("") != "") {
    broken("the reply text file changed", batch, outcome);
  }

  std::optional<std::string> tail = tarven::fuzzing::replyTail(batch.text.value_or(""));
  std::vector<std::string> senders;
  auto acceptReply = [&](std::string_view unit) {
    return tail && replySender(unit, sign, *tail).has_value();
  };
  std::vector<std::string> replies;
  if (!tarven::fuzzing::explainAppends(
          batch.oldReply.value_or(""), fileAfter(outcome, kReplyName).value_or(""),
          std::string(kCrLf) + std::string(tarven::kIdentificationLine) + "\r\n\r\n/EX\r\n",
          acceptReply, replies)) {
    broken("the reply file is not its old contents followed by complete replies", batch, outcome);
  }
  for (const std::string& reply : replies) senders.push_back(*replySender(reply, sign, *tail));

  // A missing log is made with its header, and so is an empty one (a log left at 0 bytes) and
  // a torn one (it begins with a NUL byte, or it is the start of a header, a digit of its date
  // or time any digit), which is emptied first.
  std::string logBefore = batch.oldLog.value_or("");
  const std::string header =
      joinLines({"SP " + sign + " < " + sign, "TARVEN log >" + std::string(kStamp), ""});
  if (logBefore.empty() || logBefore[0] == '\0' ||
      (logBefore.size() < header.size() && startOfHeader(logBefore, header))) {
    logBefore = header;
  }
  std::optional<std::string> logAfter = fileAfter(outcome, kLogName);
  std::vector<std::string> units;
  if (!logAfter) {
    if (!replies.empty()) broken("replies were written but the log is gone", batch, outcome);
    if (logBefore.size() >= kDropBelow) broken("a log of 60 bytes or more is gone", batch, outcome);
  } else {
    if (!tarven::fuzzing::explainAppends(
            logBefore, *logAfter, std::string(kCrLf) + std::string(kSeparator) + std::string(kCrLf),
            [](std::string_view unit) { return logUnit(unit).has_value(); }, units)) {
      broken("the log is not its old contents followed by entries and blocks", batch, outcome);
    }
    if (outcome.status == 0 && logAfter->size() < kDropBelow) {
      broken("a log below 60 bytes was left behind", batch, outcome);
    }
  }

  std::vector<std::string> entrySenders;
  std::string lastEntry;
  bool block = false;
  for (const std::string& unit : units) {
    if (block) broken("a log unit after the failure block", batch, outcome);
    tarven::fuzzing::LogUnit recognised = *logUnit(unit);
    if (recognised.failureBlock) {
      block = true;
      std::string expected = "\r\n" + lastEntry + "\r\n" +
                             (held ? std::string(kHeldLine) + "\r\n" : std::string()) +
                             std::string(kSeparator) + "\r\n";
      if (!endsWith(unit, expected)) {
        broken("the failure block does not repeat the last entry " + shown(lastEntry), batch,
               outcome);
      }
      std::string told = "Type of error > " + recognised.failureText +
                         "Check your log & message number >  for problems > \n";
      if (outcome.console.find(told) == std::string::npos) {
        broken("the console does not name the logged failure", batch, outcome);
      }
    } else {
      if (!tarven::fuzzing::statusFitsGuard(recognised, sign)) {
        broken("the entry's status does not fit its sender and subject", batch, outcome);
      }
      if (recognised.status == "OK") entrySenders.push_back(recognised.sender);
      lastEntry = unit.substr(0, unit.size() - kSeparator.size() - 4) + std::string(40, ' ');
    }
  }
  if (entrySenders != senders) broken("log entries do not match the replies", batch, outcome);
  if (held && !block) broken("messages were held without a failure block", batch, outcome);
  if (!block && outcome.console.find("Execution ERROR") != std::string::npos &&
      outcome.console.find("out of STRING SPACE") == std::string::npos) {
    broken("the console reports a failure the log does not hold", batch, outcome);
  }
}

void check(const Batch& batch, const Outcome& outcome) {
  if (outcome.status != 0 && outcome.status != 255)
    broken("exit status not 0 or 255", batch, outcome);
  checkConsole(batch, outcome);
  for (const auto& [name, bytes] : outcome.files) {
    if (name != batch.inputName && name != batch.paramName && name != kTextName &&
        name != kReplyName && name != kLogName && name != kHeldName) {
      broken("an unexpected file " + name, batch, outcome);
    }
  }
  if (!batch.hasInput) return checkUntouched(batch, outcome, "");
  std::optional<tarven::fuzzing::ReferenceStation> station;
  if (batch.hasParams) {
    try {
      station = tarven::fuzzing::referenceStation(batch.params);
    } catch (const tarven::fuzzing::ReferenceFailure&) {
    }
  }
  std::string used = batch.hasParams ? batch.paramName : "REPLY.CFG";
  if (!station) {
    return checkUntouched(batch, outcome,
                          "*** TARVEN ERROR *** Can't find " + used + " Program aborting\n\n");
  }
  checkProcessed(batch, outcome, station->sign);
}

int consoleFile() {
  static int fd = [] {
    int made = memfd_create("tarven-console", 0);
    if (made < 0) finding("whole run: memfd_create failed");
    return made;
  }();
  return fd;
}

std::string consoleText() {
  std::string text;
  char chunk[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(consoleFile(), chunk, sizeof chunk, at);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Batch batch = decode(tarven::fuzzing::bytesOf(data, size));

  if (ftruncate(consoleFile(), 0) != 0 || lseek(consoleFile(), 0, SEEK_SET) != 0) {
    finding("whole run: cannot reset the console file");
  }
  static tarven::ConsoleDevice console(consoleFile());

  Outcome outcome;
  {
    tarven::fuzzing::ScratchRun scratch;
    for (const auto& [name, bytes] : batch.files) tarven::fuzzing::writeBytes(name, bytes);
    int descriptors = tarven::fuzzing::openDescriptorCount();
    {
      // The host's file system holds the station while it lives; once it is gone, every
      // descriptor the run opened must be closed.
      tarven::HostServices host;
      host.now = [] { return tarven::fuzzing::kFixedClock; };
      host.freeMemory = [] { return 512LL * 1024 * 1024; };
      outcome.status = tarven::runOnce("", host, console);
    }
    outcome.files = tarven::fuzzing::directoryContents();
    outcome.console = consoleText();
    // The station's lock file, which a run makes empty and leaves, is no file of the batch.
    if (auto lock = outcome.files.find(tarven::kStationLockName); lock != outcome.files.end()) {
      if (!lock->second.empty()) broken("the lock file holds bytes", batch, outcome);
      outcome.files.erase(lock);
    }
    if (tarven::fuzzing::openDescriptorCount() != descriptors) {
      broken("a file descriptor was left open", batch, outcome);
    }
  }
  check(batch, outcome);
  return 0;
}
