// Scratch directories, file helpers and child runs of the program for the tests.
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarven::testing {

ScratchDir::ScratchDir() : ScratchDir(std::filesystem::temp_directory_path().string()) {}

ScratchDir::ScratchDir(const std::string& base) {
  // mkdtemp replaces the six X characters in place, so the same string then holds the name of the
  // directory it made.
  std::string pattern = (std::filesystem::path(base) / "tarven-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Gives the owner every right on `dir` and the directories below it, so that a test that ended
// before it could undo a protection leaves nothing its user cannot remove.
void openForRemoval(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // The rights are added before the listing, since a directory without read and search rights
  // could not be walked. Errors go to `ignored` because this runs from a destructor.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator at(dir, ignored), end; at != end; at.increment(ignored)) {
    // is_directory follows symbolic links. Without the second test the walk could leave the
    // scratch directory and change rights elsewhere.
    if (at->is_directory(ignored) && !at->is_symlink(ignored)) openForRemoval(at->path());
  }
}

}  // namespace

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  openForRemoval(path_);
  std::filesystem::remove_all(path_, ignored);
}

// The old directory is stored before the change. If entering `dir` throws, the destructor does not
// run, and there is nothing to undo.
InDirectory::InDirectory(const std::string& dir)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

// Declare the object after the ScratchDir it enters: it is then destroyed first, and the process
// has left the directory before that is removed.
InDirectory::~InDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps CR, LF and 0x1A bytes exactly as the test gave them.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string readAllFrom(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

std::string crlfText(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

bool endsWith(const std::string& text, const std::string& end) {
  // The size test comes first, as the unsigned subtraction would wrap round for an `end` longer
  // than `text`.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string programPath() { return TARVEN_BINARY; }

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
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (chdir(dir.c_str()) != 0) _exit(126);
  // execv takes pointers to writable characters. They point into `copies`, which must stay
  // unchanged until the call.
  std::vector<std::string> copies(command);
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit leaves out the exit handlers and the stdio buffers
  // inherited from the parent, which would otherwise be written twice.
  _exit(127);
}

int exitStatusOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything written to the temporary file `file`, from its start.
std::string contentOf(std::FILE* file) {
  // The child's descriptors share this file's offset, which its output has moved to the end.
  // Without the rewind nothing would be read.
  std::rewind(file);
  return readAllFrom(fileno(file));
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
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // pipe.
  close(pipeFds[1]);
  ProgramResult result;
  // Reading comes before waiting: a child that filled the pipe would block, and a parent already
  // waiting for it would never return.
  result.output = readAllFrom(pipeFds[0]);
  close(pipeFds[0]);
  result.exitStatus = exitStatusOf(child);
  return result;
}

SeparateOutput runProgramApart(const std::string& dir, const std::vector<std::string>& args) {
  // With files in place of pipes, the child can write any mix of the two outputs without a reader,
  // so waiting for it first cannot block it.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  pid_t child = fork();
  if (child == 0) becomeCommand(dir, programWith(args), fileno(out), fileno(err));
  SeparateOutput result;
  result.exitStatus = exitStatusOf(child);
  result.out = contentOf(out);
  result.err = contentOf(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

}  // namespace tarven::testing
