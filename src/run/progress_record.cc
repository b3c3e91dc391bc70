// Reading and writing the progress record: one record of kind progress at the start of its
// record file, written over itself with one positional write. Its fields: the sequence, the
// boot, the state (running, flushed, finished, holding), where a held rest begins and the held
// file's size before it, the input's identity and size, and the point. The start record, of
// kind batchStart, is the file's second record (at kStartRecordAt): the input's
// identity and size, the reply file's and the log's sizes, and the first message's end and the
// checksum up to it.
#include "run/progress_record.h"

#include "host/boot_stamp.h"
#include "host/dos_name.h"

namespace tarven {

namespace {

// The start record's place: a sector of its own in the file's first page, past the progress
// record, whose fields are all numbers (132 bytes whatever they hold): the file takes one page
// of the disk or of memory, not two.
constexpr std::int64_t kStartRecordAt = 512;

void putInput(RecordFields& fields, const RecordedInput& input) {
  fields.number(input.identity.volume);
  fields.number(input.identity.number);
  fields.number(input.identity.numberHigh);
  fields.number(input.identity.birth);
  fields.number(static_cast<std::uint64_t>(input.size));
}

std::optional<BatchStart> readStart(RecordFile& file) {
  std::string storage;
  RecordFrame frame;
  bool found = false;
  if (file.read(storage, frame, found, kStartRecordAt) != HostError::none || !found ||
      frame.kind != RecordKind::batchStart) {
    return std::nullopt;
  }
  FieldReader fields(frame.payload);
  BatchStart start;
  FileIdentity& identity = start.input.identity;
  if (!fields.number(identity.volume) || !fields.number(identity.number) ||
      !fields.number(identity.numberHigh) || !fields.number(identity.birth) ||
      !fields.offset(start.input.size) || !fields.offset(start.replySize) ||
      !fields.offset(start.logSize) || !fields.offset(start.firstEnd) ||
      !fields.number(start.firstChecksum) || !fields.atEnd()) {
    return std::nullopt;
  }
  return start;
}

// The host path of the record file: its directory matched as the input's is, its leaf spelt as
// given; a run makes it by that spelling and looks for it by that spelling only.
bool recordPath(ChannelTable& channels, std::string_view dosName, std::string& path) {
  HostName name;
  if (mapDosName(dosName, NameUse::open, name) != HostError::none) return false;
  path = channels.system().ownPathOf(name, channels.directoryNames());
  return true;
}

std::optional<RecordReading> parse(const RecordFrame& frame) {
  if (frame.kind != RecordKind::progress) return std::nullopt;
  FieldReader fields(frame.payload);
  RecordReading reading;
  ProgressPoint& point = reading.point;
  FileIdentity& identity = reading.input.identity;
  std::uint64_t state = 0;
  if (!fields.number(reading.sequence) || !fields.number(reading.bootStamp) ||
      !fields.number(state) || !fields.offset(reading.heldFrom) ||
      !fields.offset(reading.heldSize) || !fields.number(identity.volume) ||
      !fields.number(identity.number) || !fields.number(identity.numberHigh) ||
      !fields.number(identity.birth) || !fields.offset(reading.input.size) ||
      !fields.offset(point.offset) || !fields.number(point.checksum) ||
      !fields.offset(point.replyEnd) || !fields.offset(point.logEnd) || !fields.atEnd() ||
      state > std::uint64_t(ProgressState::holding)) {
    return std::nullopt;
  }
  reading.flushed = state == std::uint64_t(ProgressState::flushed);
  reading.finished = state == std::uint64_t(ProgressState::finished);
  reading.holding = state == std::uint64_t(ProgressState::holding);
  return reading;
}

std::optional<RecordReading> readOpen(RecordFile& file) {
  std::string storage;
  RecordFrame frame;
  bool found = false;
  if (file.read(storage, frame, found) != HostError::none || !found) return std::nullopt;
  return parse(frame);
}

}  // namespace

std::optional<RecordReading> readProgressRecord(ChannelTable& channels, std::string_view dosName) {
  std::string path;
  if (!recordPath(channels, dosName, path)) return std::nullopt;
  std::string storage;
  RecordLook look = lookAtRecordFile(channels.system(), path, storage);
  if (look.state != RecordFileState::record) return std::nullopt;
  return parse(look.frame);
}

bool recordApplies(const RecordReading& reading, const RecordedInput& input,
                   std::uint64_t bootStamp) {
  return !reading.finished && reading.input.identity == input.identity &&
         input.size >= reading.input.size && reading.point.offset <= input.size &&
         (reading.flushed || reading.holding || sameBoot(reading.bootStamp, bootStamp));
}

bool ProgressRecord::open(ChannelTable& channels, std::string_view dosName) {
  system_ = &channels.system();
  if (!recordPath(channels, dosName, hostPath_) ||
      file_.open(*system_, hostPath_, FileAccess::readWrite, true) != HostError::none) {
    return false;
  }
  found_ = readOpen(file_);
  start_ = readStart(file_);
  return true;
}

void ProgressRecord::begin(const RecordedInput& input, std::uint64_t bootStamp,
                           std::uint64_t sequence) {
  input_ = input;
  bootStamp_ = bootStamp;
  sequence_ = sequence;
}

void ProgressRecord::write(ProgressState state, std::int64_t heldFrom, std::int64_t heldSize) {
  if (!active()) return;
  ++sequence_;
  RecordFields fields;
  fields.number(sequence_);
  fields.number(bootStamp_);
  fields.number(static_cast<std::uint64_t>(state));
  fields.number(static_cast<std::uint64_t>(heldFrom));
  fields.number(static_cast<std::uint64_t>(heldSize));
  putInput(fields, input_);
  fields.number(static_cast<std::uint64_t>(last_.offset));
  fields.number(last_.checksum);
  fields.number(static_cast<std::uint64_t>(last_.replyEnd));
  fields.number(static_cast<std::uint64_t>(last_.logEnd));
  if (file_.write(RecordKind::progress, fields) != HostError::none) remove();
}

void ProgressRecord::startBatch(const BatchStart& start) {
  if (!active()) return;
  RecordFields fields;
  putInput(fields, start.input);
  fields.number(static_cast<std::uint64_t>(start.replySize));
  fields.number(static_cast<std::uint64_t>(start.logSize));
  fields.number(static_cast<std::uint64_t>(start.firstEnd));
  fields.number(start.firstChecksum);
  if (file_.write(RecordKind::batchStart, fields, kStartRecordAt) != HostError::none ||
      file_.syncWithName(hostPath_) != HostError::none) {
    remove();
  }
}

void ProgressRecord::record(const ProgressPoint& point) {
  last_ = point;
  write(ProgressState::running);
}

void ProgressRecord::flush() {
  write(ProgressState::flushed);
  if (active()) (void)file_.sync();
}

void ProgressRecord::finish() { write(ProgressState::finished); }

void ProgressRecord::holding(std::int64_t from, std::int64_t heldSize) {
  write(ProgressState::holding, from, heldSize);
  if (active()) (void)file_.sync();
}

void ProgressRecord::remove() {
  if (!active()) return;
  file_.close();
  (void)removeRecordFile(*system_, hostPath_);
}

void removeStaleProgressRecord(ChannelTable& channels, std::string_view dosName) {
  std::string path;
  if (recordPath(channels, dosName, path)) (void)removeRecordFile(channels.system(), path);
}

}  // namespace tarven
