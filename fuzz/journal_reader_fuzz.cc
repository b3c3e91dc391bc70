// Fuzz target: the append journal's reader, its trust rules and the put-back they lead to, in a
// scratch directory holding F.TXT (the one file the run appends to) and G.TXT (another file of
// the station, a copy of F.TXT).
//
// Input: a flags byte, a length byte n and n bytes of the file F.TXT as it stands (no F.TXT at
// all when flags bit 2 is set). Then, with flags bit 0 clear, the rest is the journal's bytes as
// they are. With bit 0 set, a record is built with a good checksum from five bytes (original
// size, append start, displaced length d, a position p, and k: the piece starts k/2 bytes after
// the append's start and is its last when k is odd), with bit 4 a byte t, with bit 5 a byte r,
// then d displaced bytes and the rest as the piece's bytes, lengthened by 16*r bytes 'R'. The
// record names F.TXT with its identity; bit 6 gives it G.TXT's identity instead and bit 7 names
// G.TXT. Bit 1 then changes the byte at p of the built record, bit 3 names the file "F.TXT\0X",
// and bit 4 puts 16*t bytes after the record, as a longer, earlier record leaves them (here the
// built record's bytes over again).
//
// Checked: a frame the record reader accepts is the journal's first bytes framed again; a
// record the journal's reader accepts has fields that fit together and builds back to the bytes
// at the journal's start; a built record is accepted exactly when its fields fit together, its
// path holds no NUL and no byte of it was changed, whatever follows it. The repair raises
// nothing, makes no file, leaves G.TXT alone and gives the reference's verdict: a record that
// names another file, or F.TXT when it is not the file the record was written for or its size is
// not one the piece's write could leave, is set aside as TARVEN.JNX byte for byte with F.TXT as
// it was; a torn one is put back as the reference does; no journal is left; no descriptor stays
// open.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "recovery/append_journal.h"
#include "recovery/record_format.h"
#include "recovery/running_checksum.h"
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
constexpr std::uint8_t kOtherIdentity = 64;
constexpr std::uint8_t kOtherPath = 128;
constexpr std::size_t kStretch = 16;  // bytes per unit of t and r
constexpr std::string_view kFile = "F.TXT";
constexpr std::string_view kOtherFile = "G.TXT";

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
  bool holdsRecord = false;  // built and unchanged
  bool mustAccept = false;   // and from fields that fit, with a clean path
};

Journal journalFrom(std::uint8_t flags, std::string_view input, tarven::FileIdentity identity) {
  Journal journal;
  if ((flags & kBuilt) == 0) {
    journal.bytes = std::string(input);
    return journal;
  }
  tarven::fuzzing::ReferenceRecord fields;
  fields.originalSize = take(input);
  fields.appendStart = take(input);
  std::size_t displacedLength = take(input);
  std::size_t changeAt = take(input);
  std::uint8_t piece = take(input);
  fields.pieceStart = fields.appendStart + piece / 2;
  fields.last = (piece & 1) != 0;
  std::size_t leftover = (flags & kLeftover) != 0 ? std::size_t{take(input)} * kStretch : 0;
  std::size_t lengthening = (flags & kLongData) != 0 ? std::size_t{take(input)} * kStretch : 0;
  fields.displaced = std::string(takeBytes(input, displacedLength));
  std::string data = std::string(input) + std::string(lengthening, 'R');
  tarven::RunningChecksum sum;
  sum.add(data);
  fields.pieceLength = data.size();
  fields.pieceChecksum = sum.value();
  std::string path((flags & kOtherPath) != 0 ? kOtherFile : kFile);
  if ((flags & kNulInPath) != 0) path += std::string("\0X", 2);
  journal.bytes = tarven::journalBytes(
      {path, identity, static_cast<std::int64_t>(fields.originalSize),
       static_cast<std::int64_t>(fields.appendStart), fields.displaced,
       static_cast<std::int64_t>(fields.pieceStart), static_cast<std::int64_t>(fields.pieceLength),
       fields.pieceChecksum, fields.last});
  journal.built = true;
  journal.holdsRecord = (flags & kChanged) == 0;
  journal.mustAccept = journal.holdsRecord && tarven::fuzzing::referenceFieldsAgree(fields) &&
                       (flags & kNulInPath) == 0;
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
  std::string rebuilt = tarven::journalBytes(
      {record.hostPath, record.file, record.originalSize, record.appendStart, record.displaced,
       record.pieceStart, record.pieceLength, record.pieceChecksum, record.last});
  if (bytes.compare(0, rebuilt.size(), rebuilt) != 0) {
    finding("journal: an accepted record builds back to other bytes: " + shown(bytes));
  }
  tarven::fuzzing::ReferenceRecord fields{static_cast<std::uint64_t>(record.originalSize),
                                          static_cast<std::uint64_t>(record.appendStart),
                                          std::string(record.displaced),
                                          static_cast<std::uint64_t>(record.pieceStart),
                                          static_cast<std::uint64_t>(record.pieceLength),
                                          record.pieceChecksum,
                                          record.last};
  if (record.originalSize < 0 || !tarven::fuzzing::referenceFieldsAgree(fields) ||
      record.hostPath.empty() || record.hostPath.find('\0') != std::string_view::npos) {
    finding("journal: an accepted record's fields do not fit together: " + shown(bytes));
  }
  return fields;
}

