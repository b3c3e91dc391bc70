// Helpers for the fault and bad-input tests of the built program: a child run with a file-size
// limit, another user or a pseudo-terminal as its console (POSIX hosts), and the message and
// reply texts of reply_texts.h. Header-only, so that each test program can include it on its own.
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
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "reply_texts.h"
#include "test_support.h"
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

// Whether process `pid` is stopped (by SIGSTOP) now.
inline bool isStopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t end = line.rfind(')');  // the state follows the command name
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

inline ChildOutcome runChild(const std::string& dir, const ChildOptions& options = {}) {
  RunningChild child(dir, options);
  return child.wait();
}

}  // namespace tarven::testing
