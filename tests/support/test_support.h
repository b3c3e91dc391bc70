// Shared pieces of the tests: a scratch directory, whole-file reads and writes, small text
// helpers, the failure code an operation raises, and running the built program as a child.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "text/channel_table.h"
#include "text/failure_code.h"

namespace tarven::testing {

// A fresh directory under the system's temporary directory (or under `base`), removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  explicit ScratchDir(const std::string& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The channels a test opens files in outside a run: a table of its own on the host's file
// system with `station` as its station, so that nothing (the journal, the spare buffers) is
// shared between tests and the process's current directory plays no part.
class TestChannels {
 public:
  explicit TestChannels(const std::string& station);
  TestChannels() : table_(host_) {}  // for absolute host paths only
  TestChannels(const TestChannels&) = delete;
  TestChannels& operator=(const TestChannels&) = delete;

  operator ChannelTable&() { return table_; }
  ChannelTable& table() { return table_; }
  NativeFileSystem& host() { return host_; }

 private:
  NativeFileSystem host_;
  ChannelTable table_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// Everything still to be read from `fd`, up to its end.
std::string readAllFrom(int fd);

// Everything written to the temporary file `file`, from its start.
std::string contentOf(std::FILE* file);

// A new temporary file open for reading and writing, removed when closed; throws when none can
// be made. (The Windows C runtime's tmpfile names its files by a counter of its own, so test
// programs running side by side take the same names.)
std::FILE* captureFile();

// The lines, each followed by CR LF.
std::string crlfText(const std::vector<std::string>& lines);

bool endsWith(const std::string& text, const std::string& end);

// The bytes with every control byte and high byte shown as <XX>, so that a failing case can be
// read.
std::string visible(const std::string& bytes);

constexpr FailureCode kNoFailure{0};

// The failure code `operation` raises, or kNoFailure.
FailureCode failureOf(auto&& operation) {
  try {
    operation();
  } catch (const Failure& failure) {
    return failure.code;
  }
  return kNoFailure;
}

struct ProgramResult {
  int exitStatus = -1;  // the exit status, or 128 + signal number
  std::string output;   // standard output and standard error, as written
};

// Runs the built tarven in `dir` with `args`, standard input from /dev/null.
ProgramResult runProgram(const std::string& dir, const std::vector<std::string>& args = {});

struct SeparateOutput {
  int exitStatus = -1;  // the exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
};

// Like runProgram, with standard output and standard error kept apart.
SeparateOutput runProgramApart(const std::string& dir, const std::vector<std::string>& args = {});

// Runs the built program in `dir` with `args`, standard input from the null device, standard
// output and error into `out` and `err` (they may be the same file); gives the exit status, or
// 128 + signal number. One per platform.
int runChild(const std::string& dir, const std::vector<std::string>& args, std::FILE* out,
             std::FILE* err);

// Takes the station lock of the directory `dir` as a run takes it (its lock file, made when
// missing, write-locked), waiting while another holds it when `wait`; the descriptor, which
// drops the lock when closed, or -1 when it is busy and `wait` is false. POSIX hosts only.
int lockStationOf(const std::string& dir, bool wait);

// Runs the program `command[0]` (a path) in `dir` with the further arguments of `command`,
// standard input from /dev/null; no shell is involved. POSIX hosts only.
ProgramResult runCommand(const std::string& dir, const std::vector<std::string>& command);

// The path of the built program.
std::string programPath();

// Whether `name` (a path relative to the station directory) is a file the host leaves behind
// after every run: the lock file "TARVEN.LCK", which stays in the station directory and in the
// directory of a file set elsewhere. Tests that compare a whole directory before and after a
// run pass over it.
bool isLeftByTheHost(const std::string& name);

}  // namespace tarven::testing
