// The reply composer against real files: the reply's lines byte for byte, the body taken
// from the reply text file, appending after earlier replies and the log entry text. A reply
// that fails half-way is in reply_composer_fault_test.cc.
#include "messages/reply_composer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "messages/message_scanner.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/program_title.h"

namespace tarven {
namespace {

using testing::exists;
using testing::failureOf;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// The to field has a space at each end, and the expected replies take it over unchanged, so "Msg.
// to" is followed by two spaces; trimming it anywhere would break the byte comparisons.
const ScannedMessage kExample{"CALLA@HOMEBD.AREA", " CALLB @ BOARDB ", "MEETING TONIGHT"};

// The clock stands still at 03-07-2024 09:05:03, which makes the log entry text the same on every
// run. The station is not set here: each test points it at its own scratch directory before
// composing.
HostServices fixedClock() {
  HostServices host;
  host.now = [] { return ClockReading{2024, 3, 7, 9, 5, 3, 0}; };
  host.freeMemory = [] { return 500000LL; };
  return host;
}

// The reply the composer should append, built line by line.
std::string expectedReply(const std::string& firstLine, const ScannedMessage& message,
                          const std::vector<std::string>& body) {
  // Each body string becomes one line, so a body of {""} still adds an empty line, while an empty
  // vector would add none. With {""} two empty lines stand before the identification line: the
  // body's own and the fixed one.
  std::string reply = firstLine + "\r\n";
  reply += "RE: Msg. to " + message.toField + "\r\n";
  reply += "Subject of Msg. " + message.subject + "\r\n";
  for (const std::string& line : body) reply += line + "\r\n";
  reply += "\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  return reply;
}

TEST(ReplyComposer, WorkedExampleByteForByte) {
  ScratchDir dir;
  writeFile(dir.file("REPLY.TXT"), "\r\nThanks\r\nOut of office\r\n");
  HostServices host = fixedClock();
  host.station = dir.path();

  std::string entry = testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host);

  // Spelled out rather than built with expectedReply, so a mistake in that helper cannot hide one
  // in the reply. The text file's leading empty line is missing here: the body starts at "Thanks".
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")),
            "SP CALLA@HOMEBD.AREA < MYSTN\r\n"
            "RE: Msg. to  CALLB @ BOARDB \r\n"
            "Subject of Msg. MEETING TONIGHT\r\n"
            "Thanks\r\n"
            "Out of office\r\n"
            "\r\n" +
                std::string(kIdentificationLine) +
                "\r\n"
                "\r\n"
                "/EX\r\n");
  // The comparison above takes the identification line from the same constant the composer's
  // header supplies; this pins its first 15 characters to literal text.
  EXPECT_EQ(kIdentificationLine.substr(0, 15), "Tarven   V2.12B");
  EXPECT_EQ(entry, "03-07-2024 09:05:03  CALLA@HOMEBD.AREA MEETING TONIGHT ** OK **");
  EXPECT_EQ(readFile(dir.file("REPLY.TXT")), "\r\nThanks\r\nOut of office\r\n");
}

struct BodyCase {
  const char* name;
  std::optional<std::string> text;  // the reply text file; none: missing
  // The lines expected in the reply, without their line ends.
  std::vector<std::string> body;
};

// Blank lines are dropped only ahead of the first line with text; later ones stay, spaces
// included. When no line has text, the last one read is the body: "  ", "" and " \t" leave " \t",
// and an empty or missing file gives one empty line. A line that starts with a tab is passed over
// even with text after it, so "\tX" goes and "Y" is the body. The byte 0x1a ends the text, so the
// "B" after it is not used.
std::vector<BodyCase> bodyCases() {
  return {
      {"Empty", "", {""}},
      {"Missing", std::nullopt, {""}},
      {"AllBlank", "  \r\n\r\n \t\r\n", {" \t"}},
      {"LeadingBlankLinesLeftOut", "\r\n  \r\nA\r\n\r\nB\r\n", {"A", "", "B"}},
      {"TrailingBlankLinesKept", "A\r\n\r\n  \r\n", {"A", "", "  "}},
      {"TabLedLineCountsAsBlank", "\tX\r\nY\r\n", {"Y"}},
      {"LastLineWithoutLineEnd", "A\r\nB", {"A", "B"}},
      {"NothingAfterEndOfFileByte",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
  };
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of the
// struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ReplyBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ReplyBody, ComesFromTheReplyTextFile) {
  const BodyCase& c = GetParam();
  ScratchDir dir;
  if (c.text) writeFile(dir.file("REPLY.TXT"), *c.text);
  HostServices host = fixedClock();
  host.station = dir.path();

  testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host);

  EXPECT_EQ(readFile(dir.file("REPLY.OUT")),
            expectedReply("SP CALLA@HOMEBD.AREA < MYSTN", kExample, c.body));
  ASSERT_TRUE(exists(dir.file("REPLY.TXT")));
  // An existing text file keeps its bytes; a missing one has been made by the composer and is
  // empty.
  EXPECT_EQ(readFile(dir.file("REPLY.TXT")), c.text.value_or(""));
}

// GoogleTest requires these names to be unique and free of spaces and punctuation, which binds the
// name of any case added to bodyCases.
std::string caseName(const ::testing::TestParamInfo<BodyCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, ReplyBody, ::testing::ValuesIn(bodyCases()), caseName);

