// DOS names: which names are refused (code 64, 52), how accepted ones are split into host
// spelling, and DOS 8.3 wildcard matching.
#include "host/dos_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven {
namespace {

using testing::failureOf;
using testing::kNoFailure;
using testing::ScratchDir;
using testing::writeFile;

// What checking the name gives, the split itself put aside.
HostError mapped(std::string_view dosName, NameUse use) {
  HostName name;
  return mapDosName(dosName, use, name);
}

// A default-constructed directory_iterator is the end position, so equality means the directory
// has no entries. A path that cannot be opened throws instead of counting as empty.
bool directoryIsEmpty(const std::string& path) {
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

using namespace std::string_literals;

// Entries are grouped by the rule they break. The last two sit one past the limit of 129: the path
// adds up as 3 + 60 + 1 + 62 + 4 = 130, so the drive and separators count too. When adding a row,
// follow a \x escape with a character that is not a hex digit, as the dot does in "A\x01.TXT", or
// the escape swallows it.
const std::string kBadNames[] = {
    "A\x01.TXT",
    "A\tB.TXT",
    "A\x1F",
    "SUB\\A\nB",
    "A\"B.TXT",
    "A|B.TXT",
    "A+B.TXT",
    "A,B.TXT",
    "A;B.TXT",
    "A<B.TXT",
    "A=B.TXT",
    "A>B.TXT",
    "A[B.TXT",
    "A]B.TXT",
    "AB:C.TXT",  // ':' not after a drive letter
    "C:D:E.TXT",
    "1:E.TXT",
    ":E.TXT",
    "*.IN",  // wildcards in a name being opened
    "REPLY.*",
    "?.TXT",
    "A.B.C",  // misplaced dots
    ".IN",
    "A..B",
    "...",
    "SUB\\.IN",
    "A\\\\B",  // empty components
    "SUB\\",
    "C:",
    "C:\\",
    std::string(130, 'A'),
    "C:\\" + std::string(60, 'D') + "\\" + std::string(62, 'F') + ".TXT",  // 130 with the drive
};

TEST(DosName, BadNamesFailWith64AndCreateNothing) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  // SUB has to exist so that names such as "SUB\\.IN" are refused for their spelling and not for a
  // missing directory.
  std::filesystem::create_directory(dir.file("SUB"));
  for (const std::string& name : kBadNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mapped(name, NameUse::open), HostError::badName);
    // One closed channel per name takes all three opens in turn, so a refused open must also leave
    // it fit for the next attempt.
    TextChannel channel(channels);
    EXPECT_EQ(failureOf([&] { channel.openWrite(name); }), FailureCode::badFileName);
    EXPECT_EQ(failureOf([&] { channel.openAppend(name); }), FailureCode::badFileName);
    EXPECT_EQ(failureOf([&] { channel.openRead(name); }), FailureCode::badFileName);
    EXPECT_FALSE(channel.isOpen());
  }
  // This removes only an empty directory and throws otherwise, so a file created inside SUB fails
  // the test here; one created beside it fails the check below.
  std::filesystem::remove(dir.file("SUB"));
  EXPECT_TRUE(directoryIsEmpty(dir.path()));
}

TEST(DosName, WildcardsAreAllowedOnlyInTheLastComponentOfASearch) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  // The directory holds no matching file, so this shows that a pattern without a match is no
  // failure. What fileExists returns is not checked.
  for (const char* pattern : {"*.IN", "REPLY.*", "?.TXT", "*.*", "A*"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(mapped(pattern, NameUse::search), HostError::none);
    EXPECT_EQ(failureOf([&] { fileExists(channels, pattern); }), kNoFailure);
  }
  // "A.B.*" has its wildcard in the last component and is refused for its second dot; the others
  // have a wildcard in a directory component.
  for (const char* pattern : {"S*\\A.IN", "?\\*.IN", "A.B.*", "*.IN\\X"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(failureOf([&] { fileExists(channels, pattern); }), FailureCode::badFileName);
    EXPECT_EQ(failureOf([&] { deleteFile(channels, pattern); }), FailureCode::badFileName);
  }
}

// The empty name has an error of its own, which is why it is not a row of kBadNames, where badName
// is expected.
TEST(DosName, AnEmptyNameIsBadFileNameOrNumber) {
  testing::TestChannels channels;
  EXPECT_EQ(mapped("", NameUse::open), HostError::emptyName);
  TextChannel channel(channels);
  EXPECT_EQ(failureOf([&] { channel.openRead(""); }), FailureCode::badFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { channel.openWrite(""); }), FailureCode::badFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { deleteFile(channels, ""); }), FailureCode::badFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { fileExists(channels, ""); }), FailureCode::badFileNameOrNumber);
}

