// The intake of a served message into the input file, and its record in the serve journal.
#include "run/message_intake.h"

#include <cstdint>
#include <memory>
#include <span>

#include "host/dos_name.h"
#include "recovery/record_format.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

struct IntakeRecord {
  std::string messagePath;
  FileIdentity message;
  std::int64_t messageSize = 0;
  FileIdentity input;
  std::int64_t start = 0;         // where the append begins
  std::int64_t end = 0;           // where it ends
  std::int64_t originalSize = 0;  // the input's size before it
  std::string displaced;          // the input's bytes from `start` to `originalSize`
};

void fieldsOf(const IntakeRecord& record, RecordFields& fields) {
  fields.bytes(record.messagePath);
  addIdentity(fields, record.message);
  fields.number(static_cast<std::uint64_t>(record.messageSize));
  addIdentity(fields, record.input);
  fields.number(static_cast<std::uint64_t>(record.start));
  fields.number(static_cast<std::uint64_t>(record.end));
  fields.number(static_cast<std::uint64_t>(record.originalSize));
  fields.bytes(record.displaced);
}

bool parseRecord(std::string_view payload, IntakeRecord& record) {
  FieldReader fields(payload);
  std::string_view path;
  std::string_view displaced;
  if (!fields.bytes(path) || !readIdentity(fields, record.message) ||
      !fields.offset(record.messageSize) || !readIdentity(fields, record.input) ||
      !fields.offset(record.start) || !fields.offset(record.end) ||
      !fields.offset(record.originalSize) || !fields.bytes(displaced) || !fields.atEnd()) {
    return false;
  }
  record.messagePath = path;
  record.displaced = displaced;
  return !path.empty() && path.find('\0') == std::string_view::npos &&
         record.start <= record.originalSize && record.start <= record.end &&
         record.originalSize - record.start == static_cast<std::int64_t>(displaced.size()) &&
         displaced.size() <= kAppendTailScan;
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

// Whether the message file is still there, the one the record was written for (by identity
// and size).
bool messageStillThere(ChannelTable& channels, const IntakeRecord& record) {
  FileIdentity identity;
  if (!channels.system().identityOfPath(record.messagePath, identity) ||
      identity != record.message) {
    return false;
  }
  HostFile message;
  std::int64_t size = 0;
  return message.openPath(channels.system(), record.messagePath.c_str(), FileAccess::read,
                          false) == HostError::none &&
         message.size(size) == HostError::none && size == record.messageSize;
}

// Puts the input back as it was before the append, unless the message is in it whole and its
// file gone; only in the input file the record was written for, and only when that file still
// reaches the append's start.
HostError finishAppend(ChannelTable& channels, std::string_view inputName,
                       const IntakeRecord& record) {
  if (!fileExists(channels, inputName)) return HostError::none;
  bool messageLeft = messageStillThere(channels, record);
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
  if (!messageLeft && size == record.end) return HostError::none;  // taken in, whole
  if (HostError error = putBack(input, record); error != HostError::none) return error;
  return input.sync();  // on disk before the record goes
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
                        std::string_view lead, std::span<char> chunk, std::int64_t& end) {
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

std::string describeIntake(std::string_view payload) {
  IntakeRecord record;
  if (!parseRecord(payload, record)) return "";
  return "the intake of " + record.messagePath +
         " that a killed call left: whoever takes the station next (a call or a run) takes its "
         "bytes out of the input file again while that file is still there, and the board's "
         "next call with it takes it in once; once the file is gone, the message is in";
}

HostError finishIntake(ChannelTable& channels, std::string_view payload,
                       std::string_view inputName) {
  IntakeRecord record;
  if (!parseRecord(payload, record)) return HostError::none;
  return finishAppend(channels, inputName, record);
}

void takeMessageIn(ChannelTable& channels, ServeJournal& journal, HostFile& message,
                   const std::string& messagePath, const FileIdentity& identity,
                   std::string_view inputName, std::string& inputPath) {
  IntakeRecord record{messagePath, identity, 0, {}, 0, 0, 0, {}};
  inputPath.clear();
  raiseOnError(message.size(record.messageSize));
  if (record.messageSize > 0) {
    HostFile input;
    bool created = false;
    raiseOnError(
        openInput(channels, inputName, FileAccess::readWrite, input, inputPath, created));
    raiseOnError(input.identity(record.input));
    raiseOnError(input.size(record.originalSize));
    std::string_view lead;
    raiseOnError(findAppendStart(input, record.originalSize, record, lead));
    char last = 0;
    std::size_t got = 0;
    raiseOnError(message.readAt(record.messageSize - 1, &last, 1, got));
    std::int64_t trail = got == 1 && isLineEnd(last) ? 0 : 2;
    record.end = record.start + static_cast<std::int64_t>(lead.size()) + record.messageSize + trail;
    // Not filled first: only what a read puts in it is touched.
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    auto fields = std::make_unique_for_overwrite<RecordFields>();  // its storage not zeroed first
    fieldsOf(record, *fields);
    raiseOnError(journal.write(RecordKind::intake, *fields, true));
    std::int64_t end = 0;
    HostError error = streamMessage(message, input, record, lead, {chunk.get(), kChunk}, end);
    if (error == HostError::none && end != record.end) error = HostError::deviceError;  // changed
    if (error == HostError::none) {
      // A name the input was made by is on disk once the journal's directory is.
      bool named = !created || journal.syncedDirectory();
      error = named ? input.sync() : input.syncWithName(inputPath);
    }
    if (error != HostError::none) {
      // Taken back at once; when that fails too, the record stays for whoever comes next.
      if (putBack(input, record) == HostError::none) (void)journal.clear();
      raiseOnError(error);
    }
  }
  message.close();
  raiseOnError(channels.system().remove(messagePath));
  // The deletion on disk before the record goes: else a power cut brings the file back while
  // its bytes are in the input.
  if (record.messageSize > 0) raiseOnError(channels.system().syncRemoval(messagePath));
  raiseOnError(journal.clear());
}

}  // namespace tarven
