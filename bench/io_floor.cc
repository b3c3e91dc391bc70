// The I/O floor of a run: the file operations that answering a batch demands, and nothing more,
// so that scripts/bench can set the real program's time beside it.
//
// Run in a station directory, like the program: reads REPLY.IN and answers every message in it.
// Per message it does exactly this:
//   - REPLY.TXT: open for reading, read to its end, close (the reply body is read afresh for
//     every reply); only when it is missing is it made empty first;
//   - REPLY.OUT: open, size, read of its last 128 bytes looking for 0x1A, one write of the
//     whole reply at that byte or at the end, close;
//   - TARVEN.LOG: the same for the entry line and the separator line;
//   - one status line on standard output, written at once; with --gathered the lines are
//     gathered and written 4096 bytes at a time instead, as the program does off a terminal.
// With --checked every file opened is looked at once after opening, as a station's files must
// be (a regular file only, whoever else writes into the station); an append then takes the
// file's end from that look instead of seeking.
// With --recorded the run's progress is kept as a run must keep it to go on after a kill: a
// record file REPLY.PRG, made at the start, is written over with one positional write of a
// record's size after each message, and removed at the end.
// Once per run: the station sign from PARMS.QV, the log header when there is no log, and at the
// end an fsync of the reply file, the log and the directory, then the input is deleted.
// Messages are recognised simply: a line holding "<" starts one, a line starting "/EX" ends
// it; the input is split on LF with a plain buffered reader. The date and time in the entries
// are read once; no clock is read per message.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr const char* kInput = "REPLY.IN";
constexpr const char* kReplies = "REPLY.OUT";
constexpr const char* kReplyText = "REPLY.TXT";
constexpr const char* kLog = "TARVEN.LOG";
constexpr const char* kParameters = "PARMS.QV";
constexpr off_t kTailScan = 128;
constexpr std::size_t kBlock = 4096;
constexpr std::string_view kSeparator =
    "------------------------------------------------------------------";
constexpr std::string_view kIdentification = "Tarven   V2.12B - automatic reply";

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "io_floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

int openFile(const char* name, int flags) {
  int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot open", name);
  return fd;
}

void writeAll(int fd, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write", name);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// With --checked: the one look at a file just opened, which must be a regular one; its size.
off_t lookAt(int fd, const char* name) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_UID | STATX_INO | STATX_SIZE, &info) != 0 ||
      !S_ISREG(info.stx_mode)) {
    fail("not a regular file:", name);
  }
  return static_cast<off_t>(info.stx_size);
}

// The whole file into `text` (reused between calls). A missing file is made empty when
// `create` holds.
void readFile(const char* name, std::string& text, bool checked, bool create = false) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    ::close(openFile(name, O_WRONLY | O_CREAT));
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) fail("cannot open", name);
  if (checked) lookAt(fd, name);
  text.clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", name);
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Appends `bytes` at the first 0x1A among the last 128 bytes of the file, else at its end.
void appendAtTail(const char* name, std::string_view bytes, bool checked) {
  int fd = openFile(name, O_RDWR | O_CREAT);
  off_t size = checked ? lookAt(fd, name) : ::lseek(fd, 0, SEEK_END);
  if (size < 0) fail("cannot seek", name);
  off_t tail = std::min(kTailScan, size);
  char last[kTailScan];
  if (tail > 0 && ::pread(fd, last, static_cast<std::size_t>(tail), size - tail) != tail) {
    fail("cannot read", name);
  }
  const void* stop = std::memchr(last, 0x1A, static_cast<std::size_t>(tail));
  if (stop == nullptr && !checked) {
    writeAll(fd, bytes, name);  // the seek left the file's position at its end
  } else if (stop == nullptr) {
    if (::pwrite(fd, bytes.data(), bytes.size(), size) != static_cast<ssize_t>(bytes.size())) {
      fail("cannot write", name);
    }
  } else {
    off_t at = size - tail + (static_cast<const char*>(stop) - last);
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
      fail("cannot write", name);
    }
  }
  ::close(fd);
}

void syncFile(const char* name) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string stationSign(bool checked) {
  std::string text;
  readFile(kParameters, text, checked);
  std::size_t key = text.find("QV_SIGN");
  if (key == std::string::npos) return "MYSTN";
  std::size_t start = text.find_first_not_of(" =", key + 7);
  std::size_t end = text.find_first_of("\r\n ", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string clockStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &local);
  return text;
}

void upperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// One message as far as the floor follows it.
struct Message {
  std::string call;
  std::string toField;
  std::string subject;
  std::string home;
};

class Station {
 public:
  Station(bool gathered, bool checked)
      : sign_(stationSign(checked)), stamp_(clockStamp()), gathered_(gathered), checked_(checked) {
    int probe = ::open(kLog, O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      ::close(probe);
    } else {
      int fd = openFile(kLog, O_WRONLY | O_CREAT | O_TRUNC);
      writeAll(fd, "SP " + sign_ + " < " + sign_ + "\r\nTARVEN log >" + stamp_ + "\r\n\r\n", kLog);
      ::close(fd);
    }
  }

