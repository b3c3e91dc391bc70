// A plain reading of a text file's bytes, line by line, written straight from the reading
// rules so that the buffered text channel can be held against it.
//
// A UTF-8 byte-order mark (EF BB BF) as the file's first bytes is no text: reading starts after
// it. A CR and an LF each end a line and are not stored; the LF directly after a CR belongs to it
// (one end); NUL bytes are dropped; the first 0x1A byte is the end of everything. The end test is
// true when no byte is left before that end. Reading with no byte left fails with 62; a line that
// would grow past 32767 bytes fails with 14.
#pragma once

#include <cstddef>
#include <string>

namespace tarven::fuzzing {

inline constexpr std::size_t kReferenceMaxText = 32767;

// A failure of a reference component, with the code the program would raise.
struct ReferenceFailure {
  int code;
};

class ReferenceReader {
 public:
  explicit ReferenceReader(std::string bytes);

  bool atEnd() const { return pos_ >= end_; }
  std::string readLine();  // throws ReferenceFailure

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t end_;
};

// Upper-cases a to z only.
std::string referenceUpper(std::string text);

// Whether the first byte after leading spaces exists and is above 0x20.
bool referenceVisible(const std::string& text);

// The text without leading spaces.
std::string withoutLeadingSpaces(const std::string& text);

}  // namespace tarven::fuzzing
