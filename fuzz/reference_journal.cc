// The trust and put-back rules, written out plainly.
#include "reference_journal.h"

#include <algorithm>

#include "recovery/running_checksum.h"

namespace tarven::fuzzing {

bool referenceFieldsAgree(const ReferenceRecord& record) {
  constexpr std::uint64_t kLargest = (std::uint64_t{1} << 62) - 1;
  // The bound on appendStart comes before the subtraction, which would otherwise wrap round. Start
  // and length each stay below 2^62, so referenceVerdict can add them without overflow.
  return record.originalSize <= kLargest && record.appendStart <= record.originalSize &&
         record.displaced.size() == record.originalSize - record.appendStart &&
         record.displaced.size() <= 128 && record.pieceStart >= record.appendStart &&
         record.pieceStart <= kLargest && record.pieceLength > 0 &&
         record.pieceLength <= kLargest;
}

ReferenceVerdict referenceVerdict(const ReferenceRecord& record, bool namesTarget, bool sameFile,
                                  const std::optional<std::string>& file) {
  if (!namesTarget) return ReferenceVerdict::notBelieved;
  if (!file) return ReferenceVerdict::intact;  // nothing left to put back
  if (!sameFile) return ReferenceVerdict::notBelieved;
  std::uint64_t size = file->size();
  std::uint64_t pieceEnd = record.pieceStart + record.pieceLength;
  // With originalSize 1000 and pieceStart 900, a pieceLength of 300 admits sizes 1000 to 1200, one
  // of 50 only 1000.
  if (size < std::max(record.originalSize, record.pieceStart) ||
      size > std::max(record.originalSize, pieceEnd)) {
    return ReferenceVerdict::notBelieved;
  }
  if (record.last && size == pieceEnd) {
    RunningChecksum sum;
    // The file ends at pieceEnd here, so the rest from pieceStart is exactly the piece.
    sum.add(std::string_view(*file).substr(record.pieceStart));
    if (sum.value() == record.pieceChecksum) return ReferenceVerdict::intact;
  }
  // A later piece, starting past appendStart, counts as torn even at the original size: the bytes
  // before it are already the append's.
  if (record.pieceStart == record.appendStart && size == record.originalSize &&
      file->substr(record.appendStart) == record.displaced) {
    return ReferenceVerdict::intact;
  }
  return ReferenceVerdict::torn;
}

std::string referencePutBack(const ReferenceRecord& record, const std::string& file) {
  return file.substr(0, record.appendStart) + record.displaced;
}

}  // namespace tarven::fuzzing
