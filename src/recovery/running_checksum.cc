// The running checksum: 8-byte words mixed in with a multiply and a shift.
#include "recovery/running_checksum.h"

namespace tarven {

namespace {
// Mixes bytes into a 64-bit state a word at a time, holding an unfinished word back until later
// bytes or a hole complete it. Stored checksums depend on these constants and steps.
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

std::uint64_t scramble(std::uint64_t x) {
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  return x;
}
}  // namespace

void RunningChecksum::mixWord(std::uint64_t word) {
  state_ = (state_ ^ word) * kMultiplier;
  state_ ^= state_ >> 29;
}

void RunningChecksum::add(const char* bytes, std::size_t size) {
  length_ += size;
  // Fills up the held word first, so that word boundaries do not depend on the pieces: 3 bytes and
  // then 10 mix one word and hold 5, as 13 at once do.
  while (size > 0 && filled_ != 0) {
    word_ |= std::uint64_t{static_cast<unsigned char>(*bytes)} << (8 * filled_);
    ++bytes;
    --size;
    if (++filled_ == 8) {
      mixWord(word_);
      word_ = 0;
      filled_ = 0;
    }
  }
  for (; size >= 8; bytes += 8, size -= 8) {
    std::uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    mixWord(word);
  }
  for (; size > 0; ++bytes, --size) {
    word_ |= std::uint64_t{static_cast<unsigned char>(*bytes)} << (8 * filled_);
    ++filled_;
  }
}

void RunningChecksum::addHole(std::uint64_t size) {
  constexpr std::uint64_t kHoleMark = 0xD6E8FEB86659FD93ULL;
  length_ += size;
  mixWord(word_ ^ kHoleMark ^ scramble(size + filled_));
  word_ = 0;
  filled_ = 0;
}

std::uint64_t RunningChecksum::value() const {
  // Works on copies, leaving the held word open for more bytes.
  return scramble((state_ ^ word_ ^ (length_ * kMultiplier)) + filled_);
}

}  // namespace tarven
