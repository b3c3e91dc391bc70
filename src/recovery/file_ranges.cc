// Comparing, summing and copying file ranges piece by piece.
#include "recovery/file_ranges.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "recovery/running_checksum.h"

namespace tarven {

namespace {

constexpr std::size_t kComparePiece = 4096;

std::size_t pieceOf(std::int64_t left, std::size_t most) {
  return static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(most)));
}

}  // namespace

HostError holdsBytes(HostFile& file, std::int64_t at, std::string_view bytes, bool& holds) {
  holds = false;
  std::array<char, kComparePiece> piece;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t step = std::min(piece.size(), bytes.size() - done);
    std::size_t got = 0;
    if (HostError error = file.readAt(at + static_cast<std::int64_t>(done), piece.data(), step, got);
        error != HostError::none) {
      return error;
    }
    if (got != step || std::memcmp(piece.data(), bytes.data() + done, step) != 0) {
      return HostError::none;
    }
    done += step;
  }
  holds = true;
  return HostError::none;
}

HostError holdsRange(HostFile& file, std::int64_t at, HostFile& source, std::int64_t from,
                     std::int64_t length, bool& holds) {
  holds = false;
  std::array<char, kComparePiece> theirs;
  for (std::int64_t done = 0; done < length;) {
    std::size_t step = pieceOf(length - done, theirs.size());
    std::size_t got = 0;
    if (HostError error = source.readAt(from + done, theirs.data(), step, got);
        error != HostError::none) {
      return error;
    }
    if (got != step) return HostError::none;
    bool same = false;
    if (HostError error = holdsBytes(file, at + done, {theirs.data(), step}, same);
        error != HostError::none || !same) {
      return error;
    }
    done += static_cast<std::int64_t>(step);
  }
  holds = true;
  return HostError::none;
}

HostError checksumOfRange(HostFile& file, std::int64_t at, std::int64_t length,
                          std::uint64_t& checksum, bool& whole) {
  whole = false;
  RunningChecksum sum;
  std::array<char, kComparePiece> piece;
  for (std::int64_t done = 0; done < length;) {
    std::size_t step = pieceOf(length - done, piece.size());
    std::size_t got = 0;
    if (HostError error = file.readAt(at + done, piece.data(), step, got);
        error != HostError::none) {
      return error;
    }
    if (got != step) return HostError::none;
    sum.add(piece.data(), step);
    done += static_cast<std::int64_t>(step);
  }
  checksum = sum.value();
  whole = true;
  return HostError::none;
}

HostError copyRange(HostFile& source, std::int64_t from, HostFile& target, std::int64_t at,
                    std::int64_t length, std::int64_t& copied) {
  copied = 0;
  if (length <= 0) return HostError::none;
  // On the heap: a piece of a copy is larger than a stack a platform's thread may have.
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kRangePiece]);
  if (!piece) return HostError::outOfMemory;
  while (copied < length) {
    std::size_t step = pieceOf(length - copied, kRangePiece);
    std::size_t got = 0;
    if (HostError error = source.readAt(from + copied, piece.get(), step, got);
        error != HostError::none) {
      return error;
    }
    if (got != step) return HostError::deviceError;
    std::size_t written = 0;
    HostError error = target.writeAt(at + copied, std::string_view(piece.get(), step), written);
    copied += static_cast<std::int64_t>(written);
    if (error != HostError::none) return error;
  }
  return HostError::none;
}

}  // namespace tarven
