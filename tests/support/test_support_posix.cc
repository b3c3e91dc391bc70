// Child runs of the program for the tests on a POSIX host: fork and exec.
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tarven::testing {

namespace {

// The built program followed by `args`.
std::vector<std::string> programWith(const std::vector<std::string>& args) {
  std::vector<std::string> command{programPath()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// In the child: standard input from /dev/null, standard output and error to `out` and `err`,
// then `command` (its first element the program's path) in `dir`.
[[noreturn]] void becomeCommand(const std::string& dir, const std::vector<std::string>& command,
                                int out, int err) {
  int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  // Both calls may get the same descriptor, as from runCommand; the two streams then share one
  // pipe and arrive in the order written.
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (chdir(dir.c_str()) != 0) _exit(126);
  // execv wants writable char pointers, so argv points into these copies, which must live until
  // the call.
  std::vector<std::string> copies(command);
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails; 127 then tells this from the 126 of a failed chdir.
  _exit(127);
}

int exitStatusOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramResult runProgram(const std::string& dir, const std::vector<std::string>& args) {
  return runCommand(dir, programWith(args));
}

ProgramResult runCommand(const std::string& dir, const std::vector<std::string>& command) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    becomeCommand(dir, command, pipeFds[1], pipeFds[1]);
  }
  // The parent's own write end must go first, or the read below would never see the end of the
  // pipe.
  close(pipeFds[1]);
  ProgramResult result;
  // Reading comes before waiting: a child that fills the pipe would otherwise block while the
  // parent waits for it.
  result.output = readAllFrom(pipeFds[0]);
  close(pipeFds[0]);
  result.exitStatus = exitStatusOf(child);
  return result;
}

int runChild(const std::string& dir, const std::vector<std::string>& args, std::FILE* out,
             std::FILE* err) {
  pid_t child = fork();
  if (child == 0) becomeCommand(dir, programWith(args), fileno(out), fileno(err));
  return exitStatusOf(child);
}

int lockStationOf(const std::string& dir, bool wait) {
  // Close-on-exec keeps the lock out of programs started later, which would otherwise hold it
  // through an inherited descriptor.
  int fd = open((dir + "/TARVEN.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open the lock file in " + dir);
  struct flock whole {};
  // Start and length stay zero, which covers the whole file however long it grows.
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // The lock belongs to the open file description, not the process, so two opens within one test
  // program also exclude each other.
  if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole) == 0) return fd;
  close(fd);
  return -1;
}

std::FILE* captureFile() {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("tmpfile failed");
  return file;
}

}  // namespace tarven::testing
