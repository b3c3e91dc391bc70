// Shared pieces of the fuzz targets: the long-run escape, a scratch directory per execution,
// file helpers and the report of a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarven::fuzzing {

// Upper bound on what `expandRuns` produces, so one execution stays fast: room for a line past
// the 32767-byte limit and some more lines.
inline constexpr std::size_t kMaxExpanded = 40 * 1024;

// The fuzzer's bytes as a string.
std::string bytesOf(const std::uint8_t* data, std::size_t size);

// Decodes the escape that lets a small input stand for long lines: 0xFF 0x00 is one 0xFF byte;
// 0xFF hi lo c with hi >= 1 is (hi * 256 + lo) copies of the byte c; an escape cut off by the
// end of the input is dropped. Every other byte stands for itself. The result is cut at `cap`.
std::string expandRuns(std::string_view encoded, std::size_t cap = kMaxExpanded);

// A fresh, empty directory made the current directory for the lifetime of the object; on
// destruction the previous current directory is restored and the directory removed.
class ScratchRun {
 public:
  ScratchRun();
  ~ScratchRun();
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;
};

// Files in the current directory.
void writeBytes(const std::string& name, std::string_view bytes);
std::optional<std::string> readBytes(const std::string& name);

// Every entry of the current directory with its contents ("<directory>" for a directory).
std::map<std::string, std::string> directoryContents();

// How many file descriptors the process has open.
int openDescriptorCount();

// A byte string shown with C escapes, cut to `limit` bytes, for reports.
std::string shown(std::string_view bytes, std::size_t limit = 400);

// Reports a broken invariant and aborts, so that libFuzzer saves the input.
[[noreturn]] void finding(const std::string& what);

}  // namespace tarven::fuzzing
