// Buffered text channels over host files, and the name-based file operations.
#include "text/text_channel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "recovery/append_journal.h"
#include "text/failure_code.h"
#include "text/host_failure.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// A write that fails for a reason the host does not name is taken for a full disk.
HostError writeError(HostError error) {
  return error == HostError::deviceError ? HostError::diskFull : error;
}

// The host spellings of the files a DOS name (wildcards allowed) matches.
std::vector<std::string> findFiles(ChannelTable& table, std::string_view dosName) {
  HostName pattern;
  raiseOnError(mapDosName(dosName, NameUse::search, pattern));
  return table.system().find(pattern, table.directoryNames());
}

// Whether the file's last kAppendTailScan bytes hold no end-of-file mark after an append's last
// piece `bytes` ended the file (`endsFile`): they are the piece's own, or, when it is shorter,
// the piece's and those before it, which `clearBefore` says hold no mark.
bool endsClearOfMarks(std::string_view bytes, bool endsFile, bool clearBefore) {
  const std::size_t own = std::min(bytes.size(), kAppendTailScan);
  return endsFile && (own == kAppendTailScan || clearBefore) &&
         bytes.substr(bytes.size() - own).find(kEndOfFileMark) == std::string_view::npos;
}

}  // namespace

TextChannel::TextChannel(ChannelTable& table, std::size_t bufferSize)
    : table_(table), bufferSize_(std::max<std::size_t>(1, bufferSize)) {}

TextChannel::~TextChannel() {
  closeQuietly();
  table_.keepBuffer(std::move(buffer_), bufferSize_);
}

void TextChannel::openRead(std::string_view dosName) { openAs(Mode::read, dosName); }

void TextChannel::openWrite(std::string_view dosName) { openAs(Mode::write, dosName); }

void TextChannel::openAppend(std::string_view dosName) { openAs(Mode::append, dosName); }

void TextChannel::openAs(Mode mode, std::string_view dosName) {
  close();
  const HostName* name = nullptr;
  raiseOnError(table_.mapName(dosName, name));
  HostFile file;
  bool created = false;
  FileAccess access = mode == Mode::read     ? FileAccess::read
                      : mode == Mode::append ? FileAccess::readWrite
                                             : FileAccess::write;
  raiseOnError(
      file.open(table_.system(), *name, access, table_.directoryNames(), hostPath_, created));
  // One file written by two channels, or written while it is read (a reply text that is the
  // reply file, by a link or a hard link), would feed on itself.
  bool writes = mode != Mode::read;
  if (table_.anotherChannel(this, !writes)) {
    FileIdentity identity;
    raiseOnError(file.identity(identity));
    if (table_.holderOf(identity, this, !writes)) raise(FailureCode::fileAlreadyOpen);
  }
  if (mode == Mode::write && !created) raiseOnError(file.truncate(0));  // one just made is empty
  mode_ = mode;
  file_ = std::move(file);
  created_ = created;
  pos_ = len_ = lastRead_ = 0;
  bufferStart_ = 0;
  hole_ = false;
  noHoleBefore_ = 0;
  summing_ = false;
  sum_ = RunningChecksum{};
  summedTo_ = 0;
  finished_ = skipLf_ = positioned_ = nextAppendAtEnd_ = false;
  lineEnds_ = {};
  pending_.clear();
  if (mode != Mode::read) pending_ = table_.takeText();  // storage a closed channel left
  displacedSize_ = 0;
  writeOffset_ = reached_ = 0;
  appendOpen_ = journaled_ = false;
  table_.join(*this);
  if (mode == Mode::read) {
    // The first read doubles as the directory check: reading a directory fails (75).
    try {
      refill();
      skipByteOrderMark();
    } catch (const Failure&) {
      release();
      throw;
    }
  }
}

const FileIdentity& TextChannel::identity() {
  raiseOnError(file_.identity(identity_));  // known from the opening: no call to the host
  return identity_;
}

