// Text files: one open file in one mode, read and written line by line, byte for byte.
//
// Reading: a line ends at CR LF, at a CR alone and at an LF alone; the end is not stored. The LF
// right after a CR belongs to it, even when the two arrive in different buffers. NUL bytes are
// dropped (they still count as bytes for the end test: a file of NULs reads as one empty line).
// The holes of a sparse file read as the NULs they stand for, without being read.
// A 0x1A byte is a permanent end: nothing after it is ever read. A line longer than a text value
// can hold fails with code 14 (out of string space) rather than being cut. A UTF-8 byte-order
// mark (EF BB BF) at the very start of a file is not read as text: the first line begins after
// it, and positions still count from the file's first byte.
//
// Writing: texts go out unchanged, a line end is CR LF, and nothing is added at close.
// Opening for appending positions the channel at the first 0x1A among the file's last 128
// bytes, else at its end. What an appending channel is given is one append, which ends when the
// channel is closed (or `writeWhole` or `fileSize` is called): it is held until then, up to
// kAppendPiece bytes, so that an append that fits goes to the file in one write, and a longer
// one goes in pieces of that size. An append is all or nothing: when a write fails, the file is
// put back exactly as it was before the append (its length, and the bytes from the append
// position on), and only then is the failure raised. When the file cannot be put back, the
// failure of the put-back is raised instead and the append journal keeps the record, so that
// the next run finishes the put-back. An append that a kill could leave in part (one that
// crosses a page, or one of several pieces) is announced in the append journal before each of
// its pieces, so the next run can undo it.
//
// A channel is made on the table of its run (text/channel_table.h) and is in it while it is
// open, so that the run's endings can close it and so that a file open for writing cannot be
// opened again or deleted, nor a file open for reading be opened for writing (code 55). Files
// are reached through the table's host file system only, which opens regular files only, never
// waiting, and writes through no symbolic link of another user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/host_file.h"
#include "recovery/append_journal.h"
#include "text/channel_table.h"
#include "recovery/running_checksum.h"

namespace tarven {

// How many of the lines read so far ended otherwise than in CR LF.
struct LineEndCount {
  long long lfAlone = 0;
  long long crAlone = 0;
};

// The end-of-file mark: reading stops at it, and an append begins at the first one among the
// last kAppendTailScan bytes of the file.
inline constexpr char kEndOfFileMark = 0x1A;
inline constexpr std::size_t kAppendTailScan = 128;

// The UTF-8 byte-order mark some editors put first in a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

class TextChannel {
 public:
  static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

  explicit TextChannel(ChannelTable& table, std::size_t bufferSize = kDefaultBufferSize);
  ~TextChannel();
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;

  void openRead(std::string_view dosName);
  void openWrite(std::string_view dosName);
  void openAppend(std::string_view dosName);

  std::string readLine();
  // The same, into `line` (its storage is reused).
  void readLine(std::string& line);
  bool atEnd();
  // The ends of the lines read since the channel was opened. A CR that ends the last buffer's
  // data is counted once the next buffer is in.
  const LineEndCount& lineEnds() const { return lineEnds_; }
  // Reads past the rest of the current line, however long, up to and including its line end.
  void skipLine();
  // Where the next line starts, as an offset into the file: the first byte not yet read as part
  // of a line (the LF that follows a line's CR counts as read).
  std::int64_t position();
  // How many lines reading has begun: the number of the line read last, or of the line whose
  // reading failed.
  long long linesBegun() const { return linesBegun_; }

  // From now on a checksum of every byte read is kept (raw, as in the file), up to the
  // position: `checksum` gives it. Costs a pass over the bytes as they are read.
  void keepChecksum() { summing_ = true; }
  std::uint64_t checksum();
  // Reads on to `offset` without taking lines; false when the file ends (or holds 0x1A)
  // before it, or the channel is already past it.
  bool skipTo(std::int64_t offset);

  void writeText(std::string_view text);
  void writeLine(std::string_view text);
  // Writes what is buffered and `text` out now, in one write; `text` is written from where it
  // is when nothing is buffered. A whole reply goes to the file this way, in one piece.
  void writeWhole(std::string_view text);

  // Writes out what is buffered and closes; a channel that is not open is left alone.
  void close();

  // Closes a channel open for reading but hands its file over, still open: what was read can be
  // read again from the very file, whatever its name has come to stand for meanwhile. A channel
  // that is not open for reading gives a file that is not open, and closes as `close` does.
  HostFile releaseFile();

  // Closes without writing out what is buffered; an append under way is put back, so that the
  // file is as it was before it (or, when that fails, the journal keeps the record for the next
  // run). Nothing is raised.
  void abandon();

  long long fileSize();

  bool isOpen() const { return mode_ != Mode::closed; }
  const std::string& hostPath() const { return hostPath_; }
  // Whether opening made the file (it did not exist before).
  bool created() const { return created_; }
  // Where the last write ended: the file's end after an append, valid after `close` too
  // until the channel is opened again.
  std::int64_t endOfWrites() const { return writeOffset_; }
  // Whether the next append to the file is sure to go at `endOfWrites`: the last append ended
  // the file, and none of the file's last kAppendTailScan bytes is an end-of-file mark. False
  // whenever that cannot be told from what the channel wrote and read.
  bool nextAppendAtEnd() const { return nextAppendAtEnd_; }

