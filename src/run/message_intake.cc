// The intake of a served message into the input file, and its record in the serve journal.
#include "run/message_intake.h"

#include <cstdint>

#include "host/dos_name.h"
#include "host/host_file.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::string_view kKind = "TARVEN INTAKE";
constexpr std::size_t kChunk = 64 * 1024;
// An append starts at most this far before the input file's end (at a 0x1A among its last
// bytes).
constexpr std::int64_t kTailScan = 128;

struct IntakeRecord {
  std::string messagePath;
  FileIdentity message;
  std::int64_t messageSize = 0;
  std::int64_t inputSize = 0;  // the input file's size before the append
};

bool parseRecord(const std::vector<std::string>& lines, IntakeRecord& record) {
  if (lines.size() != 5 || lines[0] != kKind) return false;
  record.messagePath = lines[1];
  return !record.messagePath.empty() && parseIdentity(lines[2], record.message) &&
         parseCount(lines[3], record.messageSize) && parseCount(lines[4], record.inputSize);
}

// The file's bytes, all of them.
HostError readWhole(HostFile& file, std::string& bytes) {
  std::string chunk(kChunk, '\0');
  for (;;) {
    std::size_t got = 0;
    if (HostError error = file.read(chunk.data(), chunk.size(), got); error != HostError::none) {
      return error;
    }
    if (got == 0) return HostError::none;
    bytes.append(chunk, 0, got);
  }
}

// Whether the input file ends in `bytes`, appended where an append after `inputSize` bytes
// starts.
bool inputEndsIn(ChannelTable& channels, std::string_view inputName, std::int64_t inputSize,
                 const std::string& bytes) {
  if (!fileExists(channels, inputName)) return false;
  HostFile input;
  std::int64_t size = 0;
  if (openStationFile(channels, inputName, FileAccess::read, input) != HostError::none ||
      input.size(size) != HostError::none) {
    return false;
  }
  std::int64_t start = size - static_cast<std::int64_t>(bytes.size());
  if (start > inputSize || start < inputSize - kTailScan || start < 0) return false;
  std::string tail(bytes.size(), '\0');
  std::size_t got = 0;
  return input.readAt(start, tail.data(), tail.size(), got) == HostError::none &&
         got == tail.size() && tail == bytes;
}

}  // namespace

bool isIntakeRecord(const std::vector<std::string>& lines) {
  return !lines.empty() && lines[0] == kKind;
}

HostError finishIntake(ChannelTable& channels, const std::vector<std::string>& lines,
                       std::string_view inputName, const std::string& messagePath, bool& done) {
  done = false;
  IntakeRecord record;
  if (!parseRecord(lines, record) || record.messagePath != messagePath) return HostError::none;
  FileIdentity identity;
  if (!channels.system().identityOfPath(record.messagePath, identity) ||
      identity != record.message) {
    return HostError::none;  // the message file is gone, or another file has its name
  }
  HostFile message;
  std::string bytes;
  if (HostError error =
          message.openPath(channels.system(), record.messagePath.c_str(), FileAccess::read, false);
      error != HostError::none) {
    return error;
  }
  if (HostError error = readWhole(message, bytes); error != HostError::none) return error;
  message.close();
  if (static_cast<std::int64_t>(bytes.size()) != record.messageSize ||
      !inputEndsIn(channels, inputName, record.inputSize, bytes)) {
    return HostError::none;
  }
  if (HostError error = channels.system().remove(record.messagePath); error != HostError::none) {
    return error;
  }
  done = true;
  return HostError::none;
}

void takeMessageIn(ChannelTable& channels, const std::string& messagePath,
                   std::string_view inputName) {
  HostFile message;
  raiseOnError(message.openPath(channels.system(), messagePath.c_str(), FileAccess::read, false));
  IntakeRecord record{messagePath, {}, 0, 0};
  raiseOnError(message.identity(record.message));
  std::string bytes;
  raiseOnError(readWhole(message, bytes));
  message.close();
  record.messageSize = static_cast<std::int64_t>(bytes.size());
  if (!bytes.empty()) {
    TextChannel input(channels);
    input.openAppend(inputName);
    record.inputSize = input.fileSize();
    raiseOnError(writeServeRecord(
        channels, {std::string(kKind), record.messagePath, identityText(record.message),
                   std::to_string(record.messageSize), std::to_string(record.inputSize)}));
    // On disk before the message is: after a power cut the record tells that it is taken in.
    raiseOnError(syncServeRecord(channels));
    input.writeWhole(bytes);
    input.close();
    syncFiles(channels, {inputName});
  }
  raiseOnError(channels.system().remove(messagePath));
  // The deletion on disk before the record goes: else a power cut brings the file back, to be
  // taken in again.
  if (!bytes.empty()) raiseOnError(channels.system().syncPath(messagePath));
  raiseOnError(removeServeRecord(channels));
}

}  // namespace tarven