void TextChannel::requireReadable(bool forEndTest) {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ != Mode::read) {
    raise(forEndTest ? FailureCode::badFileMode : FailureCode::inputPastEnd);
  }
}

void TextChannel::refill() {
  if (!buffer_) buffer_ = table_.takeBuffer(bufferSize_);
  std::size_t got = 0;
  if (summing_) sumTo(len_);
  summedTo_ = 0;
  raiseOnError(file_.read(buffer_.get(), bufferSize_, got));
  bufferStart_ += static_cast<std::int64_t>(lastRead_);
  lastRead_ = got;
  hole_ = false;
  if (got > 0 && buffer_[0] == 0) got = passHole(got);
  pos_ = 0;
  len_ = got;
  // A regular file's read that falls short has reached the end: no read is spent to find it.
  if (got == 0 || (!hole_ && got < bufferSize_)) finished_ = true;
  if (const void* stop = std::memchr(buffer_.get(), kEndOfFileMark, len_)) {
    len_ = static_cast<std::size_t>(static_cast<const char*>(stop) - buffer_.get());
    finished_ = true;
  }
  if (skipLf_ && (len_ > 0 || finished_)) {
    if (len_ > 0 && buffer_[0] == kLf) {
      pos_ = 1;
    } else {
      ++lineEnds_.crAlone;
    }
    skipLf_ = false;
  }
  nextCr_ = find(kCr);
  nextLf_ = find(kLf);
  nextNul_ = find(0);
}

// A UTF-8 byte-order mark that an editor put first is no text of the file: reading starts after
// it. It is looked for in the first buffer; one smaller than the mark reads the start apart.
void TextChannel::skipByteOrderMark() {
  constexpr std::string_view kMark = kByteOrderMark;
  if (len_ >= kMark.size() || finished_) {
    if (std::string_view(buffer_.get(), len_).starts_with(kMark)) pos_ = kMark.size();
    return;
  }
  std::array<char, kMark.size()> start{};
  std::size_t got = 0;
  raiseOnError(file_.readAt(0, start.data(), start.size(), got));
  if (std::string_view(start.data(), got) == kMark) skipTo(static_cast<std::int64_t>(got));
}

// A buffer that starts with a NUL byte may start in a hole, which reads as NULs however long
// it is. Unless the host said before that no hole starts so soon, it is asked where data goes
// on, and in data where the next hole starts (so that a file of NULs is asked twice, not at
// every buffer). In a hole, the buffer stands for the whole hole as one NUL byte (NULs are
// dropped from lines and end none, so one reads as any number of them would) and reading goes
// on at the data after it: the holes of a sparse file are never read. The buffer's size, as it
// stands for the file. Kept out of line, so that the line reader's loop, into which the refill
// is taken, is compiled as tightly as without it (a file of NULs reads 40 % slower otherwise).
[[gnu::noinline]] std::size_t TextChannel::passHole(std::size_t got) {
  if (bufferStart_ < noHoleBefore_) return got;
  std::int64_t dataAt = bufferStart_;
  if (file_.dataFrom(bufferStart_, dataAt) != HostError::none) return got;
  if (dataAt <= bufferStart_) {
    std::int64_t holeAt = HostFileSystem::kNoHole;
    if (file_.holeFrom(bufferStart_, holeAt) == HostError::none) noHoleBefore_ = holeAt;
    return got;
  }
  hole_ = true;
  lastRead_ = static_cast<std::size_t>(dataAt - bufferStart_);
  file_.readOnFrom(dataAt);
  return 1;
}

void TextChannel::sumTo(std::size_t end) {
  if (end <= summedTo_) return;
  if (hole_) {
    sum_.addHole(static_cast<std::uint64_t>(lastRead_));
  } else {
    sum_.add(buffer_.get() + summedTo_, end - summedTo_);
  }
  summedTo_ = end;
}

