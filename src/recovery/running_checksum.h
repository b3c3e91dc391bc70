// A running checksum of bytes in the order they come: the progress record stamps the part of
// the input a run has answered with it, the append journal what an append writes, and every
// record's frame its own bytes. It can be fed in pieces of any size with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarven {

class RunningChecksum {
 public:
  void add(const char* bytes, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // A hole of `size` bytes (NULs the file does not hold): counted in the length and mixed in
  // as its size, in one step however large it is. A file's holes lie where they lie, so its
  // checksum is the same on every reading; it is not that of the same bytes held as NULs.
  void addHole(std::uint64_t size);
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
