// Scratch directories and file helpers for the tests; the child runs of the program are in
// test_support_posix.cc and test_support_win32.cc.
#include "test_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tarven::testing {

// Gives tests a throwaway directory, a temporary change of the current directory, and helpers that
// move whole files as bytes. ScratchDir and InDirectory undo their work in their destructors; the
// current directory belongs to the process, so relative paths on every thread follow an
// InDirectory while it lives. For a child run, runProgramApart captures the two output streams in
// separate files and reads them back through contentOf and readAllFrom.
ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& base) {
  std::random_device seed;
  std::mt19937_64 names(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        std::filesystem::path(base) / ("tarven-test-" + std::to_string(names() % 1000000000));
    std::error_code error;
    // For a directory that already exists this returns false, so one left by another run is never
    // shared; the loop then draws another name.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no scratch directory under " + base);
}

namespace {

// Gives the owner every right on `dir` and the directories below it, so that a test that ended
// before it could undo a protection leaves nothing its user cannot remove.
void openForRemoval(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Must come before the listing, which needs read and search rights on the directory itself.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator at(dir, ignored), end; at != end; at.increment(ignored)) {
    // is_directory follows links, so without the symlink test the walk could change rights outside
    // the scratch directory.
    if (at->is_directory(ignored) && !at->is_symlink(ignored)) openForRemoval(at->path());
  }
}

}  // namespace

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  openForRemoval(path_);
  std::filesystem::remove_all(path_, ignored);
}

TestChannels::TestChannels(const std::string& station) : table_(host_) {
  if (host_.openStation(station) != HostError::none) {
    throw std::runtime_error("no station " + station);
  }
}

// The lock file stays in each directory a run locks: the station's, and a file set's elsewhere.
bool isLeftByTheHost(const std::string& name) {
  return name == "TARVEN.LCK" || name.ends_with("/TARVEN.LCK") || name.ends_with("\\TARVEN.LCK");
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well, since writing to a failed stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string readAllFrom(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

std::string crlfText(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The length test comes first because the unsigned subtraction would wrap for a text shorter
  // than `end`.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string visible(const std::string& bytes) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string shown;
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index before kHex. A
    // carriage return, 0x0D, shows as <0D>.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += "<";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
      shown += ">";
    }
  }
  return shown;
}

namespace {
// Made absolute when the test program starts, before any test changes the current directory.
const std::string kProgramPath = std::filesystem::absolute(TARVEN_BINARY).string();
}  // namespace

std::string programPath() { return kProgramPath; }

std::string contentOf(std::FILE* file) {
  // readAllFrom starts at the descriptor's offset, which writing leaves at the end of the file.
  std::rewind(file);
  return readAllFrom(fileno(file));
}

SeparateOutput runProgramApart(const std::string& dir, const std::vector<std::string>& args) {
  std::FILE* out = captureFile();
  std::FILE* err = captureFile();
  SeparateOutput result;
  result.exitStatus = runChild(dir, args, out, err);
  result.out = contentOf(out);
  result.err = contentOf(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

}  // namespace tarven::testing
