// A host file system for tests that stands between the program and the host's own, counts
// what the program asks of it and injects faults: the Nth operation of a kind fails with a
// chosen error, a write is cut short, or the disk has only so many bytes left. Everything else
// goes to the host unchanged, so a run on it reads and writes real files in a scratch
// directory, in this process and on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_file.h"

namespace tarven::testing {

// The kinds of operation a fault can be set on.
enum class FileOperation {
  open,  // opening by a DOS name or by a host path
  read,
  write,
  truncate,
  size,
  sync,
  identity,
  find,
  remove,
  syncPath,
  station,  // holding the station directory
  rename,
  kind,
  look,
  lock,  // opening a lock file, an attempt at its lock, asking whether it is held
  stop,  // asking for a stop request; a fault on it is a stop asked for
};

// The reads and writes of one file, and the bytes they moved.
struct FileTally {
  int reads = 0;
  int writes = 0;
  std::int64_t bytesRead = 0;
  std::int64_t bytesWritten = 0;
};

class FaultFileSystem final : public HostFileSystem {
 public:
  // The `nth` operation of `kind` from now on (1 for the next one) fails with `error` and
  // touches nothing; with `onward`, so does every one after it.
  void failAt(FileOperation kind, int nth, HostError error, bool onward = false);

  // The `nth` write from now on puts only its first `bytes` bytes into the file and then fails
  // with `error`, as a write the host takes part of.
  void cutWrite(int nth, std::size_t bytes, HostError error = HostError::diskFull);

  // The disk holds only `bytes` more bytes: a write that would grow its file past that puts
  // what fits and fails with diskFull; a truncation gives the bytes it takes away back.
  void leaveRoom(std::int64_t bytes);

  // How many operations of `kind` were asked for so far, failed ones included.
  int count(FileOperation kind) const;

  // The reads and writes so far of every file whose host path ends in the name `leaf` (compared
  // without regard to case), under whatever path it was opened; of every file for an empty one.
  FileTally tally(std::string_view leaf) const;

  HostError open(const HostName& name, FileAccess access, DirectoryNames& names, std::string& path,
                 OpenedFile& opened) override;
  HostError openPath(const char* path, FileAccess access, bool create, PathRule rule,
                     FileHandle& handle) override;
  HostError read(FileHandle handle, std::int64_t offset, char* into, std::size_t size,
                 std::size_t& got) override;
  HostError dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) override;
  HostError holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) override;
  HostError write(FileHandle handle, std::int64_t offset, std::span<const std::string_view> pieces,
                  std::size_t& written) override;
  HostError truncate(FileHandle handle, std::int64_t size) override;
  HostError size(FileHandle handle, std::int64_t& size) override;
  HostError sync(FileHandle handle) override;
  HostError identity(FileHandle handle, FileIdentity& identity) override;
  void close(FileHandle handle) override;
  std::vector<std::string> find(const HostName& pattern, DirectoryNames& names) override;
  bool identityOfPath(const std::string& path, FileIdentity& identity) override;
  HostError remove(const std::string& path) override;
  HostError syncPath(const std::string& path) override;
  HostError openStation(const std::string& directory) override;
  HostError rename(const std::string& from, const std::string& to) override;
  PathKind kind(const std::string& path) override;
  HostError look(const HostName& name, FileLook& look) override;
  std::string pathOf(const HostName& name, DirectoryNames& names) override;
  std::string ownPathOf(const HostName& name, DirectoryNames& names) override;
  std::string directoryOf(const HostName& name, DirectoryNames& names) override;
  HostError openLock(const std::string& directory, FileHandle& lock) override;
  LockAttempt tryLock(FileHandle lock, HostError& why) override;
  bool lockHeld(const std::string& directory) override;
  void holdStops() override;
  bool stopAsked() override;
  void releaseStops() override;

 private:
  static constexpr std::size_t kKinds = 16;

  struct Fault {
    int at = 0;  // the count of its kind at which it strikes
    HostError error = HostError::none;
    bool onward = false;
  };

  // Counts one more operation of `kind`; the error of a fault set on it, or none.
  HostError next(FileOperation kind);
  // Writes the first `bytes` bytes of `pieces` through the host.
  HostError writePrefix(FileHandle handle, std::int64_t offset,
                        std::span<const std::string_view> pieces, std::size_t bytes,
                        std::size_t& written);

  // The tally of the file open as `handle`; none for a handle this file system did not open.
  FileTally* tallyOf(FileHandle handle);

  NativeFileSystem host_;
  std::array<int, kKinds> counts_{};
  std::map<FileHandle, std::string> paths_;   // the host path of each open handle
  std::map<std::string, FileTally> tallies_;  // by host path
  std::vector<std::pair<FileOperation, Fault>> faults_;
  std::optional<std::pair<int, std::size_t>> cut_;  // the write to cut, and its bytes
  HostError cutError_ = HostError::none;
  std::optional<std::int64_t> room_;
};

}  // namespace tarven::testing
