// Fuzz target: the append journal's reader and the put-back it leads to, in a scratch directory.
//
// Input: a flags byte, a length byte n and n bytes of the file F.TXT as it stands (no F.TXT at
// all when flags bit 2 is set). Then, with flags bit 0 clear, the rest is the journal's bytes as
// they are. With bit 0 set, a record for F.TXT is built with a good checksum from five bytes
// (original size, append start, write offset, displaced length d, a position p), with bit 4 a
// byte t, with bit 5 a byte r, then d displaced bytes and the rest as the data, lengthened by
// 16*r bytes 'R'; bit 1 then changes the byte at p of the built record, bit 3 names the file
// "F.TXT\0X" instead, and bit 4 puts 16*t bytes after the record, as a longer, earlier record
// leaves them (here the built record's bytes over again).
//
// Checked: a record the reader accepts has fields that fit together, builds back to the bytes
// at the journal's start, and stands there as the reference's length rule allows; a built record
// is accepted exactly when its fields fit together, its path holds no NUL, no byte of it was
// changed and the bytes after it are allowed by that rule; the put-back raises nothing, removes
// the journal, makes no file and leaves F.TXT as the reference put-back does, which for a journal
// the reader refuses is as it was; no descriptor stays open.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/append_journal.h"
#include "reference_journal.h"

namespace {

using tarven::fuzzing::finding;
using tarven::fuzzing::shown;

constexpr std::uint8_t kBuilt = 1;
constexpr std::uint8_t kChanged = 2;
constexpr std::uint8_t kNoFile = 4;
constexpr std::uint8_t kNulInPath = 8;
constexpr std::uint8_t kLeftover = 16;
constexpr std::uint8_t kLongData = 32;
constexpr std::size_t kStretch = 16;  // bytes per unit of t and r
constexpr std::string_view kFile = "F.TXT";

// Takes the next byte of the input, 0 when none is left.
std::uint8_t take(std::string_view& input) {
  if (input.empty()) return 0;
  auto byte = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  return byte;
}

std::string_view takeBytes(std::string_view& input, std::size_t count) {
  std::string_view bytes = input.substr(0, count);
  input.remove_prefix(bytes.size());
  return bytes;
}

struct Journal {
  std::string bytes;
  bool built = false;
  bool mustAccept = false;  // built from fields that fit, unchanged, with a clean path
};

Journal journalFrom(std::uint8_t flags, std::string_view input) {
  Journal journal;
  if ((flags & kBuilt) == 0) {
    journal.bytes = std::string(input);
    return journal;
  }
  tarven::fuzzing::ReferenceRecord fields;
  fields.originalSize = take(input);
  fields.appendStart = take(input);
  fields.writeOffset = take(input);
  std::size_t displacedLength = take(input);
  std::size_t changeAt = take(input);
  std::size_t leftover = (flags & kLeftover) != 0 ? std::size_t{take(input)} * kStretch : 0;
  std::size_t lengthening = (flags & kLongData) != 0 ? std::size_t{take(input)} * kStretch : 0;
  fields.displaced = std::string(takeBytes(input, displacedLength));
  fields.data = std::string(input) + std::string(lengthening, 'R');
  std::string path(kFile);
  if ((flags & kNulInPath) != 0) path += std::string("\0X", 2);
  journal.bytes =
      tarven::journalBytes({path, static_cast<std::int64_t>(fields.originalSize),
                            static_cast<std::int64_t>(fields.appendStart), fields.displaced,
                            static_cast<std::int64_t>(fields.writeOffset), fields.data});
  journal.built = true;
  journal.mustAccept =
      tarven::fuzzing::referenceFieldsAgree(fields) && (flags & (kChanged | kNulInPath)) == 0 &&
      tarven::fuzzing::referenceLengthFits(journal.bytes.size(), journal.bytes.size() + leftover);
  if ((flags & kChanged) != 0) {
    journal.bytes[changeAt % journal.bytes.size()] ^= 0x5A;
  }
  std::string earlier;
  while (earlier.size() < leftover) earlier += journal.bytes;
  journal.bytes += earlier.substr(0, leftover);
  return journal;
}

// The record the reader gave, checked against its bytes; the reference's view of it.
tarven::fuzzing::ReferenceRecord checkedRecord(const tarven::JournalRecord& record,
                                               const std::string& bytes) {
  std::string rebuilt =
      tarven::journalBytes({record.hostPath, record.originalSize, record.appendStart,
                            record.displaced, record.writeOffset, record.data});
  if (bytes.compare(0, rebuilt.size(), rebuilt) != 0) {
    finding("journal: an accepted record builds back to other bytes: " + shown(bytes));
  }
  if (!tarven::fuzzing::referenceLengthFits(rebuilt.size(), bytes.size())) {
    finding("journal: a record of " + std::to_string(rebuilt.size()) +
            " bytes was accepted from a journal of " + std::to_string(bytes.size()) + ": " +
            shown(bytes));
  }
  tarven::fuzzing::ReferenceRecord fields{static_cast<std::uint64_t>(record.originalSize),
                                          static_cast<std::uint64_t>(record.appendStart),
                                          static_cast<std::uint64_t>(record.writeOffset),
                                          std::string(record.displaced), std::string(record.data)};
  if (record.originalSize < 0 || record.writeOffset < 0 ||
      !tarven::fuzzing::referenceFieldsAgree(fields) || record.hostPath.empty() ||
      record.hostPath.find('\0') != std::string_view::npos) {
    finding("journal: an accepted record's fields do not fit together: " + shown(bytes));
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint8_t flags = take(input);
  std::string file(takeBytes(input, take(input)));
  bool fileThere = (flags & kNoFile) == 0;
  Journal journal = journalFrom(flags, input);

  tarven::JournalRecord record;
  bool accepted = tarven::readJournalRecord(journal.bytes, record);
  if (journal.built && accepted != journal.mustAccept) {
    finding(std::string("journal: a built record was ") + (accepted ? "accepted" : "refused") +
            ": " + shown(journal.bytes));
  }
  tarven::fuzzing::ReferenceRecord fields;
  if (accepted) fields = checkedRecord(record, journal.bytes);
  // A record the fuzzer forged for some other file is not acted on outside the scratch files.
  if (accepted && record.hostPath != kFile) return 0;

  tarven::fuzzing::ScratchRun scratch;
  if (fileThere) tarven::fuzzing::writeBytes(std::string(kFile), file);
  tarven::fuzzing::writeBytes("TARVEN.JNL", journal.bytes);
  int descriptors = tarven::fuzzing::openDescriptorCount();
  tarven::NativeFileSystem host;
  if (tarven::undoTornAppend(host) != tarven::HostError::none) {
    finding("journal: the put-back failed in a scratch directory");
  }
  if (tarven::fuzzing::openDescriptorCount() != descriptors) {
    finding("journal: a file descriptor was left open");
  }
  std::map<std::string, std::string> want;
  if (fileThere) {
    want[std::string(kFile)] = accepted ? tarven::fuzzing::referencePutBack(fields, file) : file;
  }
  std::map<std::string, std::string> left = tarven::fuzzing::directoryContents();
  if (left != want) {
    std::string found;
    for (const auto& [name, bytes] : left) found += " " + name + " = " + shown(bytes);
    finding("journal: after the put-back the directory holds" + found + ", the reference " +
            (fileThere ? shown(want[std::string(kFile)]) : "nothing") + "; journal " +
            shown(journal.bytes));
  }
  return 0;
}
