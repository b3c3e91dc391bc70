// Text files: one open file in one mode, read and written line by line, byte for byte.
//
// Reading: a CR ends a line and is not stored; an LF is data; a CR that directly follows an LF
// of the same line is data too; NUL bytes are dropped; the LF right after a terminating CR is
// consumed, even when the two arrive in different buffers. A 0x1A byte is a permanent end:
// nothing after it is ever read. A line longer than a text value can hold fails with code 14
// (out of string space) rather than being cut.
//
// Writing: texts go out unchanged, a line end is CR LF, and nothing is added at close.
// Opening for appending positions the channel at the first 0x1A among the file's last 128
// bytes, else at its end. An append is all or nothing: when a write fails, the file is put
// back exactly as it was when the channel was opened (its length, and the bytes from the
// append position on), and only then is the failure raised. A write that a kill could cut
// short is announced in the append journal first, so the next run can undo it.
//
// Every open channel is on one list, so that `closeAll` can close them and so that a file
// open for writing cannot be opened again or deleted (code 55).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarven {

class TextChannel {
 public:
  static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

  explicit TextChannel(std::size_t bufferSize = kDefaultBufferSize);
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

  void writeText(std::string_view text);
  void writeLine(std::string_view text);

  // Writes out what is buffered and closes; a channel that is not open is left alone.
  void close();

  long long fileSize();

  bool isOpen() const { return mode_ != Mode::closed; }
  const std::string& hostPath() const { return hostPath_; }
  // Whether opening made the file (it did not exist before).
  bool created() const { return created_; }

  // Closes every open channel.
  static void closeAll();

  // Whether a channel other than `except` has the file at `hostPath` open for writing or
  // appending, whatever the spelling it was opened by (the file itself is compared).
  static bool openForWriting(const std::string& hostPath, const TextChannel* except);

 private:
  enum class Mode { closed, read, write, append };

  void openAs(Mode mode, std::string_view dosName, int flags);
  void requireReadable(bool forEndTest);
  bool haveData();
  void refill();
  void flushOutput();
  void findAppendPosition();
  void restoreAppendedFile();
  void closeQuietly();
  void release();
  static bool writerOf(dev_t device, ino_t inode, const TextChannel* except);
  static bool anotherWriter(const TextChannel* except);
  void identify();

  Mode mode_ = Mode::closed;
  int fd_ = -1;
  std::string hostPath_;
  dev_t device_ = 0;  // the file itself, however its name was spelled
  ino_t inode_ = 0;
  bool identified_ = false;  // device_ and inode_ are known
  bool created_ = false;

  // Reading. Bytes [pos_, len_) of buffer_ are unread; the buffer never holds a 0x1A byte or
  // anything after one.
  std::size_t bufferSize_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool finished_ = false;      // no more data will come from the file
  bool bufferHasNul_ = false;  // the current buffer holds NUL bytes to drop
  bool skipLf_ = false;        // a line ended in CR at the end of the last buffer

  // Writing. `pending_` is not yet written; an append remembers how to undo itself.
  std::string pending_;
  bool positioned_ = false;
  off_t appendStart_ = 0;
  off_t originalSize_ = 0;
  std::string displaced_;  // the original bytes from appendStart_ to originalSize_
  off_t writeOffset_ = 0;  // where the next write goes

  TextChannel* prevOpen_ = nullptr;
  TextChannel* nextOpen_ = nullptr;
};

// The file operations that work on names rather than on open channels. Wildcards are allowed
// in the last component. `deleteFile` raises 53 when nothing matches or the directory is
// missing; `fileExists` gives false then.
void deleteFile(std::string_view dosName);
bool fileExists(std::string_view dosName);

// Flushes a file to stable storage when it exists; a name that cannot name a file is passed
// over.
void syncFile(std::string_view dosName);

}  // namespace tarven
