// DOS names on the real file system: the one tree behind drive letters, case-insensitive
// lookup with exact names first, new files spelled as given, wildcard search and delete, and
// the failure codes the host's errors become (provoked for real, as an unprivileged user and
// under lowered limits where needed).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "host/posix_error.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/host_failure.h"
#include "text/text_channel.h"
#include "unprivileged_user.h"

namespace tarven {
namespace {

namespace fs = std::filesystem;
using testing::failureOf;
using testing::kNoFailure;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The DOS spelling of a host path: drive letter and backslashes.
std::string dosSpelling(const std::string& hostPath) {
  std::string name = "C:" + hostPath;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string upperCased(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// The first line of the file `dosName` names, in the station `station`.
std::string firstLineOf(const std::string& dosName, const std::string& station = ".") {
  testing::TestChannels channels(station);
  TextChannel channel(channels);
  channel.openRead(dosName);
  return channel.readLine();
}

TEST(HostFiles, DriveAndBackslashesNameTheOneTree) {
  ScratchDir dir;
  writeFile(dir.file("F.TXT"), "ONE TREE\r\n");
  EXPECT_EQ(firstLineOf(dosSpelling(dir.path()) + "\\F.TXT"), "ONE TREE");
  EXPECT_EQ(firstLineOf(dir.path() + "/F.TXT"), "ONE TREE");
  // Every directory of the absolute path is matched regardless of case.
  EXPECT_EQ(firstLineOf(upperCased(dosSpelling(dir.path())) + "\\f.txt"), "ONE TREE");
  EXPECT_EQ(firstLineOf("C:F.TXT", dir.path()), "ONE TREE");
}

TEST(HostFiles, NamesAreMatchedIgnoringCaseAndNewFilesSpelledAsGiven) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  fs::create_directory(dir.file("dir"));
  writeFile(dir.file("dir/file.in"), "LOWER\r\n");
  for (const char* name : {"DIR\\FILE.IN", "Dir\\File.In", "dir/file.in", "C:DIR\\FILE.IN"}) {
    SCOPED_TRACE(name);
    TextChannel channel(channels);
    channel.openRead(name);
    EXPECT_EQ(channel.readLine(), "LOWER");
    EXPECT_EQ(channel.hostPath(), "dir/file.in");
  }

  // Writing and appending reach the existing file rather than making a second spelling.
  TextChannel channel(channels);
  channel.openAppend("DIR\\FILE.IN");
  channel.writeLine("MORE");
  channel.close();
  channel.openWrite("DIR\\NEW.Txt");
  channel.writeLine("NEW");
  channel.close();
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"dir"});
  EXPECT_EQ(entriesOf(dir.file("dir")), (std::set<std::string>{"file.in", "NEW.Txt"}));
  EXPECT_EQ(readFile(dir.file("dir/file.in")), "LOWER\r\nMORE\r\n");
  EXPECT_EQ(readFile(dir.file("dir/NEW.Txt")), "NEW\r\n");

  // The exact spelling wins over another one that differs only in case.
  fs::create_directory(dir.file("DIR"));
  writeFile(dir.file("DIR/FILE.IN"), "UPPER\r\n");
  EXPECT_EQ(firstLineOf("DIR\\FILE.IN", dir.path()), "UPPER");
  EXPECT_EQ(firstLineOf("dir\\file.in", dir.path()), "LOWER");
}

// A run lists a directory once and keeps the listing: the files it makes and deletes must be
// in it, or another spelling of their names would miss them (or find them gone) later on.
TEST(HostFiles, TheListingARunKeepsHoldsTheFilesItMakesAndNotThoseItDeletes) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  writeFile(dir.file("Reply.Txt"), "TEXT\r\n");
  EXPECT_TRUE(fileExists(channels, "REPLY.TXT"));  // lists the directory

  TextChannel out(channels);
  out.openAppend("reply.out");
  out.writeLine("ONE");
  out.close();
  EXPECT_TRUE(fileExists(channels, "REPLY.OUT"));
  out.openAppend("Reply.Out");  // the file made, not a second one
  out.writeLine("TWO");
  out.close();
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"Reply.Txt", "reply.out"}));
  EXPECT_EQ(readFile(dir.file("reply.out")), "ONE\r\nTWO\r\n");

  deleteFile(channels, "REPLY.OUT");
  EXPECT_FALSE(fileExists(channels, "REPLY.OUT"));
  EXPECT_EQ(failureOf([&] { deleteFile(channels, "Reply.Out"); }), FailureCode::fileNotFound);
  out.openAppend("REPLY.OUT");  // made anew, spelled as now given
  out.close();
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"Reply.Txt", "REPLY.OUT"}));

  // A file another program made after the listing is appended to, not made again or emptied.
  writeFile(dir.file("TARVEN.LOG"), "KEPT\r\n");
  out.openAppend("TARVEN.LOG");
  out.writeLine("ADDED");
  out.close();
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), "KEPT\r\nADDED\r\n");
  writeFile(dir.file("OTHER.TXT"), "OLD\r\n");
  out.openWrite("OTHER.TXT");  // as a file of its own would be: emptied and written
  out.writeLine("NEW");
  out.close();
  EXPECT_EQ(readFile(dir.file("OTHER.TXT")), "NEW\r\n");
}

