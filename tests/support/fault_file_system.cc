// The fault-injecting file system: counts, faults, and the host underneath.
#include "fault_file_system.h"

#include <algorithm>
#include <cctype>

namespace tarven::testing {

namespace {

std::size_t indexOf(FileOperation kind) { return static_cast<std::size_t>(kind); }

std::size_t totalSize(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  return total;
}

// Whether `path` ends in the file name `leaf`, without regard to case; any path does for an
// empty one.
bool endsInName(std::string_view path, std::string_view leaf) {
  if (leaf.empty()) return true;
  if (path.size() < leaf.size()) return false;
  std::size_t start = path.size() - leaf.size();
  if (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') return false;
  for (std::size_t i = 0; i < leaf.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(path[start + i])) !=
        std::toupper(static_cast<unsigned char>(leaf[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FaultFileSystem::failAt(FileOperation kind, int nth, HostError error, bool onward) {
  faults_.push_back({kind, Fault{counts_[indexOf(kind)] + nth, error, onward}});
}

void FaultFileSystem::cutWrite(int nth, std::size_t bytes, HostError error) {
  cut_ = {counts_[indexOf(FileOperation::write)] + nth, bytes};
  cutError_ = error;
}

void FaultFileSystem::leaveRoom(std::int64_t bytes) { room_ = bytes; }

int FaultFileSystem::count(FileOperation kind) const { return counts_[indexOf(kind)]; }

FileTally FaultFileSystem::tally(std::string_view leaf) const {
  FileTally total;
  for (const auto& [path, tally] : tallies_) {
    if (!endsInName(path, leaf)) continue;
    total.reads += tally.reads;
    total.writes += tally.writes;
    total.bytesRead += tally.bytesRead;
    total.bytesWritten += tally.bytesWritten;
  }
  return total;
}

FileTally* FaultFileSystem::tallyOf(FileHandle handle) {
  auto open = paths_.find(handle);
  return open == paths_.end() ? nullptr : &tallies_[open->second];
}

HostError FaultFileSystem::next(FileOperation kind) {
  int n = ++counts_[indexOf(kind)];
  for (const auto& [faulted, fault] : faults_) {
    if (faulted == kind && (n == fault.at || (fault.onward && n > fault.at))) return fault.error;
  }
  return HostError::none;
}

HostError FaultFileSystem::writePrefix(FileHandle handle, std::int64_t offset,
                                       std::span<const std::string_view> pieces, std::size_t bytes,
                                       std::size_t& written) {
  std::vector<std::string_view> prefix;
  for (std::string_view piece : pieces) {
    if (bytes == 0) break;
    prefix.push_back(piece.substr(0, bytes));
    bytes -= prefix.back().size();
  }
  written = 0;
  if (prefix.empty()) return HostError::none;
  return host_.write(handle, offset, prefix, written);
}

HostError FaultFileSystem::open(const HostName& name, FileAccess access, DirectoryNames& names,
                                std::string& path, OpenedFile& opened) {
  if (HostError error = next(FileOperation::open); error != HostError::none) return error;
  HostError error = host_.open(name, access, names, path, opened);
  if (error == HostError::none) paths_[opened.handle] = path;
  return error;
}

HostError FaultFileSystem::openPath(const char* path, FileAccess access, bool create, PathRule rule,
                                    FileHandle& handle) {
  if (HostError error = next(FileOperation::open); error != HostError::none) return error;
  HostError error = host_.openPath(path, access, create, rule, handle);
  if (error == HostError::none) paths_[handle] = path;
  return error;
}

HostError FaultFileSystem::read(FileHandle handle, std::int64_t offset, char* into,
                                std::size_t size, std::size_t& got) {
  got = 0;
  FileTally* tally = tallyOf(handle);
  if (tally) ++tally->reads;
  if (HostError error = next(FileOperation::read); error != HostError::none) return error;
  HostError error = host_.read(handle, offset, into, size, got);
  if (tally) tally->bytesRead += static_cast<std::int64_t>(got);
  return error;
}

// Where data and holes go on is asked of the host as it is: no fault is set on either.
HostError FaultFileSystem::dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) {
  return host_.dataFrom(handle, offset, dataAt);
}

HostError FaultFileSystem::holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) {
  return host_.holeFrom(handle, offset, holeAt);
}

HostError FaultFileSystem::write(FileHandle handle, std::int64_t offset,
                                 std::span<const std::string_view> pieces, std::size_t& written) {
  written = 0;
  FileTally* tally = tallyOf(handle);
  if (tally) ++tally->writes;
  if (HostError error = next(FileOperation::write); error != HostError::none) return error;
  std::size_t total = totalSize(pieces);
  std::size_t allowed = total;
  HostError refusal = HostError::none;
  if (cut_ && cut_->first == count(FileOperation::write) && cut_->second < total) {
    allowed = cut_->second;
    refusal = cutError_;
  }
  std::int64_t size = 0;
  if (room_) {
    if (HostError error = host_.size(handle, size); error != HostError::none) return error;
    std::int64_t fits = std::max<std::int64_t>(0, size + *room_ - offset);
    if (static_cast<std::int64_t>(allowed) > fits) {
      allowed = static_cast<std::size_t>(fits);
      refusal = HostError::diskFull;
    }
  }
  HostError error = writePrefix(handle, offset, pieces, allowed, written);
  if (tally) tally->bytesWritten += static_cast<std::int64_t>(written);
  if (room_) {
    std::int64_t end = offset + static_cast<std::int64_t>(written);
    *room_ -= std::max<std::int64_t>(0, end - size);
  }
  return error != HostError::none ? error : refusal;
}

HostError FaultFileSystem::truncate(FileHandle handle, std::int64_t size) {
  if (HostError error = next(FileOperation::truncate); error != HostError::none) return error;
  std::int64_t before = 0;
  if (room_ && host_.size(handle, before) != HostError::none) before = size;
  HostError error = host_.truncate(handle, size);
  if (room_ && error == HostError::none) *room_ += before - size;
  return error;
}

HostError FaultFileSystem::size(FileHandle handle, std::int64_t& size) {
  if (HostError error = next(FileOperation::size); error != HostError::none) return error;
  return host_.size(handle, size);
}

HostError FaultFileSystem::sync(FileHandle handle) {
  if (HostError error = next(FileOperation::sync); error != HostError::none) return error;
  return host_.sync(handle);
}

HostError FaultFileSystem::identity(FileHandle handle, FileIdentity& identity) {
  if (HostError error = next(FileOperation::identity); error != HostError::none) return error;
  return host_.identity(handle, identity);
}

void FaultFileSystem::close(FileHandle handle) {
  paths_.erase(handle);
  host_.close(handle);
}

std::vector<std::string> FaultFileSystem::find(const HostName& pattern, DirectoryNames& names) {
  if (next(FileOperation::find) != HostError::none) return {};
  return host_.find(pattern, names);
}

bool FaultFileSystem::identityOfPath(const std::string& path, FileIdentity& identity) {
  if (next(FileOperation::identity) != HostError::none) return false;
  return host_.identityOfPath(path, identity);
}

HostError FaultFileSystem::remove(const std::string& path) {
  if (HostError error = next(FileOperation::remove); error != HostError::none) return error;
  return host_.remove(path);
}

HostError FaultFileSystem::syncPath(const std::string& path) {
  if (HostError error = next(FileOperation::syncPath); error != HostError::none) return error;
  return host_.syncPath(path);
}

HostError FaultFileSystem::openStation(const std::string& directory) {
  if (HostError error = next(FileOperation::station); error != HostError::none) return error;
  return host_.openStation(directory);
}

HostError FaultFileSystem::rename(const std::string& from, const std::string& to) {
  if (HostError error = next(FileOperation::rename); error != HostError::none) return error;
  return host_.rename(from, to);
}

// A kind the host could not tell is something other than an ordinary file.
PathKind FaultFileSystem::kind(const std::string& path) {
  if (next(FileOperation::kind) != HostError::none) return PathKind::other;
  return host_.kind(path);
}

HostError FaultFileSystem::look(const HostName& name, FileLook& look) {
  if (HostError error = next(FileOperation::look); error != HostError::none) return error;
  return host_.look(name, look);
}

std::string FaultFileSystem::pathOf(const HostName& name, DirectoryNames& names) {
  return host_.pathOf(name, names);
}

std::string FaultFileSystem::ownPathOf(const HostName& name, DirectoryNames& names) {
  return host_.ownPathOf(name, names);
}

std::string FaultFileSystem::directoryOf(const HostName& name, DirectoryNames& names) {
  return host_.directoryOf(name, names);
}

HostError FaultFileSystem::openLock(const std::string& directory, FileHandle& lock) {
  if (HostError error = next(FileOperation::lock); error != HostError::none) return error;
  return host_.openLock(directory, lock);
}

LockAttempt FaultFileSystem::tryLock(FileHandle lock, HostError& why) {
  if (HostError error = next(FileOperation::lock); error != HostError::none) {
    why = error;
    return LockAttempt::impossible;
  }
  return host_.tryLock(lock, why);
}

// A holder the host could not ask about is none.
bool FaultFileSystem::lockHeld(const std::string& directory) {
  if (next(FileOperation::lock) != HostError::none) return false;
  return host_.lockHeld(directory);
}

void FaultFileSystem::holdStops() { host_.holdStops(); }

bool FaultFileSystem::stopAsked() {
  if (next(FileOperation::stop) != HostError::none) return true;
  return host_.stopAsked();
}

void FaultFileSystem::releaseStops() { host_.releaseStops(); }

}  // namespace tarven::testing