std::int64_t TextChannel::offsetOf(std::size_t at) const {
  std::size_t into = hole_ && at > 0 ? lastRead_ : at;  // a hole: its start, or past it
  return bufferStart_ + static_cast<std::int64_t>(into);
}

std::size_t TextChannel::find(char byte) const {
  const char* start = buffer_.get() + pos_;
  const void* at = std::memchr(start, byte, len_ - pos_);
  return at == nullptr ? len_
                       : pos_ + static_cast<std::size_t>(static_cast<const char*>(at) - start);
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

void TextChannel::skipLine() {
  requireReadable(false);
  while (haveData()) {
    std::size_t stop = std::min(find(kCr), find(kLf));
    pos_ = stop;
    if (stop == len_) continue;
    if (buffer_[pos_++] == kLf) return;
    if (pos_ == len_ && !finished_) {
      skipLf_ = true;
    } else if (pos_ < len_ && buffer_[pos_] == kLf) {
      ++pos_;
    }
    return;
  }
}

std::int64_t TextChannel::position() {
  requireReadable(true);
  if (skipLf_) haveData();  // the LF after the last line's CR, if it is one, is read first
  return offsetOf(pos_);
}

std::uint64_t TextChannel::checksum() {
  position();  // the LF of a line end read first
  sumTo(pos_);
  return sum_.value();
}

bool TextChannel::skipTo(std::int64_t offset) {
  requireReadable(true);
  while (offsetOf(len_) < offset) {
    if (finished_) return false;
    pos_ = len_;
    refill();
  }
  if (offset < offsetOf(pos_)) return false;
  if (hole_) {
    if (offset != offsetOf(0) && offset != offsetOf(1)) return false;  // within the hole
    pos_ = offset == offsetOf(0) ? 0 : 1;
  } else {
    pos_ = static_cast<std::size_t>(offset - bufferStart_);
  }
  skipLf_ = false;
  return true;
}

std::string TextChannel::readLine() {
  std::string line;
  readLine(line);
  return line;
}

void TextChannel::readLine(std::string& line) {
  requireReadable(false);
  if (!haveData()) raise(FailureCode::inputPastEnd);
  ++linesBegun_;
  line.clear();
  while (haveData()) {
    // Each search runs again only once the reading has passed what it found, so every byte of
    // the buffer is searched once for each of the three bytes, however they are mixed.
    if (nextCr_ < pos_) nextCr_ = find(kCr);
    if (nextLf_ < pos_) nextLf_ = find(kLf);
    std::size_t stop = std::min(nextCr_, nextLf_);
    if (nextNul_ < pos_) nextNul_ = find(0);
    if (nextNul_ < stop) {
      takeWithoutNuls(line, stop);
    } else {
      if (line.size() + (stop - pos_) > kMaxTextLength) raise(FailureCode::outOfStringSpace);
      line.append(buffer_.get() + pos_, stop - pos_);
    }
    pos_ = stop;
    if (stop == len_) continue;
    if (buffer_[pos_++] == kLf) {
      ++lineEnds_.lfAlone;
    } else if (pos_ == len_ && !finished_) {
      skipLf_ = true;  // the next buffer tells whether an LF belongs to this CR
    } else if (pos_ < len_ && buffer_[pos_] == kLf) {
      ++pos_;
    } else {
      ++lineEnds_.crAlone;
    }
    return;
  }
}

// Adds the buffer's bytes up to `stop` to `line` but for the NUL bytes among them, in one pass
// that does not branch on the bytes, so that NULs cost no more than other bytes.
void TextChannel::takeWithoutNuls(std::string& line, std::size_t stop) {
  const char* from = buffer_.get() + pos_;
  std::size_t count = stop - pos_;
  std::size_t at = line.size();
  std::size_t room = kMaxTextLength - at;
  line.resize(at + std::min(count, room + 1));
  char* to = line.data() + at;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count;) {
    // A stretch short enough that the kept bytes cannot pass the room in it.
    std::size_t end = i + std::min(count - i, room + 1 - kept);
    for (; i < end; ++i) {
      to[kept] = from[i];
      kept += from[i] != 0 ? 1 : 0;
    }
    if (kept > room) raise(FailureCode::outOfStringSpace);
  }
  line.resize(at + kept);
}

