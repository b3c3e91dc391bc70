// Ranges of open files compared, summed and copied: "does this file hold these bytes here", in
// one place for every record's user (the append journal's put-back, the serve journal's intake
// and hand-over). Each works piece by piece through buffers of its own on the stack, so a range
// of any length takes no memory; a file that ends before the range does not hold it.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

// The most bytes one read or write of a copy moves.
inline constexpr std::size_t kRangePiece = 64 * 1024;

// Whether `file` holds `bytes` from `at` on.
HostError holdsBytes(HostFile& file, std::int64_t at, std::string_view bytes, bool& holds);

// Whether `file` holds from `at` on the `length` bytes that `source` holds from `from` on.
HostError holdsRange(HostFile& file, std::int64_t at, HostFile& source, std::int64_t from,
                     std::int64_t length, bool& holds);

// The checksum (RunningChecksum) of the `length` bytes of `file` from `at` on; `whole` is false
// when the file ends before them.
HostError checksumOfRange(HostFile& file, std::int64_t at, std::int64_t length,
                          std::uint64_t& checksum, bool& whole);

// Copies the `length` bytes of `source` from `from` on into `target` from `at` on, at most
// kRangePiece bytes a write. `copied` counts the bytes that reached the target; a source that
// ends before the range is a deviceError (it was shorter than it had been).
HostError copyRange(HostFile& source, std::int64_t from, HostFile& target, std::int64_t at,
                    std::int64_t length, std::int64_t& copied);

}  // namespace tarven
