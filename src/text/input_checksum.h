// A running checksum of a file's bytes, in the order they are read: the progress record
// stamps the part of the input a run has answered with it, so that a later run can tell the
// same input from another one. It can be fed in pieces of any size with the same result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarven {

class InputChecksum {
 public:
  void add(const char* bytes, std::size_t size);
  // The checksum of everything added so far (adding more afterwards is fine).
  std::uint64_t value() const;

 private:
  void mixWord(std::uint64_t word);

  std::uint64_t state_ = 0x6A09E667F3BCC909ULL;
  std::uint64_t word_ = 0;  // the bytes of an unfinished 8-byte word, first byte lowest
  unsigned filled_ = 0;     // how many bytes word_ holds
  std::uint64_t length_ = 0;
};

}  // namespace tarven
