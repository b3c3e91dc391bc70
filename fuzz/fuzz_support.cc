// Shared pieces of the fuzz targets.
#include "fuzz_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tarven::fuzzing {

namespace {

namespace fs = std::filesystem;

// Gives fuzz targets an input decoder, a disposable working directory and a way to report
// failures. ScratchRun remembers the current directory and moves into an empty one, where the file
// helpers then work by relative name. Its destructor moves back and deletes that directory, while
// the base directory above it lasts until normal process exit. finding uses the same remembered
// directory to move back before it aborts.
constexpr unsigned char kEscape = 0xFF;

// The directory every scratch run of this process is made in; removed when the process exits.
const fs::path& scratchBase() {
  // Never destroyed, so that the exit handler that removes it can still use it.
  static const fs::path* base = [] {
    std::string pattern = (fs::temp_directory_path() / "tarven-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* made = new fs::path(pattern);
    // Registered once, with the base's creation. Exit handlers do not run on abort, so a finding
    // leaves the base directory behind.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratchBase(), ignored);
    });
    return made;
  }();
  return *base;
}

// The current directory before the scratch run began, restored before a finding is reported.
fs::path& homeDirectory() {
  static fs::path home;
  return home;
}

}  // namespace

// The explicit size keeps NUL bytes, which a plain C string conversion would stop at.
std::string bytesOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string expandRuns(std::string_view encoded, std::size_t cap) {
  std::string out;
  std::size_t i = 0;
  while (i < encoded.size() && out.size() < cap) {
    auto byte = static_cast<unsigned char>(encoded[i]);
    if (byte != kEscape) {
      out += encoded[i++];
      continue;
    }
    if (i + 1 >= encoded.size()) break;
    auto hi = static_cast<unsigned char>(encoded[i + 1]);
    if (hi == 0) {
      out += encoded[i];
      i += 2;
      continue;
    }
    // A run needs all four bytes. For example, FF 01 02 41 gives 1 * 256 + 2 = 258 copies of 'A'.
    if (i + 3 >= encoded.size()) break;
    std::size_t count = hi * 256u + static_cast<unsigned char>(encoded[i + 2]);
    // The count is limited to the room left, so a few input bytes cannot grow the result past cap.
    out.append(std::min(count, cap - out.size()), encoded[i + 3]);
    i += 4;
  }
  if (out.size() > cap) out.resize(cap);
  return out;
}

ScratchRun::ScratchRun() {
  // This must be read before the move into the scratch directory, or there would be no way back.
  homeDirectory() = fs::current_path();
  fs::path dir = scratchBase() / "run";
  std::error_code ignored;
  // The name is fixed, so leftovers are cleared first to start empty. For the same reason only one
  // ScratchRun may exist at a time: a second would delete the first one's directory.
  fs::remove_all(dir, ignored);
  fs::create_directory(dir);
  fs::current_path(dir);
}

ScratchRun::~ScratchRun() {
  std::error_code ignored;
  // Leaving comes before deleting, so that the process is not left in a removed directory.
  fs::current_path(homeDirectory(), ignored);
  fs::remove_all(scratchBase() / "run", ignored);
}

void writeBytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) finding("could not write the scratch file " + name);
}

std::optional<std::string> readBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> directoryContents() {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      contents[name] = "<directory>";
    } else {
      contents[name] = readBytes(name).value_or("<unreadable>");
    }
  }
  return contents;
}

int openDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

std::string shown(std::string_view bytes, std::size_t limit) {
  std::ostringstream out;
  out << '"';
  // The limit counts input bytes, so the escaped text can be longer than limit.
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out << "\\r";
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '"' || c == '\\') {
      out << '\\' << bytes[i];
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out << hex;
    } else {
      out << bytes[i];
    }
  }
  out << '"';
  if (bytes.size() > limit) out << "... (" << bytes.size() << " bytes)";
  return out.str();
}

void finding(const std::string& what) {
  // The path is empty until the first ScratchRun. Moving back matters because a relative path used
  // to save the failing input would otherwise resolve inside the scratch directory.
  if (!homeDirectory().empty()) {
    std::error_code ignored;
    fs::current_path(homeDirectory(), ignored);
  }
  std::fprintf(stderr, "\n==== tarven fuzz finding ====\n%s\n=============================\n",
               what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarven::fuzzing