TEST(ReplyComposer, FirstLineAddressesTheSender) {
  struct Address {
    std::string sender;
    std::string sign;
    std::string firstLine;
  };
  // An empty sign still leaves "< " with its trailing space at the end of the line.
  const std::vector<Address> addresses = {
      {"CALLA", "MYSTN", "SP CALLA < MYSTN"},
      {"CALLA@B", "", "SP CALLA@B < "},
  };
  for (const Address& address : addresses) {
    ScratchDir dir;
    writeFile(dir.file("REPLY.TXT"), "Body\r\n");
    ScannedMessage message{address.sender, " X ", "S"};
    HostServices host = fixedClock();
    host.station = dir.path();
    std::string entry = testing::composeFirstReply(message, address.sign, FileSet{}, host);
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), expectedReply(address.firstLine, message, {"Body"}));
    EXPECT_EQ(entry, "03-07-2024 09:05:03  " + address.sender + " S ** OK **");
  }
}

TEST(ReplyComposer, RepliesFollowEarlierOnesAndReadTheTextAfresh) {
  ScratchDir dir;
  const std::string earlier = "SP OLD < MYSTN\r\nRE: Msg. to  OLD\r\n/EX\r\n";
  writeFile(dir.file("MSG.OUT"), earlier);
  writeFile(dir.file("MSG.TXT"), "First text\r\n");
  // The paths go by position: reply file, input, reply text.
  FileSet files{"MSG.OUT", "MSG.IN", "MSG.TXT"};
  ScannedMessage first{"ONE@A", " X ", "FIRST"};
  ScannedMessage second{"TWO", " Y ", "SECOND"};
  HostServices host = fixedClock();
  host.station = dir.path();

  testing::composeFirstReply(first, "MYSTN", files, host);
  // The text changes between the two replies; one kept from the first call would put "First text"
  // into the second reply.
  writeFile(dir.file("MSG.TXT"), "\r\nSecond text\r\n");
  testing::composeFirstReply(second, "MYSTN", files, host);

  EXPECT_EQ(readFile(dir.file("MSG.OUT")),
            earlier + expectedReply("SP ONE@A < MYSTN", first, {"First text"}) +
                expectedReply("SP TWO < MYSTN", second, {"Second text"}));
  // With other names in the file set, the default reply file must not appear.
  EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
}

TEST(ReplyComposer, ReplyOverwritesTheEndOfFileByte) {
  ScratchDir dir;
  const std::string earlier = "SP OLD < MYSTN\r\n/EX\r\n";
  writeFile(dir.file("REPLY.OUT"), earlier + "\x1a");
  writeFile(dir.file("REPLY.TXT"), "Body\r\n");
  HostServices host = fixedClock();
  host.station = dir.path();

  testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host);

  // The 0x1a stood at offset 21, right after the earlier reply; the new reply's first byte takes
  // its place, so none is left in the middle of the file.
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")),
            earlier + expectedReply("SP CALLA@HOMEBD.AREA < MYSTN", kExample, {"Body"}));
}

// The clock is read for the log entry only once the reply is in the reply file.
TEST(ReplyComposer, EntryTimeIsTakenAfterTheReplyIsWritten) {
  ScratchDir dir;
  writeFile(dir.file("REPLY.TXT"), "Body\r\n");
  // This value survives only if the clock is never read, which the comparison below would then
  // show.
  std::string seenByClock = "(clock not read)";
  HostServices host = fixedClock();
  host.station = dir.path();
  // Every reading overwrites what was seen, so the last one counts. The references stay valid
  // because the directory and the string are declared before the host.
  host.now = [&] {
    seenByClock = exists(dir.file("REPLY.OUT")) ? readFile(dir.file("REPLY.OUT")) : "(no file)";
    return ClockReading{1999, 12, 31, 23, 59, 59, 50};
  };

  std::string entry = testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host);

  EXPECT_EQ(seenByClock, expectedReply("SP CALLA@HOMEBD.AREA < MYSTN", kExample, {"Body"}));
  // The reading 23:59:59 with 50 in its last field rounds up to 24:00:00, and the date stays at
  // 12-31 instead of rolling over to the next day.
  EXPECT_EQ(entry, "12-31-1999 24:00:00  CALLA@HOMEBD.AREA MEETING TONIGHT ** OK **");
}

// Only a missing reply text is made: one that is there but cannot be read as a file stops the
// reply before anything is written, and is left as it is.
TEST(ReplyComposer, ReplyTextThatIsADirectoryRaisesCode75) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("REPLY.TXT"));
  HostServices host = fixedClock();
  host.station = dir.path();
  EXPECT_EQ(codeNumber(
                failureOf([&] { testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host); })),
            75);
  // The directory must not have been replaced by an empty file, as happens for a missing text.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("REPLY.TXT")));
  EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
}

TEST(ReplyComposer, MissingDirectoriesRaiseCode76) {
  struct Missing {
    FileSet files;
  };
  // The first set lacks the reply file's directory, the second the text's. A missing text file is
  // made, but a missing directory is not.
  const std::vector<Missing> cases = {
      {{"NODIR\\REPLY.OUT", "REPLY.IN", "REPLY.TXT"}},
      {{"REPLY.OUT", "REPLY.IN", "NODIR\\REPLY.TXT"}},
  };
  for (const Missing& missing : cases) {
    ScratchDir dir;
    HostServices host = fixedClock();
    host.station = dir.path();
    EXPECT_EQ(codeNumber(failureOf(
                  [&] { testing::composeFirstReply(kExample, "MYSTN", missing.files, host); })),
              76)
        << missing.files.replyPath << " " << missing.files.textPath;
    // In the second set the reply path itself is usable, so this shows that the text's failure
    // leaves no empty or partial reply file behind.
    EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
  }
}

}  // namespace
}  // namespace tarven
