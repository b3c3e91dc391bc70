// The fault-injecting file system: counts, faults, and the host underneath.
#include "fault_file_system.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "test_support.h"

namespace tarven::testing {

namespace {

// The kind's place in the enum serves as index into both counts_ and the names in next(), so the
// three must keep the same order and length.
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
  // The character before the match must be a separator, so that whole names are compared:
  // "dir/REPLY.OUT" ends in "REPLY.OUT", while "dir/XREPLY.OUT" does not.
  if (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') return false;
  for (std::size_t i = 0; i < leaf.size(); ++i) {
    // toupper is undefined for negative values other than EOF, so a byte above 127 has to pass
    // through unsigned char first.
    if (std::toupper(static_cast<unsigned char>(path[start + i])) !=
        std::toupper(static_cast<unsigned char>(leaf[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FaultFileSystem::failAt(FileOperation kind, int nth, HostError error, bool onward) {
  // The relative `nth` becomes an absolute count here: with 4 writes counted so far, an `nth` of 2
  // strikes at write 6. Faults add up, and where two match the same operation next() returns the
  // one set first.
  faults_.push_back({kind, Fault{counts_[indexOf(kind)] + nth, error, onward}});
}

void FaultFileSystem::cutWrite(int nth, std::size_t bytes, HostError error) {
  // A single cut is held, so a second call replaces the first. The number counts writes to
  // whichever file, failed ones included.
  cut_ = {counts_[indexOf(FileOperation::write)] + nth, bytes};
  cutError_ = error;
}

void FaultFileSystem::failWriteTo(std::string_view leaf, int nth, HostError error) {
  // Counted against the writes of this leaf alone, summed over the paths that end in it, so writes
  // to other files do not shift the fault.
  writeFault_ = {std::string(leaf), tally(leaf).writes + nth};
  writeFaultError_ = error;
}

void FaultFileSystem::leaveRoom(std::int64_t bytes) { room_ = bytes; }

int FaultFileSystem::count(FileOperation kind) const { return counts_[indexOf(kind)]; }

FileTally FaultFileSystem::tally(std::string_view leaf) const {
  FileTally total;
  for (const auto& [path, tally] : tallies_) {
    // One file may have been opened under several host paths, each with its own entry; those that
    // end in the leaf are added up.
    if (!endsInName(path, leaf)) continue;
    total.reads += tally.reads;
    total.writes += tally.writes;
    total.bytesRead += tally.bytesRead;
    total.bytesWritten += tally.bytesWritten;
  }
  return total;
}

int FaultFileSystem::lastWriteTo(std::string_view leaf) const {
  int last = 0;
  for (const auto& [path, change] : lastWrites_) {
    // Change numbers grow over the whole run, so the largest among the matching paths is the
    // latest write.
    if (endsInName(path, leaf)) last = std::max(last, change);
  }
  return last;
}

FileTally* FaultFileSystem::tallyOf(FileHandle handle) {
  auto open = paths_.find(handle);
  // Looking the path up makes an empty tally on first use. The pointer stays good while other
  // entries are added, since a std::map does not move its elements. Tallies go by path, so they
  // outlive the handle and go on when the file is opened again.
  return open == paths_.end() ? nullptr : &tallies_[open->second];
}

void FaultFileSystem::stopAt(int nth, Stop how) {
  // Counted from the changes made so far: after 10 changes, an `nth` of 1 stops the run at change
  // 11.
  stopAt_ = changes_ + nth;
  stopHow_ = how;
}

std::string_view FaultFileSystem::pathOf(FileHandle handle) const {
  auto at = paths_.find(handle);
  return at == paths_.end() ? std::string_view() : std::string_view(at->second);
}

// The counted operations pass through here before they reach the host, so an error returned means
// that the host was not asked. The order matters: the operation is counted first, then the stop is
// tested, then the faults, so a stopped run gives deviceError whatever faults are set.
HostError FaultFileSystem::next(FileOperation kind, bool change, std::string_view target) {
  static constexpr std::string_view kNames[kKinds] = {
      "open",   "read",     "write",   "truncate", "size", "sync", "identity", "find",
      "remove", "syncPath", "station", "rename",   "kind", "look", "lock",     "stop"};
  int n = ++counts_[indexOf(kind)];
  // The change that meets the stop is still counted, while later ones are not, because `!stopped_`
  // is tested before the increment. With no stop set, the empty optional equals no number.
  if (change && !stopped_ && ++changes_ == stopAt_) {
    stopped_ = true;
    stoppedAt_ = std::string(kNames[indexOf(kind)]) + " " + leafOf(std::string(target));
  }
  if (stopped_) return HostError::deviceError;
  for (const auto& [faulted, fault] : faults_) {
    // A plain fault strikes at one count only and then lies idle; an onward one set at 6 also
    // fails 7, 8 and so on.
    if (faulted == kind && (n == fault.at || (fault.onward && n > fault.at))) return fault.error;
  }
  return HostError::none;
}

std::string FaultFileSystem::absolutePath(const std::string& path) const {
  std::filesystem::path named(path);
  if (named.is_relative() && !station_.empty()) named = std::filesystem::path(station_) / named;
  // Normalizing is done on the text alone, without following links, so that "a/./b" and "a/b" give
  // the power-cut model one name for the same file.
  return std::filesystem::absolute(named).lexically_normal().string();
}

int FaultFileSystem::modelled(FileHandle handle) const {
  auto at = files_.find(handle);
  return at == files_.end() ? -1 : at->second;
}

PowerCutTally FaultFileSystem::resume(PowerCutPick pick, std::mt19937& random) {
  // Read before the stop is cleared below, since the answer depends on it. After a kill the model
  // is left alone and an empty tally is returned.
  bool cut = stopped_ && stopHow_ == Stop::powerCut;
  stopped_ = false;
  stopAt_.reset();
  stoppedAt_.clear();
  // Faults, cut, room and leaf fault go, but the counts, tallies and change numbers run on, so
  // numbers given to failAt or stopAt afterwards still count from the present.
  faults_.clear();
  cut_.reset();
  room_.reset();
  writeFault_.reset();
  return cut ? power_.cut(pick, random) : PowerCutTally{};
}

PowerCutTally FaultFileSystem::cutPower(PowerCutPick pick, std::mt19937& random) {
  // A run already stopped as a kill is turned into a power cut, and resume() then clears the stop
  // and the faults. Without a stop only the model is cut, and whatever faults are set stay set.
  if (stopped_) stopHow_ = Stop::powerCut;
  return stopped_ ? resume(pick, random) : power_.cut(pick, random);
}

HostError FaultFileSystem::writePrefix(FileHandle handle, std::int64_t offset,
                                       std::span<const std::string_view> pieces, std::size_t bytes,
                                       std::size_t& written) {
  // The prefix holds views into the caller's pieces, not copies. With pieces "abc" and "defg" and
  // 5 bytes, it becomes "abc" and "de": substr takes at most what the piece has, and the remainder
  // falls from 5 to 2 to 0.
  std::vector<std::string_view> prefix;
  for (std::string_view piece : pieces) {
    if (bytes == 0) break;
    prefix.push_back(piece.substr(0, bytes));
    bytes -= prefix.back().size();
  }
  written = 0;
  // With nothing to put, the host is not called at all, and the caller sees a successful write of
  // 0 bytes.
  if (prefix.empty()) return HostError::none;
  return host_.write(handle, offset, prefix, written);
}

HostError FaultFileSystem::open(const HostName& name, FileAccess access, DirectoryNames& names,
                                std::string& path, OpenedFile& opened) {
  // An opening for anything but reading may make a file, so it counts as a change at which a run
  // can be stopped.
  if (HostError error = next(FileOperation::open, access != FileAccess::read, name.leaf);
      error != HostError::none) {
    return error;
  }
  HostError error = host_.open(name, access, names, path, opened);
  if (error != HostError::none) return error;
  // Recorded only after a successful opening. From here on the handle leads to its path, for
  // tallies and leaf faults, and to the model's file, for power cuts.
  paths_[opened.handle] = path;
  files_[opened.handle] = power_.opened(absolutePath(path), opened.created);
  return error;
}

HostError FaultFileSystem::openPath(const char* path, FileAccess access, bool create, PathRule rule,
                                    FileHandle& handle) {
  if (HostError error = next(FileOperation::open, create, path); error != HostError::none) {
    return error;
  }
  std::string absolute = absolutePath(path);
  std::error_code none;
  // Asked before the host opens the path, because afterwards a file just made looks like one that
  // was there. symlink_status does not follow links, so a link with no target also counts as
  // present.
  bool there = std::filesystem::exists(std::filesystem::symlink_status(absolute, none));
  HostError error = host_.openPath(path, access, create, rule, handle);
  if (error != HostError::none) return error;
  paths_[handle] = path;
  files_[handle] = power_.opened(absolute, create && !there);
  return error;
}

HostError FaultFileSystem::read(FileHandle handle, std::int64_t offset, char* into,
                                std::size_t size, std::size_t& got) {
  got = 0;
  FileTally* tally = tallyOf(handle);
  // Counted before the fault test, so that a failed read shows in the tally too, though it adds no
  // bytes.
  if (tally) ++tally->reads;
  if (HostError error = next(FileOperation::read); error != HostError::none) return error;
  HostError error = host_.read(handle, offset, into, size, got);
  if (tally) tally->bytesRead += static_cast<std::int64_t>(got);
  return error;
}

// Where data and holes go on is asked of the host as it is: no fault is set on either.
HostError FaultFileSystem::dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) {
  // Neither this nor holeFrom goes through next(), so they reach the host even after a stop and do
  // not shift any count.
  return host_.dataFrom(handle, offset, dataAt);
}

HostError FaultFileSystem::holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) {
  return host_.holeFrom(handle, offset, holeAt);
}

HostError FaultFileSystem::write(FileHandle handle, std::int64_t offset,
                                 std::span<const std::string_view> pieces, std::size_t& written) {
  written = 0;
  FileTally* tally = tallyOf(handle);
  // This must come before the leaf fault is tested below: failWriteTo aims at the tally's value
  // with the failing write already included.
  if (tally) ++tally->writes;
  if (HostError error = next(FileOperation::write, true, pathOf(handle));
      error != HostError::none) {
    return error;
  }
  // `this->` is needed because the local pointer `tally` hides the method. Since next() has run, a
  // write refused here still counts as a write and as a change.
  if (writeFault_ && endsInName(pathOf(handle), writeFault_->first) &&
      this->tally(writeFault_->first).writes == writeFault_->second) {
    return writeFaultError_;
  }
  std::size_t total = totalSize(pieces);
  std::size_t allowed = total;
  HostError refusal = HostError::none;
  // next() has already counted this write, so the count is its own number. A cut at or beyond the
  // write's length leaves it whole and without error: 50 bytes allowed for a 20 byte write changes
  // nothing.
  if (cut_ && cut_->first == count(FileOperation::write) && cut_->second < total) {
    allowed = cut_->second;
    refusal = cutError_;
  }
  std::int64_t size = 0;
  if (room_) {
    // The size has to be taken before writing, both to find what fits and to work out afterwards
    // how much the file grew.
    if (HostError error = host_.size(handle, size); error != HostError::none) return error;
    // Overwriting costs no room; only growth does. For a file of 100 bytes with room for 10, a
    // write of 30 at offset 95 has 100 + 10 - 95 = 15 bytes that fit: 5 over old bytes and 10 new
    // ones.
    std::int64_t fits = std::max<std::int64_t>(0, size + *room_ - offset);
    if (static_cast<std::int64_t>(allowed) > fits) {
      allowed = static_cast<std::size_t>(fits);
      // Where a cut and the room both shorten the write, the room wins if it allows less, and
      // diskFull replaces the cut's error.
      refusal = HostError::diskFull;
    }
  }
  HostError error = writePrefix(handle, offset, pieces, allowed, written);
  if (tally) tally->bytesWritten += static_cast<std::int64_t>(written);
  // changes_ is this write's own number, as next() has just counted it; a write that put no bytes
  // leaves the earlier number standing.
  if (written > 0) lastWrites_[std::string(pathOf(handle))] = changes_;
  if (int file = modelled(handle); file >= 0 && written > 0) {
    std::string bytes;
    // The model gets just the bytes that the host took. Each piece gives at most what is still
    // lacking, so the joined bytes stop at exactly `written`.
    for (std::string_view piece : pieces) bytes.append(piece.substr(0, written - bytes.size()));
    power_.wrote(file, offset, bytes);
  }
  // Only the part past the old end is charged. In the example of 15 bytes written at 95, the end
  // is 110 and the old size 100, so 10 are taken and no room is left.
  if (room_) {
    std::int64_t end = offset + static_cast<std::int64_t>(written);
    *room_ -= std::max<std::int64_t>(0, end - size);
  }
  // An error of the host itself goes before the injected one. With either, `written` may be above
  // 0, and tells the caller how much did reach the file.
  return error != HostError::none ? error : refusal;
}

HostError FaultFileSystem::truncate(FileHandle handle, std::int64_t size) {
  if (HostError error = next(FileOperation::truncate, true, pathOf(handle));
      error != HostError::none)
    return error;
  std::int64_t before = 0;
  // If the size cannot be told, `before` is set to the new size, so the room below changes by 0.
  if (room_ && host_.size(handle, before) != HostError::none) before = size;
  HostError error = host_.truncate(handle, size);
  // Cutting a file from 100 to 40 bytes gives 60 back; lengthening it from 40 to 100 takes 60.
  if (room_ && error == HostError::none) *room_ += before - size;
  if (int file = modelled(handle); file >= 0 && error == HostError::none) {
    power_.truncated(file, size);
  }
  return error;
}

HostError FaultFileSystem::size(FileHandle handle, std::int64_t& size) {
  if (HostError error = next(FileOperation::size); error != HostError::none) return error;
  return host_.size(handle, size);
}

HostError FaultFileSystem::sync(FileHandle handle) {
  if (HostError error = next(FileOperation::sync, true, pathOf(handle)); error != HostError::none)
    return error;
  HostError error = host_.sync(handle);
  // The model learns of a sync only when the host's succeeded, so a failed or injected one leaves
  // the bytes open to loss in a power cut.
  if (int file = modelled(handle); file >= 0 && error == HostError::none) power_.synced(file);
  return error;
}

HostError FaultFileSystem::identity(FileHandle handle, FileIdentity& identity) {
  if (HostError error = next(FileOperation::identity); error != HostError::none) return error;
  return host_.identity(handle, identity);
}

void FaultFileSystem::close(FileHandle handle) {
  // The host may give the same handle value out again, so both records must go before it does, or
  // the next file would be charged to this path. Closing is not counted and cannot be made to
  // fail, so a stopped run still gives its handles back.
  paths_.erase(handle);
  files_.erase(handle);
  host_.close(handle);
}

std::vector<std::string> FaultFileSystem::find(const HostName& pattern, DirectoryNames& names) {
  // There is no way to report an error here, so a fault or a stop looks like a pattern that
  // matches nothing.
  if (next(FileOperation::find) != HostError::none) return {};
  return host_.find(pattern, names);
}

bool FaultFileSystem::identityOfPath(const std::string& path, FileIdentity& identity) {
  // Identity by handle, by path and of a directory share one count, so a fault's number has to
  // take all three into account.
  if (next(FileOperation::identity) != HostError::none) return false;
  return host_.identityOfPath(path, identity);
}

bool FaultFileSystem::directoryIdentityOf(const std::string& path, FileIdentity& identity) {
  if (next(FileOperation::identity) != HostError::none) return false;
  return host_.directoryIdentityOf(path, identity);
}

HostError FaultFileSystem::remove(const std::string& path) {
  if (HostError error = next(FileOperation::remove, true, path); error != HostError::none)
    return error;
  std::string absolute = absolutePath(path);
  std::error_code none;
  // The model must see the file while it still exists, since nothing can be kept of it once the
  // host has removed it. It learns that the name is gone only after the host succeeded.
  if (std::filesystem::is_regular_file(absolute, none)) power_.removing(absolute);
  HostError error = host_.remove(path);
  if (error == HostError::none) power_.removed(absolute);
  return error;
}

HostError FaultFileSystem::syncPath(const std::string& path) {
  if (HostError error = next(FileOperation::syncPath, true, path); error != HostError::none) {
    return error;
  }
  HostError error = host_.syncPath(path);
  if (error != HostError::none) return error;
  std::string absolute = absolutePath(path);
  std::error_code none;
  if (std::filesystem::is_regular_file(absolute, none)) {
    // There is no handle here, so the model is asked for its file by path; `false` says that this
    // did not make the file.
    power_.synced(power_.opened(absolute, false));
  }
  power_.syncedDirectory(parentOf(absolute));
  return error;
}

HostError FaultFileSystem::openStation(const std::string& directory) {
  if (HostError error = next(FileOperation::station); error != HostError::none) return error;
  HostError error = host_.openStation(directory);
  // Kept only when the station is really held, as absolutePath() resolves later relative paths
  // against it.
  if (error == HostError::none) station_ = std::filesystem::absolute(directory).string();
  return error;
}

HostError FaultFileSystem::rename(const std::string& from, const std::string& to) {
  if (HostError error = next(FileOperation::rename, true, from); error != HostError::none) {
    return error;
  }
  std::string target = absolutePath(to);
  std::error_code none;
  // The file about to be replaced is made known to the model first, because its content can no
  // longer be read under this name after the rename.
  if (std::filesystem::is_regular_file(target, none)) power_.opened(target, false);  // replaced
  HostError error = host_.rename(from, to);
  if (error == HostError::none) power_.renamed(absolutePath(from), target);
  return error;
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
  // This and the two path lookups below are not counted, so no fault or stop touches them.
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
  // The lock's handle is not recorded with those of opened files, so it has no tally and no file
  // in the model.
  return host_.openLock(directory, lock);
}

LockAttempt FaultFileSystem::tryLock(FileHandle lock, HostError& why) {
  if (HostError error = next(FileOperation::lock); error != HostError::none) {
    // The reason has to be filled in here, as the host, which would otherwise set it, is not
    // asked.
    why = error;
    return LockAttempt::impossible;
  }
  return host_.tryLock(lock, why);
}

bool FaultFileSystem::lockFileNamed(const std::string& directory, FileHandle lock) {
  // Not counted among the lock operations, so a fault aimed at an attempt need not allow for this
  // question.
  return host_.lockFileNamed(directory, lock);
}

// A holder the host could not ask about is none.
bool FaultFileSystem::lockHeld(const std::string& directory) {
  if (next(FileOperation::lock) != HostError::none) return false;
  return host_.lockHeld(directory);
}

void FaultFileSystem::holdStops() { host_.holdStops(); }

bool FaultFileSystem::stopAsked() {
  // Any error counts as a request. A run stopped by stopAt therefore also sees a stop asked for
  // when it next looks.
  if (next(FileOperation::stop) != HostError::none) return true;
  return host_.stopAsked();
}

void FaultFileSystem::releaseStops() { host_.releaseStops(); }

}  // namespace tarven::testing
