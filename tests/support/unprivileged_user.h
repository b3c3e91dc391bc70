// The user the permission tests run the program as, and what that user needs: the files given
// to it, a place it can reach for its scratch directories, and a copy of the program there.
//
// Root passes every permission check, so a test run as root runs the program as the user
// 65534 ("nobody"); any other user runs it as itself. Nothing here changes the rights of the
// checkout or of any directory the tests did not make themselves.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace tarven::testing {

inline constexpr uid_t kNobody = 65534;

// 65534 when the tests run as root, otherwise nothing: the tests' own user, unchanged.
std::optional<uid_t> unprivilegedUser();

// Makes this process `user`, with the group of the same number and no supplementary groups;
// false when that fails. Nothing happens without a user. Only async-signal-safe calls, so that a
// forked child may use it before its exec.
bool becomeUser(std::optional<uid_t> user);

// Gives `path` to `user` and the group of the same number (nothing happens without a user).
void giveTo(const std::string& path, std::optional<uid_t> user);

// Where a test makes the scratch directory that `user` is to work in: the temporary
// directory (TMPDIR) when that user can enter it, else /tmp. With neither, `path` is empty and
// `whyNone` says why, for the test to skip with.
struct ScratchBase {
  std::string path;
  std::string whyNone;
};
ScratchBase scratchBaseFor(std::optional<uid_t> user);

// Where a permission test runs the built program: a fresh scratch directory of mode 0755 under
// `base` (from scratchBaseFor) that holds a copy of the program, so that the unprivileged user
// reaches both wherever the checkout lies and whatever its rights. Removed with everything in
// it when the object goes.
struct RunnerArea {
  explicit RunnerArea(const std::string& base);

  std::optional<uid_t> runner;  // the user to run the program as (nothing: the tests' own)
  ScratchDir scratch;
  std::string program;  // the copy of the program
};

}  // namespace tarven::testing
