// Helpers for the fault and bad-input tests of the built program: a child run with a file-size
// limit, another user or a pseudo-terminal as its console; message and reply texts; a strict
// reader of reply files. Header-only, so that each test program can include it on its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "text/program_title.h"
#include "unprivileged_user.h"

namespace tarven::testing {

// How the child is started.
struct ChildOptions {
  std::string program;  // the program to run; empty for the built one (not with `user`)
  std::vector<std::string> args;
  std::optional<rlim_t> fileSizeLimit;      // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  std::optional<uid_t> user;                // run as this user (and the group of the same number)
  bool terminal = false;                    // console on a pseudo-terminal instead of a pipe, which
                                            // is also the child's controlling terminal
  std::string cursorReport = "\x1b[12;5R";  // the terminal's answer to a cursor query
};

struct ChildOutcome {
  int exitStatus = -1;  // the exit status, or 128 + signal number
  std::string output;   // everything the child wrote to its console
  double seconds = 0;   // wall time from start to exit
};

inline void setMode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod failed: " + path);
}

// The built program as a running child process; its console output is collected on a thread
// so that the child never blocks on a full pipe.
class RunningChild {
 public:
  RunningChild(const std::string& dir, const ChildOptions& options)
      : started_(std::chrono::steady_clock::now()) {
    if (options.user && options.program.empty()) {
      // The checkout may lie where only its owner can enter (a home directory of mode 0700).
      throw std::logic_error(
          "a child run as another user must run a copy of the program it "
          "can reach: set ChildOptions::program from a RunnerArea");
    }
    std::string program = options.program.empty() ? programPath() : options.program;
    std::vector<std::string> args = options.args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int consoleFd = -1;
    if (options.terminal) {
      readFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (readFd_ < 0 || grantpt(readFd_) != 0 || unlockpt(readFd_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
      }
      consoleFd = open(ptsname(readFd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (consoleFd < 0) throw std::runtime_error("cannot open the terminal side");
      termios mode{};
      tcgetattr(consoleFd, &mode);
      mode.c_oflag &= static_cast<tcflag_t>(~OPOST);  // bytes as written, no CR added
      mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
      tcsetattr(consoleFd, TCSANOW, &mode);
    } else {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      readFd_ = fds[0];
      consoleFd = fds[1];
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit limit{options.fileSizeLimit.value_or(0), options.fileSizeLimit.value_or(0)};

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to the exec.
      dup2(null, STDIN_FILENO);
      dup2(consoleFd, STDOUT_FILENO);
      dup2(consoleFd, STDERR_FILENO);
      if (options.terminal && (setsid() < 0 || ioctl(consoleFd, TIOCSCTTY, 0) != 0)) _exit(123);
      if (chdir(dir.c_str()) != 0) _exit(126);
      if (options.fileSizeLimit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, nullptr);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (!becomeUser(options.user)) _exit(124);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(null);
    close(consoleFd);
    reader_ = std::thread([this, terminal = options.terminal, report = options.cursorReport] {
      char chunk[8192];
      std::size_t queriesAnswered = 0;
      for (;;) {
        ssize_t n = read(readFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of the pipe, or EIO once the terminal side is closed
        output_.append(chunk, static_cast<std::size_t>(n));
        if (!terminal) continue;
        std::size_t queries = 0;
        for (std::size_t at = output_.find("\x1b[6n"); at != std::string::npos;
             at = output_.find("\x1b[6n", at + 1)) {
          ++queries;
        }
        for (; queriesAnswered < queries; ++queriesAnswered) {
          [[maybe_unused]] ssize_t written = ::write(readFd_, report.data(), report.size());
        }
      }
    });
  }

  ~RunningChild() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }

  // True once the child has ended (it is then reaped by wait()).
  bool finished() {
    if (waited_ || exited_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return exited_;
  }

  void killNow() {
    if (!finished()) kill(pid_, SIGKILL);
  }

  ChildOutcome wait() {
    if (!exited_) {
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
    }
    waited_ = true;
    auto ended = std::chrono::steady_clock::now();
    if (reader_.joinable()) reader_.join();
    close(readFd_);
    ChildOutcome outcome;
    outcome.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    outcome.output = std::move(output_);
    outcome.seconds = std::chrono::duration<double>(ended - started_).count();
    return outcome;
  }

 private:
  std::chrono::steady_clock::time_point started_;
  pid_t pid_ = -1;
  int readFd_ = -1;
  int status_ = 0;
  bool exited_ = false;
  bool waited_ = false;
  std::string output_;
  std::thread reader_;
};

inline ChildOutcome runChild(const std::string& dir, const ChildOptions& options = {}) {
  RunningChild child(dir, options);
  return child.wait();
}

// One message of the board's format, lines ended in CR LF. With a home board the message
// carries one routing line naming it.
inline std::string messageText(std::string_view call, std::string_view home,
                               std::string_view subject, std::string_view body = "Body text") {
  std::string text =
      "SP ALL @ BOARD < " + std::string(call) + "\r\n" + std::string(subject) + "\r\n";
  if (!home.empty()) text += "R:240101/1200 @:" + std::string(home) + "\r\n";
  text += std::string(body) + "\r\n/EX\r\n";
  return text;
}

// A reply as the program writes it, for a message with to-field " ALL @ BOARD ".
inline std::string replyText(std::string_view senderAddress, std::string_view sign,
                             std::string_view subject, const std::vector<std::string>& body) {
  std::string text = "SP " + std::string(senderAddress) + " < " + std::string(sign) + "\r\n" +
                     "RE: Msg. to  ALL @ BOARD \r\n" + "Subject of Msg. " + std::string(subject) +
                     "\r\n";
  for (const std::string& line : body) text += line + "\r\n";
  text += "\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  return text;
}

// A reply file read strictly, from `offset` on: a sequence of complete replies, each starting
// "SP " and closing with an empty line, the identification line, an empty line and "/EX".
struct ReplyFileReading {
  std::vector<std::string> replies;   // each reply's bytes, CR LF line ends included
  std::vector<std::string> subjects;  // each reply's subject (its third line after the prefix)
  std::string problem;                // empty when the rest of the file is complete replies
};

inline ReplyFileReading readReplies(std::string_view file, std::size_t offset = 0) {
  static const std::string kClose =
      "\r\n\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  static const std::string kSubjectPrefix = "Subject of Msg. ";
  ReplyFileReading reading;
  std::size_t at = offset;
  while (at < file.size()) {
    std::string_view rest = file.substr(at);
    if (rest.substr(0, 3) != "SP ") {
      reading.problem = "no \"SP \" at byte " + std::to_string(at);
      return reading;
    }
    std::size_t close = rest.find(kClose);
    if (close == std::string_view::npos) {
      reading.problem = "reply at byte " + std::to_string(at) + " is not closed";
      return reading;
    }
    std::string_view reply = rest.substr(0, close + kClose.size());
    std::size_t line2 = reply.find("\r\n");
    std::size_t line3 = reply.find("\r\n", line2 + 2);
    std::size_t line3End = reply.find("\r\n", line3 + 2);
    std::string_view subjectLine = reply.substr(line3 + 2, line3End - line3 - 2);
    if (subjectLine.substr(0, kSubjectPrefix.size()) != kSubjectPrefix) {
      reading.problem = "reply at byte " + std::to_string(at) + " has no subject line";
      return reading;
    }
    reading.replies.emplace_back(reply);
    reading.subjects.emplace_back(subjectLine.substr(kSubjectPrefix.size()));
    at += reply.size();
  }
  return reading;
}

// The lines of a CR LF text (a last line without line end counts too).
inline std::vector<std::string> crlfLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The lines of a program's output, each without its "\n" (a last line without one counts too).
inline std::vector<std::string> outputLines(std::string_view output) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    lines.emplace_back(output.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The first byte of `text` that a plain console must not carry (a control byte other than the
// line feed, or DEL), or -1.
inline int firstControlByte(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return byte;
  }
  return -1;
}

// `text` with the digits of every clock text "MM-DD-YYYY HH:MM:SS" replaced by '#', also of one
// cut short at the end of `text`: log texts of different runs then compare equal.
inline std::string maskClockTexts(std::string_view text) {
  static constexpr std::string_view kShape = "99-99-9999 99:99:99";
  std::string out(text);
  auto fits = [&](std::size_t at, std::size_t k) {
    char c = out[at + k];
    return kShape[k] == '9' ? (c >= '0' && c <= '9') : c == kShape[k];
  };
  for (std::size_t at = 0; at < out.size(); ++at) {
    std::size_t span = std::min(kShape.size(), out.size() - at);
    std::size_t k = 0;
    while (k < span && fits(at, k)) ++k;
    if (k < span) continue;
    for (std::size_t i = 0; i < span; ++i) {
      if (kShape[i] == '9') out[at + i] = '#';
    }
    at += span - 1;
  }
  return out;
}

// A log entry as the program writes it, its clock text masked as maskClockTexts does.
inline std::string maskedEntry(std::string_view senderAddress, std::string_view subject,
                               std::string_view status = "OK") {
  return "##-##-#### ##:##:##  " + std::string(senderAddress) + " " + std::string(subject) +
         " ** " + std::string(status) + " **";
}

// A log that a run created for `sign` and filled with `entries`, clock texts masked.
inline std::string maskedLog(std::string_view sign, const std::vector<std::string>& entries) {
  std::string log = "SP " + std::string(sign) + " < " + std::string(sign) +
                    "\r\nTARVEN log >##-##-#### ##:##:##\r\n\r\n";
  for (const std::string& entry : entries) log += entry + "\r\n" + std::string(66, '-') + "\r\n";
  return log;
}

inline std::string readFileOr(const std::string& path, std::string fallback = "") {
  return exists(path) ? readFile(path) : fallback;
}

}  // namespace tarven::testing
