// Host files as the text layer and the append journal need them: one open file with read,
// positional write, truncate, size, flush and identity, and the operations that work on names.
// Every operation reports a HostError (none when it worked) rather than raising anything.
//
// Every host call of a run goes through one HostFileSystem, which the run holds: the host's own
// (NativeFileSystem: host_file_posix.cc on POSIX hosts, host_file_win32.cc on Windows), or one
// that stands between the program and the host, as a test's fault-injecting file system does.
// Besides the files it answers the looks, kinds and renames of host paths, the station lock and
// the stop requests. A HostFile is one open file of a file system.
//
// A file system holds its station: the directory a run is given, opened once, in which every
// relative host path is resolved (on POSIX hosts from that descriptor, with openat and its
// family; on Windows by the station's path, its directory held open so that it cannot be
// renamed or removed meanwhile). Every other directory a path reaches is opened once too, the
// first time it is needed, and held: a directory swapped for another after that does not lead
// the run elsewhere. A relative path never depends on the process's current directory.
//
// Every file is opened as a station's files must be, whoever else may write into the station:
// without waiting (a FIFO or a device never holds the run in open), and used only when it is a
// regular file; anything else is refused as accessDenied, the error of a file one may not open.
// No symbolic link is followed, in any part of a path, for reading or writing, unless the
// running user or the system (root) owns it; another user's link is refused the same way. A
// file of another user's that has more than one name (a hard link, which anyone who can write
// the directory may make to a file they could not read) is refused too.
//
// Opening by a checked DOS name matches it against the disk: each component by its exact
// spelling first, so the common case costs one system call, and only when that misses without
// regard to case, against the listings the run keeps of its directories (DirectoryNames). A
// file that does not exist yet is created with the name as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/directory_names.h"
#include "host/dos_name.h"
#include "host/file_look.h"
#include "host/host_error.h"
#include "host/lock_retry.h"
#include "host/path_kind.h"

namespace tarven {

// How a file is opened. `write` and `readWrite` create a missing file; nothing truncates.
enum class FileAccess { read, write, readWrite };

// Which file a host path may be opened as: the file it names under the rules above (asNamed and
// asWritten are the same now that reading follows the same links as writing); or only a file of
// the running user's own with no other name (no further hard link), reached by no link at its
// end (nor, on Windows, any reparse point).
enum class PathRule { asNamed, asWritten, ownFileOnly };

// The name of the station's lock file, in each directory a run locks.
inline constexpr const char* kStationLockName = "TARVEN.LCK";

// The file itself, whatever name it was opened by: its volume and its number on the volume
// (128 bits, the widest file numbers there are; the POSIX host keeps the inode in `number`),
// and, on Linux, its birth time where the file system keeps one (0 where there is none), which
// tells a new file on a reused inode apart. On Windows the file index does that by itself: NTFS
// puts the record's sequence number, changed when a record is used again, in its high bits.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  std::uint64_t numberHigh = 0;
  std::uint64_t birth = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The host's descriptor or handle of an open file.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// What opening a file by its DOS name gives: the handle, whether opening made the file, and
// the file's identity and size, which the host tells while it makes sure the file is a regular
// one.
struct OpenedFile {
  FileHandle handle = kNoHandle;
  bool created = false;
  FileIdentity identity;
  std::int64_t size = 0;
};

// The file operations of a host, on handles and on host paths. Each is one operation of its
// kind: a read is one host call, a write puts all its pieces at their place or says how far it
// came.
class HostFileSystem {
 public:
  virtual ~HostFileSystem() = default;

  // Holds `directory` (relative to the process's current directory, or absolute) as the
  // station, letting go of what was held before. Until a station is held, it is the process's
  // current directory as the first call finds it.
  virtual HostError openStation(const std::string& directory) = 0;

  // Opens the file `name` names, matched against the disk and `names`. `path` receives the
  // host path actually opened. missingFile when reading a file that is not there,
  // missingDirectory when a directory on the way is missing.
  virtual HostError open(const HostName& name, FileAccess access, DirectoryNames& names,
                         std::string& path, OpenedFile& opened) = 0;

  // Opens a host path as it is spelled, under `rule`; a missing file is created only when
  // `create` holds.
  virtual HostError openPath(const char* path, FileAccess access, bool create, PathRule rule,
                             FileHandle& handle) = 0;
  // As openPath, with the file's identity and size in `opened` when the host looked at them in
  // opening it (`looked`); by default it does not, and they are asked for when needed.
  virtual HostError openPathLooked(const char* path, FileAccess access, bool create,
                                   PathRule rule, OpenedFile& opened, bool& looked) {
    looked = false;
    opened = {};
    return openPath(path, access, create, rule, opened.handle);
  }

