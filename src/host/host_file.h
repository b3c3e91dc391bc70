// Host files as the text layer and the append journal need them: one open file with read,
// positional write, truncate, size, flush and identity, and the operations that work on names.
// Every operation reports a HostError (none when it worked) rather than raising anything.
//
// Every file operation of a run goes through one HostFileSystem, which the run holds: the
// host's own (NativeFileSystem: host_file_posix.cc on POSIX hosts, host_file_win32.cc on
// Windows), or one that stands between the program and the host, as a test's fault-injecting
// file system does. A HostFile is one open file of a file system.
//
// Every file is opened as a station's files must be, whoever else may write into the station:
// without waiting (a FIFO or a device never holds the run in open), and used only when it is a
// regular file; anything else is refused as accessDenied, the error of a file one may not open.
// A file opened for writing, or made, is never reached through a symbolic link the running user
// does not own (the rule of protected_symlinks): such a link is refused the same way and not
// followed. Reading follows links.
//
// Opening by a checked DOS name matches it against the disk: each component by its exact
// spelling first, so the common case costs one system call, and only when that misses without
// regard to case, against the listings the run keeps of its directories (DirectoryNames). A
// file that does not exist yet is created with the name as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/directory_names.h"
#include "host/dos_name.h"
#include "host/host_error.h"

namespace tarven {

// How a file is opened. `write` and `readWrite` create a missing file; nothing truncates.
enum class FileAccess { read, write, readWrite };

// Which file a host path may be opened as: the file it names under the rules above; the file a
// write would reach (through no other user's link), even when only reading; or only a file of
// the running user's own, reached by no link (nor, on Windows, any reparse point).
enum class PathRule { asNamed, asWritten, ownFileOnly };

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

// The first bytes of an open file, mapped into memory for reading and writing: a store there
// reaches the file without a call to the host, and stays in it when the process is killed
// (the host writes it to disk in its own time, or at `sync`). Unmapped when destroyed; made by
// a file system's `map`.
class FileView {
 public:
  FileView() = default;
  ~FileView() { close(); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool isMapped() const { return data_ != nullptr; }

  // Writes the stored bytes to stable storage.
  HostError sync();
  void close();

 private:
  friend class NativeFileSystem;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  [[maybe_unused]] std::intptr_t mapping_ = 0;  // the mapping object on Windows; unused on POSIX
};

// The file operations of a host, on handles and on host paths. Each is one operation of its
// kind: a read is one host call, a write puts all its pieces at their place or says how far it
// came.
class HostFileSystem {
 public:
  virtual ~HostFileSystem() = default;

  // Opens the file `name` names, matched against the disk and `names`. `path` receives the
  // host path actually opened. missingFile when reading a file that is not there,
  // missingDirectory when a directory on the way is missing.
  virtual HostError open(const HostName& name, FileAccess access, DirectoryNames& names,
                         std::string& path, OpenedFile& opened) = 0;

  // Opens a host path as it is spelled, under `rule`; a missing file is created only when
  // `create` holds.
  virtual HostError openPath(const char* path, FileAccess access, bool create, PathRule rule,
                             FileHandle& handle) = 0;

  // Reads up to `size` bytes from `offset` in one host call; `got` is 0 at the end.
  virtual HostError read(FileHandle handle, std::int64_t offset, char* into, std::size_t size,
                         std::size_t& got) = 0;

  // Writes the pieces one after another from `offset`. `written` counts the bytes that reached
  // the file, also when the write fails part way; a write the host takes nothing of is diskFull.
  virtual HostError write(FileHandle handle, std::int64_t offset,
                          std::span<const std::string_view> pieces, std::size_t& written) = 0;

  virtual HostError truncate(FileHandle handle, std::int64_t size) = 0;
  virtual HostError size(FileHandle handle, std::int64_t& size) = 0;
  virtual HostError sync(FileHandle handle) = 0;
  virtual HostError identity(FileHandle handle, FileIdentity& identity) = 0;
  virtual void close(FileHandle handle) = 0;

  // Maps the file's first `size` bytes into `view`, making the file that long when it is
  // shorter. Only an ordinary file with no other name (no further hard link) is mapped.
  virtual HostError map(FileHandle handle, std::size_t size, FileView& view) = 0;

