// What a put-back from the journal may leave, worked out from the rule alone, to hold the
// program's repair against.
#pragma once

#include <cstdint>
#include <string>

namespace tarven::fuzzing {

// A record as its fields read, whether or not they fit together.
struct ReferenceRecord {
  std::uint64_t originalSize = 0;
  std::uint64_t appendStart = 0;
  std::uint64_t writeOffset = 0;
  std::string displaced;
  std::string data;
};

// Whether the fields fit together the way a run writes them: the append starts within the
// original file, the displaced bytes are the file's from there to its end, the write goes at
// or after the append's start, and it writes something.
bool referenceFieldsAgree(const ReferenceRecord& record);

// Whether a record of `recordLength` bytes may stand at the start of a journal of
// `journalLength` bytes: exactly when it is the whole journal, or when it fits in a page of 4096
// bytes and the journal is longer (the rest being what a longer, earlier record left).
bool referenceLengthFits(std::uint64_t recordLength, std::uint64_t journalLength);

// The file after the put-back of a record that fits together: as the append found it when
// `file` holds exactly a beginning (not nothing, not all) of the record's data at its write
// offset and nothing past that; `file` itself otherwise.
std::string referencePutBack(const ReferenceRecord& record, const std::string& file);

}  // namespace tarven::fuzzing