  // Reads up to `size` bytes from `offset` in one host call; `got` is 0 at the end. The files
  // opened are regular files, so fewer bytes than asked means the read reached the end.
  virtual HostError read(FileHandle handle, std::int64_t offset, char* into, std::size_t size,
                         std::size_t& got) = 0;

  // Where the file's data goes on at or after `offset`: past a hole (a stretch of a sparse
  // file that holds no data and reads as NUL bytes), to the next data or the file's end. A
  // host or a file system that keeps no holes, and this default, give `offset` itself.
  virtual HostError dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) {
    (void)handle;
    dataAt = offset;
    return HostError::none;
  }
  // Where the next hole at or after `offset` starts (`offset` itself within one, the file's end
  // after its last data); kNoHole from a host or file system that keeps none, and by default.
  static constexpr std::int64_t kNoHole = std::numeric_limits<std::int64_t>::max();
  virtual HostError holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) {
    (void)handle;
    (void)offset;
    holeAt = kNoHole;
    return HostError::none;
  }

  // Writes the pieces one after another from `offset`. `written` counts the bytes that reached
  // the file, also when the write fails part way; a write the host takes nothing of is diskFull.
  virtual HostError write(FileHandle handle, std::int64_t offset,
                          std::span<const std::string_view> pieces, std::size_t& written) = 0;

  virtual HostError truncate(FileHandle handle, std::int64_t size) = 0;
  virtual HostError size(FileHandle handle, std::int64_t& size) = 0;
  virtual HostError sync(FileHandle handle) = 0;
  virtual HostError identity(FileHandle handle, FileIdentity& identity) = 0;
  virtual void close(FileHandle handle) = 0;

  // Host paths of the ordinary files that `pattern` (wildcards allowed in its leaf) matches,
  // matched as `open` matches; empty when nothing matches or the directory is missing.
  virtual std::vector<std::string> find(const HostName& pattern, DirectoryNames& names) = 0;

  // The identity of the file at a host path; false when there is none.
  virtual bool identityOfPath(const std::string& path, FileIdentity& identity) = 0;

  // The identity of the directory the file at a host path is in, or would be made in by an open
  // that makes it: a link at its end followed as opening follows it, whether or not what it
  // leads to is there yet. False when that directory cannot be reached. By default the
  // directory part of the path as written.
  virtual bool directoryIdentityOf(const std::string& path, FileIdentity& identity) {
    std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return identityOfPath(".", identity);
    return identityOfPath(cut == 0 ? path.substr(0, 1) : path.substr(0, cut), identity);
  }

  // Removes one host file.
  virtual HostError remove(const std::string& path) = 0;

  // Gives a host file another name, replacing a file of that name (not a link's target).
  virtual HostError rename(const std::string& from, const std::string& to) = 0;

  // What a host path names (host/path_kind.h), a link at its end followed as opening follows it.
  virtual PathKind kind(const std::string& path) = 0;

  // Looks at the file `name` names without touching it (host/file_look.h).
  virtual HostError look(const HostName& name, FileLook& look) = 0;

  // The host path a file of the name `name` is opened by: the one on disk that matches it (as
  // `open` matches it against `names`), or the one a file would be created by. Nothing is
  // opened.
  virtual std::string pathOf(const HostName& name, DirectoryNames& names) = 0;

  // The host path of `name` with its directory matched as when the file is opened and its leaf
  // spelt as given: the path of a file the program makes and finds again by that one spelling.
  virtual std::string ownPathOf(const HostName& name, DirectoryNames& names) = 0;

  // The host path of the directory `name` lies in, matched as when the file is opened; empty
  // for the station.
  virtual std::string directoryOf(const HostName& name, DirectoryNames& names) = 0;

  // Opens the lock file kStationLockName in the directory `directory` (a host path; empty for
  // the station) for writing, making it when it is missing: only who may write the directory
  // can lock it. The handle is closed by `close`, which drops its lock.
  virtual HostError openLock(const std::string& directory, FileHandle& lock) = 0;

  // One attempt at the exclusive lock of an open lock file, without waiting: taken, busy while
  // another holder has it, or impossible (with `why`) when the host cannot lock it at all.
  virtual LockAttempt tryLock(FileHandle lock, HostError& why) = 0;

  // Whether the lock file kStationLockName of `directory` is still the open lock file `lock`,
  // not a file another run put in its place meanwhile: a lock is only worth having on the file
  // the name leads to. By default it is (a host that never replaces a lock file).
  virtual bool lockFileNamed([[maybe_unused]] const std::string& directory,
                             [[maybe_unused]] FileHandle lock) {
    return true;
  }

  // Whether another holder has the lock of `directory` now. Takes no lock that outlasts the
  // call and creates nothing (a missing lock file is held by nobody); false when the host
  // cannot tell.
  virtual bool lockHeld(const std::string& directory) = 0;

  // Stop requests (host/stop_requests.h): held from `holdStops` to `releaseStops`, and asked
  // for by `stopAsked` in between.
  virtual void holdStops() = 0;
  virtual bool stopAsked() = 0;
  virtual void releaseStops() = 0;

  // The bytes the running user may still write on the station's file system: statvfs(2)'s
  // blocks available to unprivileged users on POSIX hosts, GetDiskFreeSpaceEx's bytes available
  // to the caller on Windows. A file system that stands in for the host may not tell.
  virtual HostError freeSpace(long long& bytes) {
    bytes = 0;
    return HostError::deviceError;
  }

  // Flushes a host file, and where the host needs it the directory entry that names it, to
  // stable storage. A missing file, or one that cannot be flushed by its nature (a device, a
  // read-only mount), is passed over.
  virtual HostError syncPath(const std::string& path) = 0;

  // As syncPath for the file open as `handle`, which `path` names: flushed through that handle
  // where the host can, with no second open, then its directory entry as syncPath flushes it.
  // By default as syncPath.
  virtual HostError syncNamed([[maybe_unused]] FileHandle handle, const std::string& path) {
    return syncPath(path);
  }

  // The removal of the file `path` on stable storage: its directory flushed where the host needs
  // it, the file itself being gone. By default as syncPath, which passes over the missing file.
  virtual HostError syncRemoval(const std::string& path) { return syncPath(path); }

  // As syncPath for each of `paths`, where a directory that names several of them needs to be
  // flushed once only. By default each path is flushed as syncPath flushes it.
  virtual HostError syncPaths(std::span<const std::string> paths) {
    for (const std::string& path : paths) {
      if (HostError error = syncPath(path); error != HostError::none) return error;
    }
    return HostError::none;
  }
  // Appending to a file that other programs append to as well (host/file_append_*.cc): a host
  // path opened for reading and appending, made when missing, under the rule of a file that is
  // written; `bytes` written at the file's end in one host call, wherever another writer put
  // that end meanwhile (O_APPEND; on Windows a write at the offset that means the end); and one
  // attempt, without waiting, at the exclusive lock of the whole file that cooperating writers
  // take too (fcntl F_SETLK on POSIX; LockFileEx on Windows). By default, for a file system
  // that stands between the program and the host: opened as `readWrite`, written at the size
  // it has, and locked at once.
  virtual HostError openForAppend(const char* path, FileHandle& handle) {
    return openPath(path, FileAccess::readWrite, true, PathRule::asWritten, handle);
  }
  virtual HostError append(FileHandle handle, std::string_view bytes, std::size_t& written) {
    std::int64_t end = 0;
    if (HostError error = size(handle, end); error != HostError::none) return error;
    return write(handle, end, std::span<const std::string_view>(&bytes, 1), written);
  }
  virtual LockAttempt tryLockWhole([[maybe_unused]] FileHandle handle) {
    return LockAttempt::taken;
  }
};