  void answer(const Message& message) {
    readFile(kReplyText, body_, checked_, true);

    std::string address = message.call;
    if (!message.home.empty()) address += "@" + message.home;
    text_.clear();
    text_ += "SP " + address + " < " + sign_ + "\r\n";
    text_ += "RE: Msg. to " + message.toField + "\r\n";
    text_ += "Subject of Msg. " + message.subject + "\r\n";
    text_ += body_;
    text_ += "\r\n";
    text_ += kIdentification;
    text_ += "\r\n\r\n/EX\r\n";
    appendAtTail(kReplies, text_, checked_);

    entry_ = stamp_ + "  " + address + " " + message.subject + " ** OK **";
    text_ = entry_ + "\r\n";
    text_ += kSeparator;
    text_ += "\r\n";
    appendAtTail(kLog, text_, checked_);

    entry_.append(40, ' ');
    text_ = "SRV>:" + entry_.substr(0, 74);
    text_.erase(text_.find_last_not_of(' ') + 1);
    text_ += '\n';
    if (!gathered_) return writeAll(STDOUT_FILENO, text_, "standard output");
    if (shown_.size() + text_.size() > kBlock) flushShown();
    shown_ += text_;
  }

  void flushShown() {
    writeAll(STDOUT_FILENO, shown_, "standard output");
    shown_.clear();
  }

 private:
  std::string sign_;
  std::string stamp_;
  std::string body_;
  std::string text_;
  std::string entry_;
  bool gathered_;
  bool checked_;
  std::string shown_;  // status lines not yet written (--gathered)
};

// A plain buffered reader that splits on LF and drops a CR before it.
class LineReader {
 public:
  LineReader(const char* name, bool checked) : fd_(openFile(name, O_RDONLY)), name_(name) {
    if (checked) lookAt(fd_, name);
  }
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", name_);
        if (n == 0) return !line.empty();
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buffer_ + pos_;
      const void* lf = std::memchr(start, '\n', len_ - pos_);
      if (lf == nullptr) {
        line.append(start, len_ - pos_);
        pos_ = len_;
        continue;
      }
      std::size_t count = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      line.append(start, count);
      pos_ += count + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }

 private:
  int fd_;
  const char* name_;
  char buffer_[64 * 1024];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

bool isEnd(std::string_view line) {
  std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos || line.size() - first < 3) return false;
  std::string head(line.substr(first, 3));
  upperCase(head);
  return head == "/EX";
}

}  // namespace

bool hasOption(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

// The progress record of --recorded: one record's bytes written over the file's start.
class ProgressFloor {
 public:
  explicit ProgressFloor(bool kept) : fd_(kept ? openFile(kRecord, O_RDWR | O_CREAT) : -1) {}
  void after(long long answered) {
    if (fd_ < 0) return;
    std::memcpy(record_, &answered, sizeof answered);
    if (::pwrite(fd_, record_, sizeof record_, 0) != static_cast<ssize_t>(sizeof record_)) {
      fail("cannot write", kRecord);
    }
  }
  void remove() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(kRecord);
  }

 private:
  static constexpr const char* kRecord = "REPLY.PRG";
  int fd_;
  char record_[140] = {};
};

int main(int argc, char** argv) {
  const bool checked = hasOption(argc, argv, "--checked");
  Station station(hasOption(argc, argv, "--gathered"), checked);
  ProgressFloor progress(hasOption(argc, argv, "--recorded"));
  std::string line;
  Message message;
  long long answered = 0;
  {
    LineReader input(kInput, checked);
    enum class Where { between, subject, inside } where = Where::between;
    while (input.next(line)) {
      switch (where) {
        case Where::between: {
          std::size_t lt = line.find('<');
          if (lt == std::string::npos || lt < 3) break;
          message.toField = line.substr(2, lt - 2);
          std::size_t start = std::min(lt + 2, line.size());
          message.call = line.substr(start, line.find(' ', start) - start);
          message.home.clear();
          where = Where::subject;
          break;
        }
        case Where::subject:
          message.subject = line;
          upperCase(message.subject);
          where = Where::inside;
          break;
        case Where::inside:
          if (isEnd(line)) {
            station.answer(message);
            progress.after(++answered);
            where = Where::between;
          } else if (std::size_t at = line.find("@:");
                     at != std::string::npos && line.find("R:") != std::string::npos) {
            std::size_t start = at + 2;
            message.home = line.substr(start, line.find(' ', start) - start);
          }
          break;
      }
    }
  }
  station.flushShown();
  syncFile(kReplies);
  syncFile(kLog);
  syncFile(".");
  if (::unlink(kInput) != 0) fail("cannot delete", kInput);
  progress.remove();
  std::fprintf(stderr, "io_floor: %lld messages answered\n", answered);
  return 0;
}