void TextChannel::requireWritable() const {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ == Mode::read) raise(FailureCode::badFileMode);
}

void TextChannel::writeText(std::string_view text) {
  requireWritable();
  if (mode_ == Mode::append) {
    appendText(text);
    return;
  }
  pending_.append(text);
  if (pending_.size() >= bufferSize_) flushOutput();
}

void TextChannel::writeWhole(std::string_view text) {
  requireWritable();
  if (mode_ == Mode::append) {
    appendText(text);
    finishAppend();
    return;
  }
  if (!pending_.empty()) {
    pending_.append(text);
    text = pending_;
  }
  if (!text.empty()) writeOut(text, true);
}

// What is appended is held until the append ends, up to a piece of kAppendPiece bytes: a full
// piece goes out as one of the append's, which stays open, so that an append of any size takes
// no more memory than a piece.
void TextChannel::appendText(std::string_view text) {
  if (pending_.size() + text.size() <= kAppendPiece) {
    pending_.append(text);
    return;
  }
  std::size_t fill = kAppendPiece - pending_.size();
  pending_.append(text.substr(0, fill));
  text.remove_prefix(fill);
  writeOut(pending_, false);
  for (; text.size() > kAppendPiece; text.remove_prefix(kAppendPiece)) {
    writeOut(text.substr(0, kAppendPiece), false);
  }
  pending_.assign(text);
}

// The append ends: what is held goes out as its last piece; when nothing is held, the pieces
// already written are the whole append.
void TextChannel::finishAppend() {
  if (!pending_.empty()) {
    writeOut(pending_, true);
    return;
  }
  if (!appendOpen_) return;
  if (journaled_) table_.journal().settle();
  journaled_ = false;
  appendDone();
}

void TextChannel::abandon() {
  if (mode_ == Mode::closed) return;
  pending_.clear();
  if (mode_ == Mode::append && appendOpen_) {
    if (restoreAppendedFile() == HostError::none) {
      if (journaled_) table_.journal().settle();
    } else {
      table_.journal().keepForNextRun(wholeAppendIntent());
    }
    journaled_ = appendOpen_ = false;
  }
  release();
}

void TextChannel::writeLine(std::string_view text) {
  writeText(text);
  writeText("\r\n");
}

void TextChannel::findAppendPosition() {
  positioned_ = true;
  if (mode_ != Mode::append) return;
  raiseOnError(file_.size(originalSize_));
  appendStart_ = writeOffset_ = reached_ = originalSize_;
  auto tail = static_cast<std::size_t>(std::min<std::int64_t>(kAppendTailScan, originalSize_));
  std::size_t got = 0;
  if (tail > 0 && (file_.readAt(originalSize_ - static_cast<std::int64_t>(tail), displaced_.data(),
                                tail, got) != HostError::none ||
                   got != tail)) {
    raise(FailureCode::deviceIoError);
  }
  const void* stop = std::memchr(displaced_.data(), kEndOfFileMark, tail);
  nextAppendAtEnd_ = stop == nullptr;
  if (stop == nullptr) return;
  auto sub = static_cast<std::size_t>(static_cast<const char*>(stop) - displaced_.data());
  displacedSize_ = tail - sub;
  std::memmove(displaced_.data(), displaced_.data() + sub, displacedSize_);
  appendStart_ = writeOffset_ = reached_ =
      originalSize_ - static_cast<std::int64_t>(displacedSize_);
}