  // Host paths of the ordinary files that `pattern` (wildcards allowed in its leaf) matches,
  // matched as `open` matches; empty when nothing matches or the directory is missing.
  virtual std::vector<std::string> find(const HostName& pattern, DirectoryNames& names) = 0;

  // The identity of the file at a host path; false when there is none.
  virtual bool identityOfPath(const std::string& path, FileIdentity& identity) = 0;

  // Removes one host file.
  virtual HostError remove(const std::string& path) = 0;

  // Flushes a host file, and where the host needs it the directory entry that names it, to
  // stable storage. A missing file, or one that cannot be flushed by its nature (a device, a
  // read-only mount), is passed over.
  virtual HostError syncPath(const std::string& path) = 0;

  // As syncPath for each of `paths`, where a directory that names several of them needs to be
  // flushed once only. By default each path is flushed as syncPath flushes it.
  virtual HostError syncPaths(std::span<const std::string> paths) {
    for (const std::string& path : paths) {
      if (HostError error = syncPath(path); error != HostError::none) return error;
    }
    return HostError::none;
  }
};

// The host's own file system: POSIX calls on POSIX hosts, Win32 calls on Windows. It keeps no
// state between calls but the storage a gathered write is joined in where the host needs one
// (Windows), made with the file system so that writing takes no memory.
class NativeFileSystem final : public HostFileSystem {
 public:
  NativeFileSystem();

  HostError open(const HostName& name, FileAccess access, DirectoryNames& names, std::string& path,
                 OpenedFile& opened) override;
  HostError openPath(const char* path, FileAccess access, bool create, PathRule rule,
                     FileHandle& handle) override;
  HostError read(FileHandle handle, std::int64_t offset, char* into, std::size_t size,
                 std::size_t& got) override;
  HostError write(FileHandle handle, std::int64_t offset, std::span<const std::string_view> pieces,
                  std::size_t& written) override;
  HostError truncate(FileHandle handle, std::int64_t size) override;
  HostError size(FileHandle handle, std::int64_t& size) override;
  HostError sync(FileHandle handle) override;
  HostError identity(FileHandle handle, FileIdentity& identity) override;
  void close(FileHandle handle) override;
  HostError map(FileHandle handle, std::size_t size, FileView& view) override;
  std::vector<std::string> find(const HostName& pattern, DirectoryNames& names) override;
  bool identityOfPath(const std::string& path, FileIdentity& identity) override;
  HostError remove(const std::string& path) override;
  HostError syncPath(const std::string& path) override;
  HostError syncPaths(std::span<const std::string> paths) override;

 private:
  std::unique_ptr<char[]> joined_;  // a gathered write in one piece; none on POSIX hosts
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

  bool isOpen() const { return handle_ != kNoHandle; }

  // Reads what comes next (from the start of the file on, whatever else is read or written
  // meanwhile), up to `size` bytes, in one host call; `got` is 0 at the end.
  HostError read(char* into, std::size_t size, std::size_t& got);

  // Reads from `offset` until `size` bytes are in or the file ends.
  HostError readAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got);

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

  // The file's size; a file opened by its DOS name and not written through this handle since
  // has the size it had when it was opened.
  HostError size(std::int64_t& size);

  // Flushes what was written to the file to stable storage.
  HostError sync() { return system_->sync(handle_); }

  // The file's identity; a file opened by its DOS name knows it from the opening.
  HostError identity(FileIdentity& identity);

  // As HostFileSystem::map.
  HostError map(std::size_t size, FileView& view) {
    sized_ = false;
    return system_->map(handle_, size, view);
  }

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

// The host path a file of the name `name` is opened by: the one on disk that matches it (as
// `open` matches it against `names`), or the one a file would be created by. Nothing is opened.
std::string hostPathOf(const HostName& name, DirectoryNames& names);

// The host path of `name` with its directory matched as when the file is opened and its leaf
// spelt as given: the path of a file the program makes and finds again by that one spelling.
std::string ownPathOf(const HostName& name, DirectoryNames& names);

// The host path of the directory `name` lies in, matched as when the file is opened; empty for
// the current directory.
std::string hostDirectoryOf(const HostName& name, DirectoryNames& names);

// Gives a host file another name, replacing a file of that name (not a link's target).
HostError renameHostFile(const std::string& from, const std::string& to);

}  // namespace tarven
