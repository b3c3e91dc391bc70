// What a put-back from the journal may leave, worked out from the rules alone, to hold the
// program's repair against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarven::fuzzing {

// A record as its fields read, whether or not they fit together.
struct ReferenceRecord {
  std::uint64_t originalSize = 0;
  std::uint64_t appendStart = 0;
  std::string displaced;
  std::string data;
};

// Whether the fields fit together the way a run writes them: the append starts within the
// original file, the displaced bytes are the file's from there to its end and no more than the
// 128-byte tail an append overwrites, and it writes something.
bool referenceFieldsAgree(const ReferenceRecord& record);

// Whether a record of `recordLength` bytes may stand at the start of a journal of
// `journalLength` bytes: exactly when it is the whole journal, or when it fits in a page of 4096
// bytes and the journal is longer (the rest being what a longer, earlier record left).
bool referenceLengthFits(std::uint64_t recordLength, std::uint64_t journalLength);

// What the next run makes of a record whose fields fit together.
enum class ReferenceVerdict { intact, torn, notBelieved };

// The verdict on a record that names one of the run's files (`namesTarget`) which is the file
// it was written for (`sameFile`), the file holding `file` (nothing when it is gone). Believed
// only when the file's bytes from the append's start are a beginning of the data, followed by
// the rest of the original tail up to the original end where the data had not reached, and
// nothing more; torn when that beginning is neither nothing nor all of the data.
ReferenceVerdict referenceVerdict(const ReferenceRecord& record, bool namesTarget, bool sameFile,
                                  const std::optional<std::string>& file);

// The file as the append found it: its bytes up to the append's start, then the displaced ones.
std::string referencePutBack(const ReferenceRecord& record, const std::string& file);

}  // namespace tarven::fuzzing