// Takes away what the append wrote past the file's original end and writes back the original
// bytes it wrote over.
HostError TextChannel::restoreAppendedFile() {
  if (reached_ > originalSize_) {
    if (HostError error = file_.truncate(originalSize_); error != HostError::none) return error;
  }
  std::int64_t overwritten = std::min(reached_, originalSize_) - appendStart_;
  if (overwritten <= 0) return HostError::none;
  std::size_t written = 0;
  return file_.writeAt(appendStart_,
                       std::string_view(displaced_.data(), static_cast<std::size_t>(overwritten)),
                       written);
}

void TextChannel::flushOutput() {
  if (mode_ == Mode::append) {
    finishAppend();
  } else if (!pending_.empty()) {
    writeOut(pending_, true);
  }
}

// The journal's record of the append under way, before the piece `bytes` is written.
AppendIntent TextChannel::intentFor(std::string_view bytes, bool last) {
  RunningChecksum sum;
  sum.add(bytes);
  return {hostPath_,
          identity(),
          originalSize_,
          appendStart_,
          {displaced_.data(), displacedSize_},
          writeOffset_,
          static_cast<std::int64_t>(bytes.size()),
          sum.value(),
          last};
}

// The record of the append as far as it has been written, as one piece that is not its last:
// the next run puts back whatever of it the file holds.
AppendIntent TextChannel::wholeAppendIntent() {
  return {hostPath_,    identity(),   originalSize_, appendStart_, {displaced_.data(), displacedSize_},
          appendStart_, writeOffset_ - appendStart_, 0, false};
}

// Writes `bytes` (what is buffered, or a text in place of it when nothing is; never empty) at
// the write position, as the append's `last` piece or one before it; afterwards nothing is
// buffered, whether the write worked or the append was put back. An append of one piece that a
// kill cannot cut short needs no record; every other is announced before each piece.
void TextChannel::writeOut(std::string_view bytes, bool last) {
  if (!positioned_) findAppendPosition();
  const bool appending = mode_ == Mode::append;
  const bool recorded =
      appending && (appendOpen_ || !last || writeCanTear(writeOffset_, bytes.size()));
  AppendJournal& journal = table_.journal();
  if (recorded) journaled_ = journal.announce(intentFor(bytes, last));
  std::size_t written = 0;
  HostError error = file_.writeAt(writeOffset_, bytes, written);
  reached_ = std::max(reached_, writeOffset_ + static_cast<std::int64_t>(written));
  HostError putBack = HostError::none;
  if (error != HostError::none && appending) putBack = restoreAppendedFile();
  if (putBack != HostError::none) {
    journal.keepForNextRun(intentFor(bytes, last));
    journaled_ = false;
  } else if (journaled_ && (error != HostError::none || last)) {
    journal.settle();
    journaled_ = false;
  }
  const std::int64_t pieceAt = writeOffset_;
  writeOffset_ += static_cast<std::int64_t>(bytes.size());
  pending_.clear();
  if (error == HostError::none) {
    if (!appending) return;
    if (last) {
      nextAppendAtEnd_ = endsClearOfMarks(bytes, writeOffset_ >= originalSize_,
                                          pieceAt == appendStart_ && nextAppendAtEnd_);
      appendDone();
    } else {
      appendOpen_ = true;
    }
    return;
  }
  appendOpen_ = false;
  release();
  raiseOnError(putBack != HostError::none ? putBack : writeError(error));
}

// An append that went out whole is done: a further write of the channel is an append of its
// own, from where this one ended, over what is left of the old tail.
void TextChannel::appendDone() {
  appendOpen_ = false;
  auto overwritten =
      std::min(static_cast<std::size_t>(writeOffset_ - appendStart_), displacedSize_);
  std::memmove(displaced_.data(), displaced_.data() + overwritten, displacedSize_ - overwritten);
  displacedSize_ -= overwritten;
  appendStart_ = reached_ = writeOffset_;
  originalSize_ = std::max(originalSize_, writeOffset_);
}

void TextChannel::close() {
  if (mode_ == Mode::closed) return;
  if (mode_ != Mode::read) flushOutput();
  release();
}

