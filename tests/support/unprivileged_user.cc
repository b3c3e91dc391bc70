// Switching to the unprivileged user, and a place for its scratch directories it can reach.
#include "unprivileged_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace tarven::testing {

// The effective uid is tested, not the real one, because that is the uid whose rights let a
// process pass permission checks and switch users.
std::optional<uid_t> unprivilegedUser() {
  if (geteuid() == 0) return kNobody;
  return std::nullopt;
}

bool becomeUser(std::optional<uid_t> user) {
  if (!user) return true;
  // The order matters: setgroups and setgid need root's rights, which setuid gives up, so the user
  // comes last. A failure stops the chain, but steps already done stay done.
  return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(*user)) == 0 && setuid(*user) == 0;
}

void giveTo(const std::string& path, std::optional<uid_t> user) {
  if (!user) return;
  if (chown(path.c_str(), *user, static_cast<gid_t>(*user)) != 0) {
    throw std::runtime_error("chown failed: " + path);
  }
}

namespace {

// Exit codes of the probing child; 0 is left for success.
constexpr int kCannotBecome = 1;
constexpr int kCannotEnter = 2;

// True when a child can become `user` and then enter `dir`; `cannotBecome` tells whether it
// failed at becoming the user.
bool canEnter(std::optional<uid_t> user, const std::string& dir, bool& cannotBecome) {
  // Root cannot be regained after the switch, so a child makes it and the parent keeps its own
  // rights.
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (!becomeUser(user)) _exit(kCannotBecome);
    _exit(access(dir.c_str(), X_OK) == 0 ? 0 : kCannotEnter);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal leaves this false, and the result is false too, so the caller goes
  // on to the next directory.
  cannotBecome = WIFEXITED(status) && WEXITSTATUS(status) == kCannotBecome;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ScratchBase scratchBaseFor(std::optional<uid_t> user) {
  std::string who = user ? "the user " + std::to_string(*user) : "this user";
  std::string temporary = std::filesystem::temp_directory_path().string();
  bool cannotBecome = false;
  for (const std::string& dir : {temporary, std::string("/tmp")}) {
    if (canEnter(user, dir, cannotBecome)) return {dir, ""};
    // Failing to switch has nothing to do with the directory, so trying the next one would be
    // pointless.
    if (cannotBecome) return {"", "cannot switch to " + who};
  }
  return {"", who + " can enter neither the temporary directory " + temporary + " nor /tmp"};
}

RunnerArea::RunnerArea(const std::string& base) : runner(unprivilegedUser()), scratch(base) {
  namespace fs = std::filesystem;
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  // mkdtemp makes the directory with mode 0700, which would shut the unprivileged user out.
  fs::permissions(scratch.path(), open);
  program = scratch.file("tarven");
  fs::copy_file(programPath(), program);
  fs::permissions(program, open);
}

}  // namespace tarven::testing
