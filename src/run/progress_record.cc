// Reading and writing the progress record: one record of kind progress at the start of its
// record file, written over itself with one positional write. Its fields: the sequence, the
// boot, the state (running, flushed, finished, holding) and where a held rest begins, the
// input's identity and size, and the point.
#include "run/progress_record.h"

#include "host/boot_stamp.h"
#include "host/dos_name.h"

namespace tarven {

namespace {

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
      !fields.number(identity.volume) || !fields.number(identity.number) ||
      !fields.number(identity.numberHigh) || !fields.number(identity.birth) ||
      !fields.offset(reading.input.size) || !fields.offset(point.offset) ||
      !fields.number(point.checksum) || !fields.offset(point.replyEnd) ||
      !fields.offset(point.logEnd) || !fields.atEnd() ||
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
         (reading.flushed || sameBoot(reading.bootStamp, bootStamp));
}

bool ProgressRecord::open(ChannelTable& channels, std::string_view dosName) {
  system_ = &channels.system();
  if (!recordPath(channels, dosName, hostPath_) ||
      file_.open(*system_, hostPath_, FileAccess::readWrite, true) != HostError::none) {
    return false;
  }
  found_ = readOpen(file_);
  return true;
}

void ProgressRecord::begin(const RecordedInput& input, std::uint64_t bootStamp,
                           std::uint64_t sequence) {
  input_ = input;
  bootStamp_ = bootStamp;
  sequence_ = sequence;
}

void ProgressRecord::write(ProgressState state, std::int64_t heldFrom) {
  if (!active()) return;
  ++sequence_;
  RecordFields fields;
  fields.number(sequence_);
  fields.number(bootStamp_);
  fields.number(static_cast<std::uint64_t>(state));
  fields.number(static_cast<std::uint64_t>(heldFrom));
  fields.number(input_.identity.volume);
  fields.number(input_.identity.number);
  fields.number(input_.identity.numberHigh);
  fields.number(input_.identity.birth);
  fields.number(static_cast<std::uint64_t>(input_.size));
  fields.number(static_cast<std::uint64_t>(last_.offset));
  fields.number(last_.checksum);
  fields.number(static_cast<std::uint64_t>(last_.replyEnd));
  fields.number(static_cast<std::uint64_t>(last_.logEnd));
  if (file_.write(RecordKind::progress, fields) != HostError::none) remove();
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

void ProgressRecord::holding(std::int64_t from) { write(ProgressState::holding, from); }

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