HostFile TextChannel::releaseFile() {
  if (mode_ != Mode::read) {
    closeQuietly();
    return {};
  }
  HostFile file = std::move(file_);
  release();
  return file;
}

void TextChannel::closeQuietly() {
  try {
    close();
  } catch (const Failure&) {
    release();  // the owner is already unwinding or closing everything
  } catch (const std::bad_alloc&) {
    release();  // the same; writing out and undoing take no memory, so no append ends here
  }
}

void TextChannel::release() {
  if (mode_ == Mode::closed) return;
  file_.close();
  mode_ = Mode::closed;
  table_.leave(*this);
  table_.keepText(std::move(pending_));  // the next channel that writes takes its storage
  pending_.clear();
}

long long TextChannel::fileSize() {
  if (mode_ == Mode::closed) raise(FailureCode::badFileNameOrNumber);
  if (mode_ != Mode::read) flushOutput();  // what was written counts
  std::int64_t size = 0;
  raiseOnError(file_.size(size));
  return static_cast<long long>(size);
}

void deleteFile(ChannelTable& table, std::string_view dosName) {
  std::vector<std::string> matches = findFiles(table, dosName);
  if (matches.empty()) raise(FailureCode::fileNotFound);
  for (const std::string& path : matches) {
    if (table.openForWriting(path)) raise(FailureCode::fileAlreadyOpen);
  }
  for (const std::string& path : matches) {
    raiseOnError(table.system().remove(path));
    table.directoryNames().removed(path);
  }
}

HostError openStationFile(ChannelTable& table, std::string_view dosName, FileAccess access,
                          HostFile& file) {
  const HostName* name = nullptr;
  if (HostError error = table.mapName(dosName, name); error != HostError::none) return error;
  std::string path;
  bool created = false;
  return file.open(table.system(), *name, access, table.directoryNames(), path, created);
}

bool fileExists(ChannelTable& table, std::string_view dosName) {
  return !findFiles(table, dosName).empty();
}

void syncFiles(ChannelTable& table, std::initializer_list<std::string_view> dosNames) {
  std::vector<std::string> paths;
  for (std::string_view dosName : dosNames) {
    HostName pattern;
    HostError error = mapDosName(dosName, NameUse::search, pattern);
    if (error == HostError::badName) continue;  // such a name has no file behind it
    raiseOnError(error);
    if (!hasWildcards(pattern.leaf)) {
      // The file the name opens; flushing passes over a file that is not there.
      paths.push_back(table.system().pathOf(pattern, table.directoryNames()));
      continue;
    }
    std::vector<std::string> found = table.system().find(pattern, table.directoryNames());
    paths.insert(paths.end(), found.begin(), found.end());
  }
  raiseOnError(table.system().syncPaths(paths));
}

void syncRemoval(ChannelTable& table, std::string_view dosName) {
  HostName name;
  HostError error = mapDosName(dosName, NameUse::search, name);
  if (error == HostError::badName) return;
  raiseOnError(error);
  raiseOnError(table.system().syncRemoval(table.system().ownPathOf(name, table.directoryNames())));
}

void dropIfCreated(ChannelTable& table, TextChannel& channel, const std::string& createdPath) {
  try {
    channel.abandon();
    if (!createdPath.empty()) {
      raiseOnError(table.system().remove(createdPath));
      table.directoryNames().removed(createdPath);
    }
  } catch (const Failure&) {
    // The failure that led here is the one to report.
  }
}

void repairTornAppend(ChannelTable& table, std::span<const std::string_view> appendedTo) {
  std::vector<HostName> targets;
  for (std::string_view dosName : appendedTo) {
    HostName name;
    if (mapDosName(dosName, NameUse::open, name) == HostError::none) {
      targets.push_back(std::move(name));
    }
  }
  JournalFinding finding;
  raiseOnError(undoTornAppend(table.system(), targets, finding));
}

}  // namespace tarven
