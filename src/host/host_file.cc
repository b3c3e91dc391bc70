// Open files of a host file system: the handle, and where reading goes on; and the native file
// system's stop requests, the same on every host.
#include "host/host_file.h"

#include <utility>

#include "host/stop_requests.h"

namespace tarven {

// Ties one handle to the file system that issued it, with a read position and the identity and
// size learned in opening. Each open closes the previous file first; `size` and `identity` then
// answer from the stored values while their flags hold, and ask the system otherwise. A move takes
// the handle out of its source, so only one object closes it.
HostFile::HostFile(HostFile&& other) noexcept
    : system_(other.system_),
      handle_(std::exchange(other.handle_, kNoHandle)),
      readPosition_(other.readPosition_),
      identified_(other.identified_),
      identity_(other.identity_),
      sized_(other.sized_),
      size_(other.size_) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    // Has to precede the change of `system_`: the old handle is closed through the system it came
    // from.
    close();
    system_ = other.system_;
    handle_ = std::exchange(other.handle_, kNoHandle);
    readPosition_ = other.readPosition_;
    identified_ = other.identified_;
    identity_ = other.identity_;
    sized_ = other.sized_;
    size_ = other.size_;
  }
  return *this;
}

HostError HostFile::open(HostFileSystem& system, const HostName& name, FileAccess access,
                         DirectoryNames& names, std::string& path, bool& created) {
  close();
  system_ = &system;
  readPosition_ = 0;
  OpenedFile opened;
  HostError error = system.open(name, access, names, path, opened);
  handle_ = error == HostError::none ? opened.handle : kNoHandle;
  created = error == HostError::none && opened.created;
  identified_ = sized_ = error == HostError::none;
  identity_ = opened.identity;
  size_ = opened.size;
  return error;
}

HostError HostFile::openPath(HostFileSystem& system, const char* path, FileAccess access,
                             bool create, PathRule rule) {
  close();
  system_ = &system;
  readPosition_ = 0;
  OpenedFile opened;
  bool looked = false;
  HostError error = system.openPathLooked(path, access, create, rule, opened, looked);
  handle_ = error == HostError::none ? opened.handle : kNoHandle;
  // Without a look, `opened` holds only default values, so both flags stay false and later
  // questions go to the system.
  identified_ = sized_ = error == HostError::none && looked;
  identity_ = opened.identity;
  size_ = opened.size;
  return error;
}

HostError HostFile::openForAppend(HostFileSystem& system, const char* path) {
  close();
  system_ = &system;
  readPosition_ = 0;
  identified_ = sized_ = false;
  return system.openForAppend(path, handle_);
}

HostError HostFile::size(std::int64_t& size) {
  if (sized_) {
    size = size_;
    return HostError::none;
  }
  return system_->size(handle_, size);
}

HostError HostFile::identity(FileIdentity& identity) {
  if (identified_) {
    identity = identity_;
    return HostError::none;
  }
  return system_->identity(handle_, identity);
}

HostError HostFile::read(char* into, std::size_t size, std::size_t& got) {
  HostError error = system_->read(handle_, readPosition_, into, size, got);
  readPosition_ += static_cast<std::int64_t>(got);
  return error;
}

// Leaves `readPosition_` alone. Asked for 100 bytes with 60 left, it gets 60, then a step of 0,
// and returns none with `got` at 60; after an error `got` still counts the earlier steps.
HostError HostFile::readAt(std::int64_t offset, char* into, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t step = 0;
    HostError error = system_->read(handle_, offset + static_cast<std::int64_t>(got), into + got,
                                    size - got, step);
    if (error != HostError::none) return error;
    if (step == 0) break;
    got += step;
  }
  return HostError::none;
}

void NativeFileSystem::holdStops() {
  // A repeated call keeps the object already held, and one releaseStops ends it.
  if (!stops_) stops_ = std::make_unique<StopRequests>();
}

bool NativeFileSystem::stopAsked() { return stops_ && stops_->asked(); }

void NativeFileSystem::releaseStops() { stops_.reset(); }

void HostFile::close() {
  identified_ = sized_ = false;
  if (handle_ == kNoHandle) return;
  // The handle is cleared as it is passed on, so a second close, such as the destructor's, returns
  // early.
  system_->close(std::exchange(handle_, kNoHandle));
}

}  // namespace tarven
