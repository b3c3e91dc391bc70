// Reading and writing the progress record: one record of kind progress at the start of its
// record file, written over itself with one positional write.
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
  std::uint64_t flushed = 0;
  std::uint64_t finished = 0;
  if (!fields.number(reading.sequence) || !fields.number(reading.bootStamp) ||
      !fields.number(flushed) || !fields.number(finished) || !fields.number(identity.volume) ||
      !fields.number(identity.number) || !fields.number(identity.numberHigh) ||
      !fields.number(identity.birth) || !fields.offset(reading.input.size) ||
      !fields.offset(point.offset) || !fields.number(point.checksum) ||
      !fields.offset(point.replyEnd) || !fields.offset(point.logEnd) || !fields.atEnd() ||
      flushed > 1 || finished > 1) {
    return std::nullopt;
  }
  reading.flushed = flushed == 1;
  reading.finished = finished == 1;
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

void ProgressRecord::write(const ProgressPoint& point, bool flushed, bool finished) {
  if (!active()) return;
  ++sequence_;
  RecordFields fields;
  fields.number(sequence_);
  fields.number(bootStamp_);
  fields.number(flushed ? 1 : 0);
  fields.number(finished ? 1 : 0);
  fields.number(input_.identity.volume);
  fields.number(input_.identity.number);
  fields.number(input_.identity.numberHigh);
  fields.number(input_.identity.birth);
  fields.number(static_cast<std::uint64_t>(input_.size));
  fields.number(static_cast<std::uint64_t>(point.offset));
  fields.number(point.checksum);
  fields.number(static_cast<std::uint64_t>(point.replyEnd));
  fields.number(static_cast<std::uint64_t>(point.logEnd));
  last_ = point;
  if (file_.write(RecordKind::progress, fields.payload()) != HostError::none) remove();
}

void ProgressRecord::record(const ProgressPoint& point) { write(point, false, false); }

void ProgressRecord::flush() {
  write(last_, true, false);
  if (active()) (void)file_.sync();
}

void ProgressRecord::finish() { write(last_, false, true); }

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
