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
  std::uint64_t pieceStart = 0;
  std::uint64_t pieceLength = 0;
  std::uint64_t pieceChecksum = 0;
  bool last = true;
};

// Whether the fields fit together the way a run writes them: the append starts within the
// original file, the displaced bytes are the file's from there to its end and no more than the
// 128-byte tail an append overwrites, and the piece starts at or after the append's start and
// writes something.
bool referenceFieldsAgree(const ReferenceRecord& record);

// What the next run makes of a record whose fields fit together.
enum class ReferenceVerdict { intact, torn, notBelieved };

// The verdict on a record that names one of the run's files (`namesTarget`) which is the file
// it was written for (`sameFile`), the file holding `file` (nothing when it is gone). Believed
// only when the file's size is one the piece's write could leave: from the larger of the
// original size and the piece's start up to the larger of the original size and the piece's
// end. Intact when the last piece stands whole (its checksum) or nothing was written (the file
// as it was); else torn.
ReferenceVerdict referenceVerdict(const ReferenceRecord& record, bool namesTarget, bool sameFile,
                                  const std::optional<std::string>& file);

// The file as the append found it: its bytes up to the append's start, then the displaced ones.
std::string referencePutBack(const ReferenceRecord& record, const std::string& file);

}  // namespace tarven::fuzzing
