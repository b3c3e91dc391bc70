// The one format of every record a run leaves for a later run to finish or undo: the append
// journal's, the progress record's and the serve journal's. A record is a frame, framed,
// versioned and checksummed, so that a reader tells a record from anything else in its file:
//
//   bytes  0..3   the mark "TVRC" (a record that is done with has zeros here)
//          4      the format's version, kRecordVersion
//          5      the record's kind (RecordKind)
//          6..7   zero
//          8..11  the payload's length, at most kLongestPayload
//          12..19 the checksum (RunningChecksum) of bytes 4..11 and of the payload
//          20..   the payload
//
// Numbers are little-endian whatever the host. The payload is a row of fields in the order the
// record's user writes them, each a number (8 bytes) or a byte string (its length in 4 bytes,
// then its bytes): RecordFields writes them into storage of its own, FieldReader reads them back
// and says when one is missing, too long or left over.
//
// A record stands at the start of its file (record_file.h), written there by one positional
// write; bytes after it, what a longer earlier record left, are no part of it. A record that a
// kill cut short, or whose bytes another hand changed, does not check out: it is no record.
// A new user of the format adds its kind to RecordKind and reads only records of its kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarven {

enum class RecordKind : std::uint8_t {
  append = 1,    // the append journal (TARVEN.JNL): an append under way
  progress = 2,  // the progress record beside an input (REPLY.PRG): how far a run has got
  intake = 3,    // the serve journal (TARVEN.SRV): a message being taken into the input
  handOver = 4,  // the serve journal: replies being handed over to the board's import file
  batchStart = 5,  // the progress record's second record: the files' sizes as a batch began
};

inline constexpr std::uint8_t kRecordVersion = 1;
inline constexpr std::size_t kRecordHeadSize = 20;
inline constexpr std::size_t kLongestPayload = 16 * 1024;
inline constexpr std::size_t kLongestRecordBytes = kRecordHeadSize + kLongestPayload;
// The bytes written over a record's mark when it is done with.
inline constexpr std::string_view kClearedMark{"\0\0\0\0", 4};

using RecordHead = std::array<char, kRecordHeadSize>;

// The fields of a record being made, in storage of its own, with room for the head before
// them: making one takes no memory, and the whole record lies in one piece.
class RecordFields {
 public:
  void number(std::uint64_t value);
  void bytes(std::string_view value);
  // False once a field did not fit in kLongestPayload: such a record is not written.
  bool fits() const { return fits_; }
  std::string_view payload() const {
    return {data_.data() + kRecordHeadSize, size_ - kRecordHeadSize};
  }
  // The whole record of `kind` holding the fields: its head put before them.
  std::string_view framed(RecordKind kind);

 private:
  std::array<char, kLongestRecordBytes> data_;
  std::size_t size_ = kRecordHeadSize;
  bool fits_ = true;
};

// The fields of a record read, one after another; a field that is not there, or a byte string
// longer than what is left, reads false.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) : rest_(payload) {}
  bool number(std::uint64_t& value);
  // A number that is a file offset or size: false when it is above the largest one.
  bool offset(std::int64_t& value);
  bool bytes(std::string_view& value);
  // Whether every field was read and nothing is left over.
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A record as it stands in a file: its kind and its payload (a view into the bytes read).
struct RecordFrame {
  RecordKind kind = RecordKind::append;
  std::string_view payload;
};

// The head of a record of `kind` holding `payload` (at most kLongestPayload bytes).
RecordHead recordHead(RecordKind kind, std::string_view payload);

// The record at the start of `bytes`; false when they hold none whose mark, version, length and
// checksum check out. Bytes past the record are passed over.
bool readRecord(std::string_view bytes, RecordFrame& frame);

// A whole record, its head and its payload.
std::string recordBytes(RecordKind kind, std::string_view payload);

}  // namespace tarven
