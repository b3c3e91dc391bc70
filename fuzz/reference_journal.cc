// The trust and put-back rules, written out plainly.
#include "reference_journal.h"

#include <algorithm>

namespace tarven::fuzzing {

// Judges a journal record against a file's bytes held in memory, without opening files or keeping
// state. The field test comes first: referenceVerdict and referencePutBack count on appendStart
// lying within originalSize and on displaced having the matching length.
bool referenceFieldsAgree(const ReferenceRecord& record) {
  // The first test must precede the subtraction, which would wrap on unsigned values.
  return record.appendStart <= record.originalSize &&
         record.displaced.size() == record.originalSize - record.appendStart &&
         record.displaced.size() <= 128 && !record.data.empty();
}

bool referenceLengthFits(std::uint64_t recordLength, std::uint64_t journalLength) {
  if (recordLength == journalLength) return true;
  bool fitsInAPage = recordLength <= 4096;
  return fitsInAPage && journalLength > recordLength;
}

ReferenceVerdict referenceVerdict(const ReferenceRecord& record, bool namesTarget, bool sameFile,
                                  const std::optional<std::string>& file) {
  if (!namesTarget) return ReferenceVerdict::notBelieved;
  if (!file) return ReferenceVerdict::intact;  // nothing left to put back
  if (!sameFile || file->size() < record.appendStart) return ReferenceVerdict::notBelieved;
  std::size_t matched = 0;
  while (record.appendStart + matched < file->size() && matched < record.data.size() &&
         (*file)[record.appendStart + matched] == record.data[matched]) {
    ++matched;
  }
  std::uint64_t reached = record.appendStart + matched;
  // With originalSize 300, appendStart 200 and 150 data bytes, a match of 40 reaches 240, so the
  // size must still be 300; a full match reaches 350 and the file must have grown to that.
  if (file->size() != std::max<std::uint64_t>(record.originalSize, reached)) {
    return ReferenceVerdict::notBelieved;
  }
  if (reached < record.originalSize && file->substr(reached) != record.displaced.substr(matched)) {
    return ReferenceVerdict::notBelieved;
  }
  if (matched == 0 || matched == record.data.size()) return ReferenceVerdict::intact;
  return ReferenceVerdict::torn;
}

std::string referencePutBack(const ReferenceRecord& record, const std::string& file) {
  return file.substr(0, record.appendStart) + record.displaced;
}

}  // namespace tarven::fuzzing
