// The intake of a served message into the input file, and its record in the serve journal.
#include "run/message_intake.h"

#include <cstdint>

#include "host/dos_name.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::string_view kKind = "TARVEN INTAKE";
constexpr std::string_view kAppending = kPhaseUnderWay;
constexpr std::string_view kAppended = kPhaseDone;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

struct IntakeRecord {
  std::string_view phase;
  std::string messagePath;
  FileIdentity message;
  std::int64_t messageSize = 0;
  FileIdentity input;
  std::int64_t start = 0;         // where the append begins
  std::int64_t originalSize = 0;  // the input's size before it
  std::string displaced;          // the input's bytes from `start` to `originalSize`
};

std::vector<std::string> linesOf(const IntakeRecord& record) {
  return {std::string(kKind),
          std::string(record.phase),
          record.messagePath,
          identityText(record.message),
          std::to_string(record.messageSize),
          identityText(record.input),
          std::to_string(record.start),
          std::to_string(record.originalSize),
          hexText(record.displaced)};
}

bool parseRecord(const std::vector<std::string>& lines, IntakeRecord& record) {
  if (lines.size() != 9 || lines[0] != kKind) return false;
  if (!parsePhase(lines[1], record.phase)) return false;
  record.messagePath = lines[2];
  return !record.messagePath.empty() && parseIdentity(lines[3], record.message) &&
         parseCount(lines[4], record.messageSize) && parseIdentity(lines[5], record.input) &&
         parseCount(lines[6], record.start) && parseCount(lines[7], record.originalSize) &&
         parseHex(lines[8], record.displaced) && record.start <= record.originalSize &&
         record.originalSize - record.start == static_cast<std::int64_t>(record.displaced.size());
}

bool isLineEnd(char byte) { return byte == '\n' || byte == '\r'; }

// Opens the input by its DOS name; `created` tells whether opening made it, `path` its host path.
HostError openInput(ChannelTable& channels, std::string_view inputName, FileAccess access,
                    HostFile& input, std::string& path, bool& created) {
  const HostName* name = nullptr;
  if (HostError error = channels.mapName(inputName, name); error != HostError::none) return error;
  return input.open(channels.system(), *name, access, channels.directoryNames(), path, created);
}

// Puts the input back as it was before the append the record describes.
HostError putBack(HostFile& input, const IntakeRecord& record) {
  std::size_t written = 0;
  if (!record.displaced.empty()) {
    if (HostError error = input.writeAt(record.start, record.displaced, written);
        error != HostError::none) {
      return error;
    }
  }
  return input.truncate(record.originalSize);
}

// Undoes the append of a killed intake: only in the input file the record was written for,
// and only when that file still reaches the append's start.
HostError undoAppend(ChannelTable& channels, std::string_view inputName,
                     const IntakeRecord& record) {
  if (!fileExists(channels, inputName)) return HostError::none;
  HostFile input;
  std::string path;
  bool created = false;
  if (HostError error = openInput(channels, inputName, FileAccess::readWrite, input, path, created);
      error != HostError::none) {
    return error;
  }
  FileIdentity identity;
  std::int64_t size = 0;
  if (HostError error = input.identity(identity); error != HostError::none) return error;
  if (HostError error = input.size(size); error != HostError::none) return error;
  if (identity != record.input || size < record.start) return HostError::none;
  return putBack(input, record);
}

// Deletes the message file of an intake that reached the input, when it is still the file the
// record was written for.
HostError removeMessage(ChannelTable& channels, const IntakeRecord& record, bool& removed) {
  FileIdentity identity;
  if (!channels.system().identityOfPath(record.messagePath, identity) ||
      identity != record.message) {
    return HostError::none;  // gone, or another file has its name now
  }
  HostFile message;
  std::int64_t size = 0;
  if (message.openPath(channels.system(), record.messagePath.c_str(), FileAccess::read, false) !=
          HostError::none ||
      message.size(size) != HostError::none || size != record.messageSize) {
    return HostError::none;
  }
  message.close();
  if (HostError error = channels.system().remove(record.messagePath); error != HostError::none) {
    return error;
  }
  removed = true;
  return HostError::none;
}