struct SearchCase {
  const char* pattern;
  std::set<std::string> matches;
};

const std::set<std::string> kBoxFiles = {"a.in",  "B.IN",   "reply.out", "REPLY.TXT", "Reply",
                                         "X.TXT", "XY.TXT", "abc",       "ABD.TXT"};
const std::set<std::string> kBoxDirectories = {"S.IN", "ADIR"};

const SearchCase kSearchCases[] = {
    {"*.IN", {"a.in", "B.IN"}},
    {"REPLY.*", {"reply.out", "REPLY.TXT", "Reply"}},
    {"?.TXT", {"X.TXT"}},
    {"A*", {"abc"}},
    {"*.*", kBoxFiles},
    {"reply.txt", {"REPLY.TXT"}},
    {"XY.TXT", {"XY.TXT"}},
    {"NOPE.*", {}},
    {"Q*", {}},
    {"S.IN", {}},  // a directory is not a file
};

TEST(HostFiles, FileExistsAndDeleteFileWithWildcards) {
  ScratchDir dir;
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(c.pattern);
    testing::TestChannels channels(dir.path());  // a run of its own: the box is made anew
    fs::remove_all(dir.file("Box"));
    fs::create_directory(dir.file("Box"));
    for (const std::string& name : kBoxFiles) writeFile(dir.file("Box/" + name), name);
    for (const std::string& name : kBoxDirectories) fs::create_directory(dir.file("Box/" + name));
    std::string dosName = std::string("BOX\\") + c.pattern;

    EXPECT_EQ(fileExists(channels, dosName), !c.matches.empty());
    EXPECT_EQ(failureOf([&] { deleteFile(channels, dosName); }),
              c.matches.empty() ? FailureCode::fileNotFound : kNoFailure);
    std::set<std::string> left = kBoxFiles;
    for (const std::string& name : c.matches) left.erase(name);
    left.insert(kBoxDirectories.begin(), kBoxDirectories.end());
    EXPECT_EQ(entriesOf(dir.file("Box")), left);
    EXPECT_FALSE(fileExists(channels, dosName));
  }
}

TEST(HostFiles, AMissingDirectoryHasNoFiles) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  writeFile(dir.file("FILE.TXT"), "x");
  for (const char* name : {"NODIR\\A.IN", "NODIR\\*.IN", "NODIR\\SUB\\*.*", "FILE.TXT\\A.IN"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf([&] { EXPECT_FALSE(fileExists(channels, name)); }), kNoFailure);
    EXPECT_EQ(failureOf([&] { deleteFile(channels, name); }), FailureCode::fileNotFound);
  }
}

TEST(HostFiles, MissingFilesAndDirectoriesAndDirectoriesAsFiles) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  fs::create_directory(dir.file("dir"));
  writeFile(dir.file("FILE.TXT"), "x");
  TextChannel channel(channels);
  for (const char* name : {"MISSING.TXT", "DIR\\MISSING.TXT", "C:DIR\\..\\MISSING"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf([&] { channel.openRead(name); }), FailureCode::fileNotFound);
  }
  for (const char* name : {"NODIR\\F.TXT", "DIR\\NODIR\\F.TXT", "FILE.TXT\\F.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf([&] { channel.openRead(name); }), FailureCode::pathNotFound);
    EXPECT_EQ(failureOf([&] { channel.openWrite(name); }), FailureCode::pathNotFound);
    EXPECT_EQ(failureOf([&] { channel.openAppend(name); }), FailureCode::pathNotFound);
  }
  for (const char* name : {"dir", "DIR", "DIR\\.", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf([&] { channel.openRead(name); }), FailureCode::pathFileAccessError);
    EXPECT_EQ(failureOf([&] { channel.openWrite(name); }), FailureCode::pathFileAccessError);
    EXPECT_EQ(failureOf([&] { channel.openAppend(name); }), FailureCode::pathFileAccessError);
  }
  EXPECT_FALSE(channel.isOpen());
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"dir", "FILE.TXT"}));
  EXPECT_TRUE(entriesOf(dir.file("dir")).empty());
}

constexpr int kCannotDrop = 250;
constexpr int kStillPrivileged = 251;
constexpr int kSetupFailed = 252;

int exitStatusOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `operation` in a child as the unprivileged user (65534 when run as root) and gives the
// failure code it met (0 for none), or one of the k* statuses above. `writable` is a file
// the user must not be able to write; when it still can, the child reports kStillPrivileged.
int codeAsUnprivileged(const std::string& directory, const std::string& writable,
                       const std::function<void()>& operation) {
  pid_t child = fork();
  if (child == 0) {
    if (!testing::becomeUser(testing::unprivilegedUser())) _exit(kCannotDrop);
    if (access(writable.c_str(), W_OK) == 0) _exit(kStillPrivileged);
    if (chdir(directory.c_str()) != 0) _exit(kSetupFailed);
    _exit(codeNumber(failureOf(operation)));
  }
  return exitStatusOf(child);
}