  // Closes as `close` does; a failure of the writing out leaves the channel closed and is
  // dropped (its owner is already unwinding, or the run is closing all its files).
  void closeQuietly();

  // Whether the channel is open for writing or appending, and the file it has open.
  bool writing() const { return mode_ == Mode::write || mode_ == Mode::append; }
  const FileIdentity& identity();

 private:
  enum class Mode { closed, read, write, append };

  void openAs(Mode mode, std::string_view dosName);
  void requireReadable(bool forEndTest);
  bool haveData();
  void refill();
  std::size_t passHole(std::size_t got);
  void sumTo(std::size_t end);
  std::int64_t offsetOf(std::size_t at) const;
  void skipByteOrderMark();
  std::size_t find(char byte) const;
  void takeWithoutNuls(std::string& line, std::size_t stop);
  void requireWritable() const;
  void flushOutput();
  void appendText(std::string_view text);
  void finishAppend();
  AppendIntent intentFor(std::string_view bytes, bool last);
  AppendIntent wholeAppendIntent();
  void writeOut(std::string_view bytes, bool last);
  void findAppendPosition();
  void appendDone();
  [[nodiscard]] HostError restoreAppendedFile();
  void release();

  ChannelTable& table_;
  Mode mode_ = Mode::closed;
  HostFile file_;
  std::string hostPath_;
  FileIdentity identity_;  // the file itself, however its name was spelled
  bool created_ = false;

  // Reading. Bytes [pos_, len_) of buffer_ are unread; the buffer never holds a 0x1A byte or
  // anything after one.
  std::size_t bufferSize_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::int64_t bufferStart_ = 0;  // the file offset of buffer_[0]
  bool summing_ = false;
  RunningChecksum sum_;  // of the bytes before buffer_[summedTo_]
  std::size_t summedTo_ = 0;
  std::size_t lastRead_ = 0;       // how many bytes of the file the buffer stands for
  bool hole_ = false;              // the buffer is one NUL byte standing for a hole of lastRead_
  std::int64_t noHoleBefore_ = 0;  // the host said no hole starts before this offset
  bool finished_ = false;          // no more data will come from the file
  bool skipLf_ = false;            // a line ended in CR at the end of the last buffer
  LineEndCount lineEnds_;
  std::size_t nextCr_ = 0;   // where the next CR, LF and NUL at or after pos_ are (len_ when
  std::size_t nextLf_ = 0;   // there is none); a search is run again once pos_ has passed
  std::size_t nextNul_ = 0;  // what it found
  long long linesBegun_ = 0;

  // Writing. `pending_` is not yet written; an append remembers how to undo itself, in
  // storage of its own so that writing out and undoing need no memory.
  std::string pending_;
  bool positioned_ = false;
  std::int64_t appendStart_ = 0;
  std::int64_t originalSize_ = 0;
  std::array<char, kAppendTailScan>
      displaced_;  // the original bytes from appendStart_ to originalSize_
  std::size_t displacedSize_ = 0;
  std::int64_t writeOffset_ = 0;  // where the next write goes
  std::int64_t reached_ = 0;      // how far the append's writes have reached into the file
  bool appendOpen_ = false;       // pieces of the append are written, its last is not
  bool nextAppendAtEnd_ = false;
  bool journaled_ = false;        // the journal holds the record of the append under way
};

// The file operations that work on names rather than on open channels. Wildcards are allowed
// in the last component. `deleteFile` raises 53 when nothing matches or the directory is
// missing; `fileExists` gives false then.
// A file open for writing in `table` is not deleted (55).
void deleteFile(ChannelTable& table, std::string_view dosName);
bool fileExists(ChannelTable& table, std::string_view dosName);

// Opens the file of the DOS name `dosName` as a host file, matched on disk as a channel's is,
// for reading and writing by position rather than by lines.
HostError openStationFile(ChannelTable& table, std::string_view dosName, FileAccess access,
                          HostFile& file);

// Flushes the files to stable storage (those that exist; a name that cannot name a file is
// passed over), and the directories that hold them once each.
void syncFiles(ChannelTable& table, std::initializer_list<std::string_view> dosNames);
// Flushes the removal of the file `dosName` named, deleted by `deleteFile`: the directory it was
// in (a name that cannot name a file is passed over).
void syncRemoval(ChannelTable& table, std::string_view dosName);

// After a failure while writing through `channel`: abandons it (an append under way is put
// back) and removes the file at `createdPath` (the host path of a file that opening made; empty
// when the file was there before), so that the file is as it was. Nothing is raised: the
// failure that led here is the one to report.
void dropIfCreated(ChannelTable& table, TextChannel& channel, const std::string& createdPath);

// Puts back what an append of an earlier run left half-written (see the append journal), when
// the journal's record names one of the files `appendedTo` names and checks out against it.
// Raises the failure that stops the put-back; the journal then stays for the next run.
void repairTornAppend(ChannelTable& table, std::span<const std::string_view> appendedTo);

}  // namespace tarven
