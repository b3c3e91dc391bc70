// Reading and writing the progress record: two slots of sixteen 64-bit words, written in
// turn, each closed by a checksum of its other words, so that a kill in the middle of a write
// leaves the other slot whole.
#include "run/progress_record.h"

#include <array>
#include <atomic>
#include <cstring>

#include "host/boot_stamp.h"
#include "host/dos_name.h"
#include "text/input_checksum.h"

namespace tarven {

namespace {

constexpr std::uint64_t kMagic = 0x3130524F52505654ULL;  // "TVPRPR01"
constexpr std::size_t kWords = 16;
constexpr std::size_t kSlotBytes = kWords * sizeof(std::uint64_t);
constexpr std::size_t kRecordBytes = 2 * kSlotBytes;

enum Word : std::size_t {
  kMagicWord,
  kSequence,
  kBoot,
  kFlushed,
  kVolume,
  kNumber,
  kNumberHigh,
  kInputSize,
  kOffset,
  kChecksum,
  kReplyEnd,
  kLogEnd,
  kCheck = kWords - 1,
};

using Slot = std::array<std::uint64_t, kWords>;

std::uint64_t slotCheck(const Slot& slot) {
  InputChecksum sum;
  sum.add(reinterpret_cast<const char*>(slot.data()), kCheck * sizeof(std::uint64_t));
  return sum.value();
}

std::optional<RecordReading> readSlot(const char* bytes) {
  Slot slot{};
  std::memcpy(slot.data(), bytes, kSlotBytes);
  if (slot[kMagicWord] != kMagic || slot[kCheck] != slotCheck(slot)) return std::nullopt;
  RecordReading reading;
  reading.sequence = slot[kSequence];
  reading.bootStamp = slot[kBoot];
  reading.flushed = slot[kFlushed] != 0;
  reading.input.identity = {slot[kVolume], slot[kNumber], slot[kNumberHigh]};
  reading.input.size = static_cast<std::int64_t>(slot[kInputSize]);
  reading.point = {static_cast<std::int64_t>(slot[kOffset]), slot[kChecksum],
                   static_cast<std::int64_t>(slot[kReplyEnd]),
                   static_cast<std::int64_t>(slot[kLogEnd])};
  return reading;
}

// The record is a file of the run's own: only a regular file of the running user's, reached
// by no link, is read or written as one; anything else of that name is outside input. A run
// makes it by the name as spelt, and looks for it by that spelling only.
bool openNamed(ChannelTable& channels, std::string_view dosName, FileAccess access, HostFile& file,
               std::string& path) {
  HostName name;
  if (mapDosName(dosName, NameUse::open, name) != HostError::none) return false;
  path = ownPathOf(name, channels.directoryNames());
  return file.openPath(channels.system(), path.c_str(), access, access != FileAccess::read,
                       PathRule::ownFileOnly) == HostError::none;
}

// The newer of the two slots that check out in the record's bytes.
std::optional<RecordReading> newerSlot(const char* bytes) {
  std::optional<RecordReading> first = readSlot(bytes);
  std::optional<RecordReading> second = readSlot(bytes + kSlotBytes);
  if (!first) return second;
  if (!second) return first;
  return first->sequence > second->sequence ? first : second;
}

}  // namespace

std::optional<RecordReading> readProgressRecord(ChannelTable& channels, std::string_view dosName) {
  HostFile file;
  std::string path;
  if (!openNamed(channels, dosName, FileAccess::read, file, path)) return std::nullopt;
  std::array<char, kRecordBytes> bytes{};
  std::size_t got = 0;
  if (file.readAt(0, bytes.data(), bytes.size(), got) != HostError::none || got != kRecordBytes) {
    return std::nullopt;
  }
  return newerSlot(bytes.data());
}

bool recordApplies(const RecordReading& reading, const RecordedInput& input,
                   std::uint64_t bootStamp) {
  return reading.input.identity == input.identity && input.size >= reading.input.size &&
         reading.point.offset <= input.size &&
         (reading.flushed || sameBoot(reading.bootStamp, bootStamp));
}

bool ProgressRecord::open(ChannelTable& channels, std::string_view dosName) {
  system_ = &channels.system();
  if (!openNamed(channels, dosName, FileAccess::readWrite, file_, hostPath_)) return false;
  if (file_.map(kRecordBytes, view_) != HostError::none) {
    file_.close();
    return false;
  }
  return true;
}

std::optional<RecordReading> ProgressRecord::reading() const {
  if (!active()) return std::nullopt;
  return newerSlot(view_.data());
}

void ProgressRecord::begin(const RecordedInput& input, std::uint64_t bootStamp,
                           std::uint64_t sequence) {
  if (!active()) return;
  // A record of another input, or of a later sequence, must not outlive this one's first
  // point: a fresh record starts from empty slots.
  if (sequence == 0) std::memset(view_.data(), 0, kRecordBytes);
  input_ = input;
  bootStamp_ = bootStamp;
  sequence_ = sequence;
}

void ProgressRecord::write(const ProgressPoint& point, bool flushed) {
  if (!active()) return;
  ++sequence_;
  Slot slot{};
  slot[kMagicWord] = kMagic;
  slot[kSequence] = sequence_;
  slot[kBoot] = bootStamp_;
  slot[kFlushed] = flushed ? 1 : 0;
  slot[kVolume] = input_.identity.volume;
  slot[kNumber] = input_.identity.number;
  slot[kNumberHigh] = input_.identity.numberHigh;
  slot[kInputSize] = static_cast<std::uint64_t>(input_.size);
  slot[kOffset] = static_cast<std::uint64_t>(point.offset);
  slot[kChecksum] = point.checksum;
  slot[kReplyEnd] = static_cast<std::uint64_t>(point.replyEnd);
  slot[kLogEnd] = static_cast<std::uint64_t>(point.logEnd);
  slot[kCheck] = slotCheck(slot);
  char* into = view_.data() + (sequence_ % 2) * kSlotBytes;
  // The check goes in last: a slot cut short by a kill does not check out.
  std::memcpy(into, slot.data(), kCheck * sizeof(std::uint64_t));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(into + kCheck * sizeof(std::uint64_t), &slot[kCheck], sizeof(std::uint64_t));
  last_ = point;
}

void ProgressRecord::record(const ProgressPoint& point) { write(point, false); }

void ProgressRecord::flush() {
  if (!active()) return;
  write(last_, true);
  (void)view_.sync();
  (void)file_.sync();
}

void ProgressRecord::remove() {
  if (!active()) return;
  view_.close();
  file_.close();
  (void)system_->remove(hostPath_);
}

}  // namespace tarven
