// A host file system for tests that stands between the program and the host's own, counts
// what the program asks of it and injects faults: the Nth operation of a kind fails with a
// chosen error, a write is cut short, or the disk has only so many bytes left. Everything else
// goes to the host unchanged, so a run on it reads and writes real files in a scratch
// directory, in this process and on every platform.
//
// It can also stop a run at any of its changes (a write, truncation, sync, removal, rename,
// or an opening that may make a file), as a kill or as a power cut: from that change on every
// call fails with deviceError and touches nothing, so the run ends on its own with nothing more
// reaching the disk. After a kill, what the run wrote stays; after a power cut,
// the power-cut model (fault_file_system_power.h) leaves what the host may have kept of what
// was not synced.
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

#include "fault_file_system_power.h"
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

// How a run is stopped.
enum class Stop { kill, powerCut };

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

  // The `nth` write from now on to a file whose host path ends in the name `leaf` fails with
  // `error` and writes nothing.
  void failWriteTo(std::string_view leaf, int nth, HostError error = HostError::diskFull);

  // The disk holds only `bytes` more bytes: a write that would grow its file past that puts
  // what fits and fails with diskFull; a truncation gives the bytes it takes away back.
  void leaveRoom(std::int64_t bytes);

  // How many operations of `kind` were asked for so far, failed ones included.
  int count(FileOperation kind) const;

  // The run is stopped at its `nth` change from now on (1: the next one), which then fails, as
  // does every call after it until `resume`.
  void stopAt(int nth, Stop how);
  bool stopped() const { return stopped_; }
  // The changes asked for so far (stopped ones included).
  int changes() const { return changes_; }
  // The number of the last change that wrote to a file whose host path ends in the name
  // `leaf`; 0 when there was none.
  int lastWriteTo(std::string_view leaf) const;
  // The change the run was stopped at, as "write REPLY.OUT"; empty before a stop.
  const std::string& stoppedAt() const { return stoppedAt_; }

  // After a stopped run: after a kill nothing more; after a power cut (also one asked for
  // between runs, with no stop), the files and names the model
  // knows left as `pick` chooses among the states the host may have left, and everything taken
  // as synced from then on. Calls work again, with no fault set: a run after a stop meets only
  // what the stop left.
  PowerCutTally resume(PowerCutPick pick, std::mt19937& random);
  PowerCutTally cutPower(PowerCutPick pick, std::mt19937& random);

  // What someone other than the program did to the file at `path`, and made durable.
  void settle(const std::string& path) { power_.settle(absolutePath(path)); }
  // Keeps no model of what a power cut would leave (which holds every file the run opens in
  // memory): for a test of large files that cuts no power. Call it before the run.
  void modelNoPowerCuts() { power_.turnOff(); }
  // Where a removed file gets a second name, so that a power cut can bring it back itself.
  void keepRemovedIn(const std::string& directory) { power_.keepRemovedIn(directory); }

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
  bool directoryIdentityOf(const std::string& path, FileIdentity& identity) override;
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
  bool lockFileNamed(const std::string& directory, FileHandle lock) override;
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

  // Counts one more operation of `kind`; the error of a fault set on it, or none; deviceError
  // once the run is stopped. A `change` is counted towards the stop.
  HostError next(FileOperation kind, bool change = false, std::string_view target = {});
  std::string_view pathOf(FileHandle handle) const;
  // A host path as an absolute one: a relative path is the held station's.
  std::string absolutePath(const std::string& path) const;
  // The model's file behind `handle`; -1 for one this file system did not open.
  int modelled(FileHandle handle) const;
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
  std::optional<std::pair<std::string, int>> writeFault_;  // the leaf, and its write to fail
  HostError writeFaultError_ = HostError::none;

  PowerCutModel power_;
  std::map<std::string, int> lastWrites_;  // by host path: the number of its last write
  std::map<FileHandle, int> files_;        // the model's file behind each open handle
  int changes_ = 0;
  std::optional<int> stopAt_;
  Stop stopHow_ = Stop::kill;
  bool stopped_ = false;
  std::string stoppedAt_;
  std::string station_;  // the station held, as an absolute path; empty before one is
};

}  // namespace tarven::testing