// Where an append to `input` of `size` bytes begins, and the bytes it writes over, as
// `record.start` and `record.displaced`; `lead` is a line end when the byte before the start
// is none.
HostError findAppendStart(HostFile& input, std::int64_t size, IntakeRecord& record,
                          std::string_view& lead) {
  // The 128-byte tail, and the byte before it.
  std::int64_t from = size > static_cast<std::int64_t>(kAppendTailScan) + 1
                          ? size - static_cast<std::int64_t>(kAppendTailScan) - 1
                          : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  if (HostError error = input.readAt(from, tail.data(), tail.size(), got);
      error != HostError::none) {
    return error;
  }
  if (got != tail.size()) return HostError::deviceError;  // shorter than it says
  std::size_t tailStart = size - from > static_cast<std::int64_t>(kAppendTailScan) ? 1 : 0;
  std::size_t mark = tail.find(kEndOfFileMark, tailStart);
  std::size_t start = mark == std::string::npos ? tail.size() : mark;
  record.start = from + static_cast<std::int64_t>(start);
  record.displaced = tail.substr(start);
  lead = start > 0 && !isLineEnd(tail[start - 1]) ? kLineEnd : std::string_view();
  return HostError::none;
}

// Streams the message after `lead` into the input from the record's start, through `chunk`;
// `end` is where the append ended. Takes no memory, so that only a host error stops it.
HostError streamMessage(HostFile& message, HostFile& input, const IntakeRecord& record,
                        std::string_view lead, std::string& chunk, std::int64_t& end) {
  end = record.start;
  std::size_t written = 0;
  if (!lead.empty()) {
    if (HostError error = input.writeAt(end, lead, written); error != HostError::none) {
      return error;
    }
    end += static_cast<std::int64_t>(lead.size());
  }
  char last = '\n';
  for (;;) {
    std::size_t got = 0;
    if (HostError error = message.read(chunk.data(), chunk.size(), got); error != HostError::none) {
      return error;
    }
    if (got == 0) break;
    last = chunk[got - 1];
    if (HostError error = input.writeAt(end, std::string_view(chunk.data(), got), written);
        error != HostError::none) {
      return error;
    }
    end += static_cast<std::int64_t>(got);
  }
  if (!isLineEnd(last)) {
    if (HostError error = input.writeAt(end, kLineEnd, written); error != HostError::none) {
      return error;
    }
    end += static_cast<std::int64_t>(kLineEnd.size());
  }
  return end < record.originalSize ? input.truncate(end) : HostError::none;
}

}  // namespace

bool isIntakeRecord(const std::vector<std::string>& lines) {
  return !lines.empty() && lines[0] == kKind;
}

std::string describeIntake(const std::vector<std::string>& lines) {
  IntakeRecord record;
  if (!parseRecord(lines, record)) return "";
  if (record.phase == kAppending) {
    return "the intake of " + record.messagePath +
           " that a killed call left part way: whoever takes the station next (a call or a run) "
           "takes its bytes out of the input file again, and the board's next call with that "
           "file takes it in once";
  }
  return "the intake of " + record.messagePath +
         " that a killed call left after the message reached the input file: whoever takes the "
         "station next (a call or a run) deletes that file, when it is still the one taken in";
}

HostError finishIntake(ChannelTable& channels, const std::vector<std::string>& lines,
                       std::string_view inputName, bool& removed, FileIdentity& message) {
  removed = false;
  IntakeRecord record;
  if (!parseRecord(lines, record)) return HostError::none;
  if (record.phase == kAppending) return undoAppend(channels, inputName, record);
  message = record.message;
  return removeMessage(channels, record, removed);
}

void takeMessageIn(ChannelTable& channels, ServeJournal& journal, HostFile& message,
                   const std::string& messagePath, const FileIdentity& identity,
                   std::string_view inputName) {
  IntakeRecord record{kAppending, messagePath, identity, 0, {}, 0, 0, {}};
  raiseOnError(message.size(record.messageSize));
  if (record.messageSize > 0) {
    HostFile input;
    std::string inputPath;
    bool created = false;
    raiseOnError(
        openInput(channels, inputName, FileAccess::readWrite, input, inputPath, created));
    raiseOnError(input.identity(record.input));
    raiseOnError(input.size(record.originalSize));
    std::string_view lead;
    raiseOnError(findAppendStart(input, record.originalSize, record, lead));
    std::string chunk(kChunk, '\0');
    std::vector<std::string> done = linesOf(record);
    done[1] = kAppended;
    raiseOnError(journal.write(linesOf(record)));
    std::int64_t end = 0;
    if (HostError error = streamMessage(message, input, record, lead, chunk, end);
        error != HostError::none) {
      // Taken back at once; when that fails too, the record stays for whoever comes next.
      if (putBack(input, record) == HostError::none) (void)journal.remove();
      raiseOnError(error);
    }
    raiseOnError(created ? channels.system().syncPath(inputPath) : input.sync());
    raiseOnError(journal.write(done));
  }
  message.close();
  raiseOnError(channels.system().remove(messagePath));
  raiseOnError(journal.remove());
}

}  // namespace tarven
