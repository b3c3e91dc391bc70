// Host files as the text layer and the append journal need them: one open file with read,
// positional write, truncate, size, flush and identity, and the operations that work on names.
// Every operation reports a HostError (none when it worked) rather than raising anything.
//
// Opening by a checked DOS name matches it against the disk: each component by its exact
// spelling first, so the common case costs one system call, and only when that misses without
// regard to case. A file that does not exist yet is created with the name as given. One
// implementation per platform (host_file_posix.cc) stands behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_name.h"
#include "host/host_error.h"

namespace tarven {

// How a file is opened. `write` and `readWrite` create a missing file; nothing truncates.
enum class FileAccess { read, write, readWrite };

// The file itself, whatever name it was opened by: its volume and its number on the volume
// (128 bits, the widest file numbers there are; the POSIX host keeps the inode in `number`).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  std::uint64_t numberHigh = 0;

  bool operator==(const FileIdentity&) const = default;
};

class HostFile {
 public:
  HostFile() = default;
  ~HostFile() { close(); }
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Opens the file `name` names. `path` receives the host path actually opened and `created`
  // whether opening made the file. missingFile when reading a file that is not there,
  // missingDirectory when a directory on the way is missing.
  HostError open(const HostName& name, FileAccess access, std::string& path, bool& created);

  // Opens a host path as it is spelled; a missing file is created only when `create` holds.
  HostError openPath(const char* path, FileAccess access, bool create);

  bool isOpen() const { return handle_ != kNoHandle; }

  // Reads what comes next (from the start of the file on, whatever else is read or written
  // meanwhile), up to `size` bytes, in one host call; `got` is 0 at the end.
  HostError read(char* into, std::size_t size, std::size_t& got);

  // Reads from `offset` until `size` bytes are in or the file ends.
  HostError readAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got);

  // Writes the pieces one after another from `offset`. `written` counts the bytes that reached
  // the file, also when the write fails part way; a write the host takes nothing of is diskFull.
  HostError writeAt(std::int64_t offset, std::span<const std::string_view> pieces,
                    std::size_t& written);
  HostError writeAt(std::int64_t offset, std::string_view bytes, std::size_t& written) {
    return writeAt(offset, std::span<const std::string_view>(&bytes, 1), written);
  }

  HostError truncate(std::int64_t size);
  HostError size(std::int64_t& size);

  // Flushes what was written to the file to stable storage.
  HostError sync();

  HostError identity(FileIdentity& identity);

  // Closes the file; a file that is not open is left alone.
  void close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // a descriptor on POSIX, a handle on Windows
  std::int64_t readPosition_ = 0;     // where `read` goes on
};

// Host paths of the ordinary files that `pattern` (wildcards allowed in its leaf) matches;
// empty when nothing matches or the directory is missing.
std::vector<std::string> findHostFiles(const HostName& pattern);

// The identity of the file at a host path; false when there is none.
bool identityOfPath(const std::string& path, FileIdentity& identity);

// Removes one host file.
HostError removeHostFile(const std::string& path);

// Flushes a host file, and where the host needs it the directory entry that names it, to
// stable storage. A missing file, or one that cannot be flushed by its nature (a device, a
// read-only mount), is passed over.
HostError syncHostFile(const std::string& path);

}  // namespace tarven
