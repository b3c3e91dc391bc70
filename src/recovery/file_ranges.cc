// Comparing, summing and copying file ranges piece by piece.
#include "recovery/file_ranges.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "recovery/running_checksum.h"

namespace tarven {

namespace {

constexpr std::size_t kComparePiece = 4096;

std::size_t pieceOf(std::int64_t left, std::size_t most) {
  return static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(most)));
}

// Reads `length` bytes of `file` from `at` into `buffer` a piece at a time and hands each piece
// to `take` with how far into the range it starts; `take` answers whether to go on. `whole`
// tells whether every piece was read in full and taken.
template <typename Take>
HostError eachPiece(HostFile& file, std::int64_t at, std::int64_t length, std::span<char> buffer,
                    bool& whole, Take take) {
  whole = false;
  for (std::int64_t done = 0; done < length;) {
    std::size_t step = pieceOf(length - done, buffer.size());
    std::size_t got = 0;
    if (HostError error = file.readAt(at + done, buffer.data(), step, got);
        error != HostError::none) {
      return error;
    }
    if (got != step || !take(done, std::string_view(buffer.data(), step))) return HostError::none;
    done += static_cast<std::int64_t>(step);
  }
  whole = true;
  return HostError::none;
}

}  // namespace

HostError holdsBytes(HostFile& file, std::int64_t at, std::string_view bytes, bool& holds) {
  std::array<char, kComparePiece> piece;
  return eachPiece(file, at, static_cast<std::int64_t>(bytes.size()), piece, holds,
                   [&](std::int64_t done, std::string_view read) {
                     return read == bytes.substr(static_cast<std::size_t>(done), read.size());
                   });
}

HostError holdsRange(HostFile& file, std::int64_t at, HostFile& source, std::int64_t from,
                     std::int64_t length, bool& holds) {
  std::array<char, kComparePiece> theirs;
  HostError failed = HostError::none;
  HostError error =
      eachPiece(source, from, length, theirs, holds, [&](std::int64_t done, std::string_view read) {
        bool same = false;
        failed = holdsBytes(file, at + done, read, same);
        return failed == HostError::none && same;
      });
  if (failed != HostError::none) holds = false;
  return error != HostError::none ? error : failed;
}

HostError checksumOfRange(HostFile& file, std::int64_t at, std::int64_t length,
                          std::uint64_t& checksum, bool& whole) {
  RunningChecksum sum;
  std::array<char, kComparePiece> piece;
  HostError error =
      eachPiece(file, at, length, piece, whole, [&](std::int64_t, std::string_view read) {
        sum.add(read.data(), read.size());
        return true;
      });
  if (whole) checksum = sum.value();
  return error;
}

HostError copyRange(HostFile& source, std::int64_t from, HostFile& target, std::int64_t at,
                    std::int64_t length, std::int64_t& copied) {
  copied = 0;
  if (length <= 0) return HostError::none;
  // On the heap: a piece of a copy is larger than a stack a platform's thread may have.
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kRangePiece]);
  if (!piece) return HostError::outOfMemory;
  HostError failed = HostError::none;
  bool whole = false;
  HostError error = eachPiece(source, from, length, {piece.get(), kRangePiece}, whole,
                              [&](std::int64_t done, std::string_view read) {
                                std::size_t written = 0;
                                failed = target.writeAt(at + done, read, written);
                                copied += static_cast<std::int64_t>(written);
                                return failed == HostError::none;
                              });
  if (error != HostError::none) return error;
  if (failed != HostError::none) return failed;
  return whole ? HostError::none : HostError::deviceError;  // the source ended early
}

}  // namespace tarven