const char* verdictName(tarven::JournalVerdict verdict) {
  switch (verdict) {
    case tarven::JournalVerdict::noRecord: return "no record";
    case tarven::JournalVerdict::intact: return "intact";
    case tarven::JournalVerdict::torn: return "torn";
    case tarven::JournalVerdict::notBelieved: return "not believed";
  }
  return "?";
}

tarven::JournalVerdict programVerdict(tarven::fuzzing::ReferenceVerdict verdict) {
  switch (verdict) {
    case tarven::fuzzing::ReferenceVerdict::intact: return tarven::JournalVerdict::intact;
    case tarven::fuzzing::ReferenceVerdict::torn: return tarven::JournalVerdict::torn;
    case tarven::fuzzing::ReferenceVerdict::notBelieved: break;
  }
  return tarven::JournalVerdict::notBelieved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::uint8_t flags = take(input);
  std::string file(takeBytes(input, take(input)));
  bool fileThere = (flags & kNoFile) == 0;

  tarven::fuzzing::ScratchRun scratch;
  tarven::NativeFileSystem host;
  if (fileThere) tarven::fuzzing::writeBytes(std::string(kFile), file);
  tarven::fuzzing::writeBytes(std::string(kOtherFile), file);
  tarven::FileIdentity fileIdentity;
  tarven::FileIdentity otherIdentity;
  if (fileThere) host.identityOfPath(std::string(kFile), fileIdentity);
  host.identityOfPath(std::string(kOtherFile), otherIdentity);
  Journal journal =
      journalFrom(flags, input, (flags & kOtherIdentity) != 0 ? otherIdentity : fileIdentity);

  // The frame alone: one the reader accepts is the journal's first bytes, framed again.
  tarven::RecordFrame frame;
  if (tarven::readRecord(journal.bytes, frame)) {
    std::string framed = tarven::recordBytes(frame.kind, frame.payload);
    if (journal.bytes.compare(0, framed.size(), framed) != 0) {
      finding("record: an accepted frame frames back to other bytes: " + shown(journal.bytes));
    }
  }
  tarven::JournalRecord record;
  bool accepted = tarven::readJournalRecord(journal.bytes, record);
  if (journal.built && accepted != journal.mustAccept) {
    finding(std::string("journal: a built record was ") + (accepted ? "accepted" : "refused") +
            ": " + shown(journal.bytes));
  }
  tarven::fuzzing::ReferenceRecord fields;
  if (accepted) fields = checkedRecord(record, journal.bytes);

  // The verdict the rules give; for bytes the reader refuses, whether they hold a record at all
  // (set aside) or not (dropped) is known only of a built journal.
  std::optional<tarven::JournalVerdict> want;
  if (accepted) {
    bool namesTarget = record.hostPath == kFile;
    bool sameFile = fileThere && record.file == fileIdentity;
    std::optional<std::string> target;
    if (fileThere) target = file;
    want = programVerdict(tarven::fuzzing::referenceVerdict(fields, namesTarget, sameFile, target));
  } else if (journal.built) {
    want = journal.holdsRecord ? tarven::JournalVerdict::notBelieved
                               : tarven::JournalVerdict::noRecord;
  }

  tarven::fuzzing::writeBytes("TARVEN.JNL", journal.bytes);
  int descriptors = tarven::fuzzing::openDescriptorCount();
  const std::vector<std::string> targets = {std::string(kFile)};
  tarven::JournalFinding found;
  if (tarven::undoTornAppend(host, targets, found) != tarven::HostError::none) {
    finding("journal: the repair failed in a scratch directory");
  }
  if (tarven::fuzzing::openDescriptorCount() != descriptors) {
    finding("journal: a file descriptor was left open");
  }
  bool verdictAllowed = want ? found.verdict == *want
                             : found.verdict == tarven::JournalVerdict::noRecord ||
                                   found.verdict == tarven::JournalVerdict::notBelieved;
  if (!verdictAllowed) {
    finding(std::string("journal: the repair's verdict is ") + verdictName(found.verdict) +
            ", the rules' " + (want ? verdictName(*want) : "no record or not believed") +
            "; journal " + shown(journal.bytes));
  }
  std::map<std::string, std::string> expected;
  expected[std::string(kOtherFile)] = file;
  if (fileThere) {
    bool torn = found.verdict == tarven::JournalVerdict::torn;
    expected[std::string(kFile)] = torn ? tarven::fuzzing::referencePutBack(fields, file) : file;
  }
  if (found.verdict == tarven::JournalVerdict::notBelieved) expected["TARVEN.JNX"] = journal.bytes;
  std::map<std::string, std::string> left = tarven::fuzzing::directoryContents();
  if (left != expected) {
    std::string seen;
    for (const auto& [name, bytes] : left) seen += " " + name + " = " + shown(bytes);
    std::string wanted;
    for (const auto& [name, bytes] : expected) wanted += " " + name + " = " + shown(bytes);
    finding("journal: after the repair the directory holds" + seen + ", the rules say" + wanted +
            "; journal " + shown(journal.bytes));
  }
  return 0;
}
