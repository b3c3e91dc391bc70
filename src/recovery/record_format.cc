// Framing records and their fields.
#include "recovery/record_format.h"

#include <cstring>
#include <limits>

#include "recovery/running_checksum.h"

namespace tarven {

namespace {

// Builds a record in one piece and takes one apart again. A writer appends fields behind a gap
// left for the head, and framed fills that gap last, once the payload's length and checksum can be
// worked out. A reader has readRecord check the whole frame before a FieldReader walks the
// payload. Both sides share putLittle, getLittle and frameChecksum, so a width or position changed
// on one side must change on the other.
constexpr std::string_view kMark = "TVRC";
constexpr std::size_t kLengthAt = 8;
constexpr std::size_t kChecksumAt = 12;

void putLittle(char* into, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) into[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t getLittle(const char* from, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the higher bytes where char is signed.
    value |= std::uint64_t{static_cast<unsigned char>(from[i])} << (8 * i);
  }
  return value;
}

// The checksum of a head's version, kind and length, and of the payload.
std::uint64_t frameChecksum(const char* head, std::string_view payload) {
  RunningChecksum sum;
  sum.add(head + kMark.size(), kChecksumAt - kMark.size());
  sum.add(payload);
  return sum.value();
}

}  // namespace

void RecordFields::number(std::uint64_t value) {
  // A field that does not fit latches fits_, so a later, shorter one cannot slip in and leave the
  // row with a field missing in its middle.
  if (!fits_ || data_.size() - size_ < 8) {
    fits_ = false;
    return;
  }
  putLittle(data_.data() + size_, value, 8);
  size_ += 8;
}

void RecordFields::bytes(std::string_view value) {
  // The room for the 4 length bytes is checked first: with fewer left, the second subtraction
  // would wrap around to a huge size.
  if (!fits_ || data_.size() - size_ < 4 || data_.size() - size_ - 4 < value.size()) {
    fits_ = false;
    return;
  }
  putLittle(data_.data() + size_, value.size(), 4);
  std::memcpy(data_.data() + size_ + 4, value.data(), value.size());
  size_ += 4 + value.size();
}

bool FieldReader::number(std::uint64_t& value) {
  if (rest_.size() < 8) return false;
  value = getLittle(rest_.data(), 8);
  rest_.remove_prefix(8);
  return true;
}

bool FieldReader::offset(std::int64_t& value) {
  std::uint64_t read = 0;
  if (!number(read) || read > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  value = static_cast<std::int64_t>(read);
  return true;
}

bool FieldReader::bytes(std::string_view& value) {
  if (rest_.size() < 4) return false;
  std::uint64_t length = getLittle(rest_.data(), 4);
  // With 10 bytes left, a length of 6 passes and 7 is refused, with rest_ left where it was.
  if (length > rest_.size() - 4) return false;
  value = rest_.substr(4, static_cast<std::size_t>(length));
  rest_.remove_prefix(4 + static_cast<std::size_t>(length));
  return true;
}

std::string_view RecordFields::framed(RecordKind kind) {
  RecordHead head = recordHead(kind, payload());
  std::memcpy(data_.data(), head.data(), head.size());
  return {data_.data(), size_};
}

RecordHead recordHead(RecordKind kind, std::string_view payload) {
  RecordHead head{};
  std::memcpy(head.data(), kMark.data(), kMark.size());
  head[4] = static_cast<char>(kRecordVersion);
  head[5] = static_cast<char>(kind);
  putLittle(head.data() + kLengthAt, payload.size(), 4);
  // Comes last, because the checksum covers the version, kind and length already put into the
  // head.
  putLittle(head.data() + kChecksumAt, frameChecksum(head.data(), payload), 8);
  return head;
}

bool readRecord(std::string_view bytes, RecordFrame& frame) {
  if (bytes.size() < kRecordHeadSize || bytes.substr(0, kMark.size()) != kMark) return false;
  if (static_cast<std::uint8_t>(bytes[4]) != kRecordVersion || bytes[6] != 0 || bytes[7] != 0) {
    return false;
  }
  std::uint64_t length = getLittle(bytes.data() + kLengthAt, 4);
  // The length comes from the file, so it is bounded before use; substr would quietly cut a
  // payload that runs past the end.
  if (length > kLongestPayload || length > bytes.size() - kRecordHeadSize) return false;
  std::string_view payload = bytes.substr(kRecordHeadSize, static_cast<std::size_t>(length));
  if (getLittle(bytes.data() + kChecksumAt, 8) != frameChecksum(bytes.data(), payload)) {
    return false;
  }
  frame.kind = static_cast<RecordKind>(static_cast<std::uint8_t>(bytes[5]));
  frame.payload = payload;
  return true;
}

std::string recordBytes(RecordKind kind, std::string_view payload) {
  RecordHead head = recordHead(kind, payload);
  std::string bytes(head.data(), head.size());
  bytes.append(payload);
  return bytes;
}

}  // namespace tarven