class StationTree;  // each platform's own (station_tree_posix.h, station_tree_win32.h)
class StopRequests;

// The host's own file system: POSIX calls on POSIX hosts, Win32 calls on Windows. It keeps no
// state between calls but the storage a gathered write is joined in where the host needs one
// (Windows), made with the file system so that writing takes no memory.
class NativeFileSystem final : public HostFileSystem {
 public:
  NativeFileSystem();
  ~NativeFileSystem() override;

  HostError openStation(const std::string& directory) override;

  HostError open(const HostName& name, FileAccess access, DirectoryNames& names, std::string& path,
                 OpenedFile& opened) override;
  HostError openPath(const char* path, FileAccess access, bool create, PathRule rule,
                     FileHandle& handle) override;
  HostError openPathLooked(const char* path, FileAccess access, bool create, PathRule rule,
                           OpenedFile& opened, bool& looked) override;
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
  HostError freeSpace(long long& bytes) override;
  HostError syncPaths(std::span<const std::string> paths) override;
  HostError syncNamed(FileHandle handle, const std::string& path) override;
  HostError syncRemoval(const std::string& path) override;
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
  HostError openForAppend(const char* path, FileHandle& handle) override;
  HostError append(FileHandle handle, std::string_view bytes, std::size_t& written) override;
  LockAttempt tryLockWhole(FileHandle handle) override;