struct Mapping {
  std::string dosName;
  // Upper case whatever the name used, or 0 when the name has no drive.
  char drive;
  // Empty when the name gives no directory, "/" for the root: "C:MSG" and "C:\\F.TXT" differ in
  // just this way.
  std::string directory;
  std::string leaf;
};

const Mapping kMappings[] = {
    {"C:\\DIR\\F", 'C', "/DIR", "F"},
    {"c:\\BBS\\MSG\\REPLY.IN", 'C', "/BBS/MSG", "REPLY.IN"},
    {"C:MSG", 'C', "", "MSG"},
    {"d:MSG", 'D', "", "MSG"},
    {"MSG", 0, "", "MSG"},
    {"\\F.TXT", 0, "/", "F.TXT"},
    {"C:\\F.TXT", 'C', "/", "F.TXT"},
    {"DATA\\MSG", 0, "DATA", "MSG"},
    {"DATA/SUB\\MSG.OUT", 0, "DATA/SUB", "MSG.OUT"},
    {"..\\UP\\F", 0, "../UP", "F"},
    {".\\F", 0, ".", "F"},
    {"REPLY.", 0, "", "REPLY"},  // a trailing dot means no extension
    {"DIR.\\F", 0, "DIR", "F"},
    {"lower.txt", 0, "", "lower.txt"},
    {"A\xE9.TXT", 0, "", "A\xE9.TXT"},  // bytes above 0x7F are not control characters
    {std::string(129, 'N'), 0, "", std::string(129, 'N')},  // exactly the longest name
};

TEST(DosName, AcceptedNamesSplitIntoHostSpelling) {
  for (const Mapping& m : kMappings) {
    SCOPED_TRACE(m.dosName);
    HostName name;
    // A refused name ends the whole test, since its parts would mean nothing; a wrong part is
    // reported and the loop goes on.
    ASSERT_EQ(mapDosName(m.dosName, NameUse::open, name), HostError::none);
    EXPECT_EQ(name.drive, m.drive);
    EXPECT_EQ(name.directory, m.directory);
    EXPECT_EQ(name.leaf, m.leaf);
  }
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// Base and extension are compared separately, ignoring case, and each must match to its end. For
// "*.IN" against "REPLY.INX" the star takes REPLY, but IN leaves the X over, so there is no match.
// A missing extension counts as an empty one, which "*" accepts and "IN" does not.
const WildcardCase kWildcardCases[] = {
    {"*.IN", "REPLY.IN", true},
    {"*.IN", "reply.in", true},
    {"*.IN", "REPLY.INX", false},
    {"*.IN", "REPLY.I", false},
    {"*.IN", "REPLY", false},
    {"REPLY.*", "REPLY.OUT", true},
    {"REPLY.*", "REPLY", true},
    {"REPLY.*", "REPLY2.OUT", false},
    {"?.TXT", "A.TXT", true},
    {"?.TXT", "AB.TXT", false},
    {"?.TXT", "A.TX", false},
    {"??.TXT", "A.TXT", true},  // "?" also matches nothing at the end of a part
    {"A*", "A", true},
    {"A*", "ABC", true},
    {"A*", "ABC.TXT", false},  // no extension in the pattern: only names without one
    {"A*", "BA", false},
    {"*.*", "ANY.EXT", true},
    {"*.*", "NOEXT", true},
    {"A?C.T?T", "abc.txt", true},
    {"A?C.T?T", "ABD.TXT", false},
    {"REPLY.IN", "reply.in", true},
    {"REPLY.IN", "REPLY.INN", false},
};

TEST(DosName, WildcardsMatchAsDos83) {
  for (const WildcardCase& c : kWildcardCases) {
    EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace tarven