TEST(HostFiles, ReadOnlyFilesAndDirectoriesRefuseAnUnprivilegedUser) {
  testing::TestChannels channels;
  testing::ScratchBase base = testing::scratchBaseFor(testing::unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  ScratchDir dir(base.path);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  writeFile(dir.file("RO.TXT"), "READ ONLY\r\n");
  fs::permissions(dir.file("RO.TXT"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir.file("LOCKED"));
  writeFile(dir.file("LOCKED/KEEP.TXT"), "KEEP\r\n");
  fs::permissions(dir.file("LOCKED"), fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  std::string readOnly = dir.file("RO.TXT");

  int readable = codeAsUnprivileged(dir.path(), readOnly, [&] {
    TextChannel channel(channels);
    channel.openRead("ro.txt");
    if (channel.readLine() != "READ ONLY") raise(FailureCode::deviceIoError);
  });
  if (readable == kCannotDrop || readable == kStillPrivileged) {
    GTEST_SKIP() << "cannot run as an unprivileged user here (status " << readable << ")";
  }
  ASSERT_EQ(readable, 0) << "the unprivileged user must be able to read the file";

  const std::pair<const char*, std::function<void()>> refused[] = {
      {"write a read-only file", [&] { TextChannel(channels).openWrite("RO.TXT"); }},
      {"append to a read-only file", [&] { TextChannel(channels).openAppend("ro.txt"); }},
      {"create in a read-only directory",
       [&] { TextChannel(channels).openWrite("LOCKED\\NEW.TXT"); }},
      {"delete from a read-only directory", [&] { deleteFile(channels, "LOCKED\\KEEP.TXT"); }},
  };
  for (const auto& [what, operation] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(codeAsUnprivileged(dir.path(), readOnly, operation),
              codeNumber(FailureCode::pathFileAccessError));
  }
  EXPECT_EQ(readFile(readOnly), "READ ONLY\r\n");
  EXPECT_EQ(entriesOf(dir.file("LOCKED")), std::set<std::string>{"KEEP.TXT"});
}

TEST(HostFiles, NoFileHandleLeftIsTooManyFiles) {
  testing::TestChannels channels;
  ScratchDir dir;
  writeFile(dir.file("A.TXT"), "A\r\n");
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(kSetupFailed);
    // One file operation while descriptors are plenty: the undefined-behaviour sanitizer checks
    // the file system's dynamic type on its first call and needs a descriptor of its own then.
    if (!fileExists(channels, "A.TXT")) _exit(kSetupFailed);
    int lowest = dup(0);
    if (lowest < 0) _exit(kSetupFailed);
    close(lowest);
    rlimit cap{};
    getrlimit(RLIMIT_NOFILE, &cap);
    cap.rlim_cur = static_cast<rlim_t>(lowest) + 1;  // room for exactly one more file
    if (setrlimit(RLIMIT_NOFILE, &cap) != 0) _exit(kSetupFailed);
    TextChannel first(channels);
    if (failureOf([&] { first.openRead("A.TXT"); }) != kNoFailure) _exit(kSetupFailed);
    FailureCode reading = failureOf([&] { TextChannel(channels).openRead("a.txt"); });
    FailureCode creating = failureOf([&] { TextChannel(channels).openWrite("NEW.TXT"); });
    _exit(reading == creating ? codeNumber(reading) : kSetupFailed);
  }
  EXPECT_EQ(exitStatusOf(child), codeNumber(FailureCode::tooManyFiles));
  EXPECT_FALSE(testing::exists(dir.file("NEW.TXT")));
}

// The failure code a run reports for an errno value: the POSIX host's kind of error, as the
// text layer names it.
FailureCode codeForErrno(int error) { return failureCodeFor(hostErrorForErrno(error)); }

// The host errors a test directory cannot produce on demand (a read-only mount, a full disk
// or quota, the system's file table, a failing medium).
TEST(HostFiles, HostErrorsThatCannotBeProvokedHereMapAsDocumented) {
  const std::pair<int, FailureCode> mapping[] = {
      {EROFS, FailureCode::permissionDenied},   {ENOSPC, FailureCode::diskFull},
      {EDQUOT, FailureCode::diskFull},          {ENFILE, FailureCode::tooManyFiles},
      {ENAMETOOLONG, FailureCode::badFileName},
  };
  for (const auto& [error, code] : mapping) {
    EXPECT_EQ(codeForErrno(error), code) << "errno " << error;
  }
  EXPECT_TRUE(codeForErrno(EIO) == FailureCode::deviceIoError ||
              codeForErrno(EIO) == FailureCode::diskMediaError);
}

}  // namespace
}  // namespace tarven