 private:
  std::unique_ptr<char[]> joined_;  // a gathered write in one piece; none on POSIX hosts
  std::unique_ptr<StationTree> tree_;  // the held station and its directories
  std::unique_ptr<StopRequests> stops_;  // while stop requests are held
  // The lock file `openLock` gave last, as the look in opening it found it (POSIX hosts): the
  // check that its name still leads to it then looks at the name alone.
  struct OpenedLock {
    FileHandle handle = kNoHandle;
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
  };
  OpenedLock lock_;
};

// One open file of a file system; closed when it goes.
class HostFile {
 public:
  HostFile() = default;
  ~HostFile() { close(); }
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // As HostFileSystem::open and openPath; the file is then one of `system`'s.
  HostError open(HostFileSystem& system, const HostName& name, FileAccess access,
                 DirectoryNames& names, std::string& path, bool& created);
  HostError openPath(HostFileSystem& system, const char* path, FileAccess access, bool create,
                     PathRule rule = PathRule::asNamed);

  // As HostFileSystem::openForAppend; every write through `append` then goes to the file's end.
  HostError openForAppend(HostFileSystem& system, const char* path);

  bool isOpen() const { return handle_ != kNoHandle; }

  // Reads what comes next (from the start of the file on, whatever else is read or written
  // meanwhile), up to `size` bytes, in one host call; `got` is 0 at the end.
  HostError read(char* into, std::size_t size, std::size_t& got);

  // Reads from `offset` until `size` bytes are in or the file ends.
  HostError readAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got);

  // As HostFileSystem::dataFrom and holeFrom; and `read` going on from `offset` instead of
  // where it got to.
  HostError dataFrom(std::int64_t offset, std::int64_t& dataAt) {
    return system_->dataFrom(handle_, offset, dataAt);
  }
  HostError holeFrom(std::int64_t offset, std::int64_t& holeAt) {
    return system_->holeFrom(handle_, offset, holeAt);
  }
  void readOnFrom(std::int64_t offset) { readPosition_ = offset; }

  HostError writeAt(std::int64_t offset, std::span<const std::string_view> pieces,
                    std::size_t& written) {
    sized_ = false;
    return system_->write(handle_, offset, pieces, written);
  }
  HostError writeAt(std::int64_t offset, std::string_view bytes, std::size_t& written) {
    return writeAt(offset, std::span<const std::string_view>(&bytes, 1), written);
  }

  HostError truncate(std::int64_t size) {
    sized_ = false;
    return system_->truncate(handle_, size);
  }

  // The file's size; a file opened by its DOS name (or by a path, where the host looked at it
  // in opening it) and not written through this handle since has the size it had then.
  HostError size(std::int64_t& size);

  // As HostFileSystem::append and tryLockWhole; the lock goes when the file is closed.
  HostError append(std::string_view bytes, std::size_t& written) {
    sized_ = false;
    return system_->append(handle_, bytes, written);
  }
  LockAttempt tryLockWhole() { return system_->tryLockWhole(handle_); }

  // Flushes what was written to the file to stable storage.
  HostError sync() { return system_->sync(handle_); }
  // The same, and the directory entry by which `path` names it (HostFileSystem::syncNamed).
  HostError syncWithName(const std::string& path) { return system_->syncNamed(handle_, path); }

  // The file's identity; a file opened by its DOS name (or by a path, where the host looked at
  // it in opening it) knows it from the opening.
  HostError identity(FileIdentity& identity);

  // Closes the file; a file that is not open is left alone.
  void close();

 private:
  HostFileSystem* system_ = nullptr;
  FileHandle handle_ = kNoHandle;
  std::int64_t readPosition_ = 0;  // where `read` goes on
  bool identified_ = false;        // whether `identity_` holds the file's identity
  FileIdentity identity_;
  bool sized_ = false;  // whether `size_` holds the file's size
  std::int64_t size_ = 0;
};

}  // namespace tarven
