// The put-back rule, written out plainly.
#include "reference_journal.h"

#include <algorithm>

namespace tarven::fuzzing {

bool referenceFieldsAgree(const ReferenceRecord& record) {
  return record.appendStart <= record.originalSize &&
         record.displaced.size() == record.originalSize - record.appendStart &&
         record.writeOffset >= record.appendStart && !record.data.empty();
}

bool referenceLengthFits(std::uint64_t recordLength, std::uint64_t journalLength) {
  if (recordLength == journalLength) return true;
  bool fitsInAPage = recordLength <= 4096;
  return fitsInAPage && journalLength > recordLength;
}

std::string referencePutBack(const ReferenceRecord& record, const std::string& file) {
  std::size_t matched = 0;
  while (record.writeOffset + matched < file.size() && matched < record.data.size() &&
         file[record.writeOffset + matched] == record.data[matched]) {
    ++matched;
  }
  bool torn =
      matched > 0 && matched < record.data.size() &&
      file.size() == std::max<std::uint64_t>(record.originalSize, record.writeOffset + matched);
  if (!torn) return file;
  std::string before = file.substr(0, record.originalSize);
  before.replace(record.appendStart, record.displaced.size(), record.displaced);
  return before;
}

}  // namespace tarven::fuzzing
