// Buffered text channels over host files, and the name-based file operations.
#include "text/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/append_journal.h"
#include "host/host_files.h"
#include "text/failure_code.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEndOfFile = 0x1A;
constexpr off_t kTailScan = 128;

TextChannel* openChannels = nullptr;

// One read buffer kept from a channel that went away, for the next channel to take: the reply
// text is read through a new channel for every message.
std::unique_ptr<char[]> spareBuffer;
std::size_t spareSize = 0;

bool writeAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A short write means the disk (or the file-size limit) is full.
FailureCode writeFailureCode(int error) {
  FailureCode code = codeForErrno(error);
  return code == FailureCode::deviceIoError ? FailureCode::diskFull : code;
}

}  // namespace

TextChannel::TextChannel(std::size_t bufferSize)
    : bufferSize_(std::max<std::size_t>(1, bufferSize)) {}

TextChannel::~TextChannel() {
  closeQuietly();
  if (buffer_ && !spareBuffer) {
    spareBuffer = std::move(buffer_);
    spareSize = bufferSize_;
  }
}

void TextChannel::openRead(std::string_view dosName) { openAs(Mode::read, dosName, O_RDONLY); }

void TextChannel::openWrite(std::string_view dosName) {
  openAs(Mode::write, dosName, O_WRONLY | O_CREAT | O_TRUNC);
}

void TextChannel::openAppend(std::string_view dosName) {
  openAs(Mode::append, dosName, O_RDWR | O_CREAT);
}

void TextChannel::openAs(Mode mode, std::string_view dosName, int flags) {
  close();
  std::string path;
  bool created = false;
  int fd = openDosFile(dosName, flags & ~O_TRUNC, path, &created);
  if (anotherWriter(this)) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      int error = errno;
      ::close(fd);
      raise(codeForErrno(error));
    }
    if (writerOf(info.st_dev, info.st_ino, this)) {
      ::close(fd);
      raise(FailureCode::fileAlreadyOpen);
    }
  }
  if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    raise(codeForErrno(error));
  }
  mode_ = mode;
  fd_ = fd;
  hostPath_ = std::move(path);
  created_ = created;
  identified_ = false;
  pos_ = len_ = 0;
  finished_ = bufferHasNul_ = skipLf_ = positioned_ = false;
  pending_.clear();
  displaced_.clear();
  nextOpen_ = openChannels;
  if (openChannels != nullptr) openChannels->prevOpen_ = this;
  openChannels = this;
  if (mode == Mode::read) {
    // The first read doubles as the directory check: read(2) on a directory gives EISDIR (75).
    try {
      refill();
    } catch (const Failure&) {
      release();
      throw;
    }
  }
}

void TextChannel::identify() {
  if (identified_) return;
  struct stat info {};
  if (fstat(fd_, &info) != 0) raise(codeForErrno(errno));
  device_ = info.st_dev;
  inode_ = info.st_ino;
  identified_ = true;
}

bool TextChannel::anotherWriter(const TextChannel* except) {
  for (const TextChannel* channel = openChannels; channel != nullptr;
       channel = channel->nextOpen_) {
    if (channel != except && channel->mode_ != Mode::read) return true;
  }
  return false;
}

void TextChannel::requireReadable(bool forEndTest) {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ != Mode::read) {
    raise(forEndTest ? FailureCode::badFileMode : FailureCode::inputPastEnd);
  }
}

void TextChannel::refill() {
  if (!buffer_ && spareBuffer && spareSize == bufferSize_) buffer_ = std::move(spareBuffer);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.get(), bufferSize_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) raise(codeForErrno(errno));
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  if (n == 0) finished_ = true;
  if (const void* stop = std::memchr(buffer_.get(), kEndOfFile, len_)) {
    len_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
    finished_ = true;
  }
  bufferHasNul_ = std::memchr(buffer_.get(), 0, len_) != nullptr;
  if (skipLf_ && len_ > 0) {
    if (buffer_[0] == kLf) pos_ = 1;
    skipLf_ = false;
  }
}

bool TextChannel::haveData() {
  while (pos_ == len_) {
    if (finished_) return false;
    refill();
  }
  return true;
}

bool TextChannel::atEnd() {
  requireReadable(true);
  return !haveData();
}

std::string TextChannel::readLine() {
  std::string line;
  readLine(line);
  return line;
}

void TextChannel::readLine(std::string& line) {
  requireReadable(false);
  if (!haveData()) raise(FailureCode::inputPastEnd);
  line.clear();
  auto take = [&](const char* from, std::size_t count) {
    if (line.size() + count > kMaxTextLength) raise(FailureCode::outOfStringSpace);
    line.append(from, count);
  };
  while (haveData()) {
    const char* start = buffer_.get() + pos_;
    std::size_t avail = len_ - pos_;
    const char* stop = static_cast<const char*>(std::memchr(start, kCr, avail));
    std::size_t segment = stop == nullptr ? avail : static_cast<std::size_t>(stop - start);
    if (bufferHasNul_) {
      if (const void* nul = std::memchr(start, 0, segment)) {
        segment = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
        take(start, segment);
        pos_ += segment + 1;
        continue;
      }
    }
    take(start, segment);
    pos_ += segment;
    if (stop == nullptr) continue;
    ++pos_;  // past the CR
    if (!line.empty() && line.back() == kLf) {
      take(stop, 1);  // a CR after an LF is data
      continue;
    }
    if (pos_ < len_) {
      if (buffer_[pos_] == kLf) ++pos_;
    } else {
      skipLf_ = true;
    }
    return;
  }
}

