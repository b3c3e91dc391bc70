// Scratch directory and input generators shared by the micro benchmarks.
#include "bench_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tarven::bench {

namespace {

// Puts benchmark inputs into a private temporary directory, created on the first request for a
// path and removed at normal process exit. The line and NUL generators build their contents in
// memory and hand them to scratchFile, which writes them and returns the path. lineFile first
// looks for a file named after its parameters, so a repeated call costs no generation.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarven-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // path only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

const std::filesystem::path& scratch() {
  static ScratchDirectory directory;
  return directory.path();
}

}  // namespace

std::string scratchFile(const std::string& name, const std::string& text) {
  std::filesystem::path path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

std::string lineFile(std::size_t lineLength, std::size_t totalBytes, LineShape shape) {
  std::string name = "lines-" + std::to_string(lineLength) + "-" + std::to_string(totalBytes) +
                     "-" + std::to_string(static_cast<int>(shape));
  std::filesystem::path path = scratch() / name;
  if (std::filesystem::exists(path)) return path.string();
  std::string line;
  for (std::size_t i = 0; i < lineLength; ++i) {
    line += static_cast<char>('a' + i % 26);
    if (shape == LineShape::nulEvery) line += '\0';
  }
  const std::string ends[] = {"\r\n", "\n", "\r"};
  std::string text;
  text.reserve(totalBytes + line.size() + 2);
  // Only whole lines are added: 30 letters with CR LF and 100 bytes asked for give four lines, 128
  // bytes. The overshoot stays below one line with its ending, which the reserve above allows for.
  for (std::size_t i = 0; text.size() < totalBytes; ++i) {
    text += line;
    // nulEvery falls through to the last choice and shares CR LF with crLf.
    text += shape == LineShape::lf ? ends[1] : shape == LineShape::mixed ? ends[i % 3] : ends[0];
  }
  return scratchFile(name, text);
}

std::string nulFile(std::size_t totalBytes) {
  return scratchFile("nul-" + std::to_string(totalBytes), std::string(totalBytes, '\0'));
}

std::string messageText(std::size_t count) {
  std::string text;
  char header[64];
  for (std::size_t i = 0; i < count; ++i) {
    // The index gives each message its own call; even a 20-digit number leaves the header well
    // inside the 64 bytes.
    std::snprintf(header, sizeof header, "SP ALL @ WW < CALL%zu\r\n", i);
    text += header;
    text += "Weekly net on the usual frequency\r\n";
    text += "R:261222/1830Z @:BOARD.REGION.COUNTRY\r\n";
    text += "Hello all,\r\n";
    text += "the net starts at eight tonight, as every week.\r\n";
    text += "73 and see you there\r\n";
    text += "/EX\r\n";
  }
  return text;
}

}  // namespace tarven::bench