void TextChannel::writeText(std::string_view text) {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ == Mode::read) raise(FailureCode::badFileMode);
  pending_.append(text);
  if (pending_.size() >= bufferSize_) flushOutput();
}

void TextChannel::writeLine(std::string_view text) {
  writeText(text);
  writeText("\r\n");
}

void TextChannel::findAppendPosition() {
  positioned_ = true;
  if (mode_ != Mode::append) return;
  originalSize_ = lseek(fd_, 0, SEEK_END);  // also positions the channel at the end
  if (originalSize_ < 0) raise(codeForErrno(errno));
  appendStart_ = writeOffset_ = originalSize_;
  off_t tail = std::min(kTailScan, originalSize_);
  char last[kTailScan];
  if (tail > 0 && pread(fd_, last, static_cast<std::size_t>(tail), originalSize_ - tail) != tail) {
    raise(FailureCode::deviceIoError);
  }
  const void* stop = std::memchr(last, kEndOfFile, static_cast<std::size_t>(tail));
  if (stop == nullptr) return;
  auto sub = static_cast<std::size_t>(static_cast<const char*>(stop) - last);
  appendStart_ = originalSize_ - tail + static_cast<off_t>(sub);
  displaced_.assign(last + sub, static_cast<std::size_t>(tail) - sub);
  writeOffset_ = appendStart_;
  if (lseek(fd_, appendStart_, SEEK_SET) < 0) raise(codeForErrno(errno));
}

void TextChannel::restoreAppendedFile() {
  if (mode_ != Mode::append) return;
  if (ftruncate(fd_, originalSize_) != 0) return;
  if (!displaced_.empty()) {
    [[maybe_unused]] ssize_t n = pwrite(fd_, displaced_.data(), displaced_.size(), appendStart_);
  }
}

void TextChannel::flushOutput() {
  if (pending_.empty()) return;  // nothing written: where an append would go does not matter
  if (!positioned_) findAppendPosition();
  bool journaled = mode_ == Mode::append && writeCanTear(writeOffset_, pending_.size());
  if (journaled) {
    announceAppend({hostPath_, originalSize_, appendStart_, displaced_, writeOffset_, pending_});
  }
  int error = 0;
  bool written = writeAll(fd_, pending_.data(), pending_.size(), error);
  writeOffset_ += static_cast<off_t>(pending_.size());
  pending_.clear();
  if (!written) restoreAppendedFile();
  if (journaled) appendSettled();
  if (written) return;
  release();
  raise(writeFailureCode(error));
}

void TextChannel::close() {
  if (mode_ == Mode::closed) return;
  if (mode_ != Mode::read) flushOutput();
  release();
}

void TextChannel::closeQuietly() {
  try {
    close();
  } catch (const Failure&) {
    release();  // the owner is already unwinding or closing everything
  }
}

void TextChannel::release() {
  if (mode_ == Mode::closed) return;
  ::close(fd_);
  fd_ = -1;
  mode_ = Mode::closed;
  if (prevOpen_ != nullptr) prevOpen_->nextOpen_ = nextOpen_;
  if (nextOpen_ != nullptr) nextOpen_->prevOpen_ = prevOpen_;
  if (openChannels == this) openChannels = nextOpen_;
  prevOpen_ = nextOpen_ = nullptr;
}

long long TextChannel::fileSize() {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ != Mode::read) flushOutput();  // what was written counts
  struct stat info {};
  if (fstat(fd_, &info) != 0) raise(codeForErrno(errno));
  return static_cast<long long>(info.st_size);
}

void TextChannel::closeAll() {
  while (openChannels != nullptr) openChannels->closeQuietly();
}

bool TextChannel::openForWriting(const std::string& hostPath, const TextChannel* except) {
  struct stat info {};
  if (stat(hostPath.c_str(), &info) != 0) return false;
  return writerOf(info.st_dev, info.st_ino, except);
}

bool TextChannel::writerOf(dev_t device, ino_t inode, const TextChannel* except) {
  for (TextChannel* channel = openChannels; channel != nullptr; channel = channel->nextOpen_) {
    if (channel == except || channel->mode_ == Mode::read) continue;
    channel->identify();
    if (channel->device_ == device && channel->inode_ == inode) {
      return true;
    }
  }
  return false;
}

void deleteFile(std::string_view dosName) {
  std::vector<std::string> matches = findDosFiles(dosName);
  if (matches.empty()) raise(FailureCode::fileNotFound);
  for (const std::string& path : matches) {
    if (TextChannel::openForWriting(path, nullptr)) raise(FailureCode::fileAlreadyOpen);
  }
  for (const std::string& path : matches) removeHostFile(path);
}

bool fileExists(std::string_view dosName) { return !findDosFiles(dosName).empty(); }

void syncFile(std::string_view dosName) {
  std::vector<std::string> paths;
  try {
    paths = findDosFiles(dosName);
  } catch (const Failure& failure) {
    if (failure.code == FailureCode::badFileName) return;  // such a name has no file behind it
    throw;
  }
  for (const std::string& path : paths) syncHostFile(path);
}

}  // namespace tarven
