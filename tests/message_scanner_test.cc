// The message scanner against real input files: which lines are headers, what a message
// yields, where the input stands afterwards, and the failures a message can raise.
#include "messages/message_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven {
namespace {

using testing::ScratchDir;
using testing::writeFile;

// Seeded into the message before each scan and also the default for recordedSubject, so a row that
// leaves that field out asserts that the scan did not touch the stored subject. HeaderIsLastLine
// relies on this: it fails before any subject line is read.
constexpr const char* kEarlierSubject = "EARLIER SUBJECT";

// One row of the table. The defaults describe an accepted header with empty fields, input read to
// its end and no failure, so a row names just what differs. Rows use designated initializers,
// which C++ requires in declaration order; moving a field here breaks the rows that name it.
struct ScanCase {
  const char* name;
  std::vector<std::string> lines;  // the input file, each line ended with CR LF
  // The expected return value of scanMessage. When false, the three expected fields below are not
  // looked at.
  bool header = true;
  std::string senderAddress = "";
  std::string toField = "";
  std::string subject = "";
  std::optional<std::string> nextLine = std::nullopt;  // none: the input is at its end
  // When set, the test checks this code and recordedSubject and then stops, so the other
  // expectations in such a row have no effect.
  std::optional<FailureCode> failure = std::nullopt;
  // The subject the message storage holds afterwards, for the driver to record; it held the
  // subject of an earlier message.
  std::string recordedSubject = kEarlierSubject;
};

// The first rows fix the header rule, counting positions from 1: "<" must stand at position 4 or
// later, must not end the line and must not be followed by two spaces. The to field runs from
// position 3 up to the "<", and the sender starts two characters after it whatever the skipped
// character is. So "ABC< D" gives "C" and "D", while "SP A <BCD" gives " A " and "CD".
std::vector<ScanCase> scanCases() {
  // The plain header for rows that vary what follows it. It yields sender "Y" and to field " X ",
  // with both spaces kept; a home board found in the routing lines is appended to the sender, as
  // in "Y@B".
  const std::string hdr = "SP X < Y";
  // With routing lines "R:1 @:A" and "R:2 @:B", a following body line makes B the home board, but
  // input that ends right after them gives A. The board name drops a leading colon, stops at a
  // space and loses trailing control bytes; if nothing is left after the "@", the scan raises
  // illegalFunctionCall. Lines skipped as blank after the subject include one that starts with a
  // tab and goes on with text.
  return {
      {.name = "NoLessThan", .lines = {"HELLO", "SECOND"}, .header = false, .nextLine = "SECOND"},
      {.name = "LessThanAtPosition2",
       .lines = {"A<B", "SECOND"},
       .header = false,
       .nextLine = "SECOND"},
      {.name = "LessThanAtPosition3",
       .lines = {"AB< C", "SECOND"},
       .header = false,
       .nextLine = "SECOND"},
      {.name = "LessThanAtPosition4",
       .lines = {"ABC< D", "s", "/EX", "AFTER"},
       .senderAddress = "D",
       .toField = "C",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "LessThanLast",
       .lines = {"SP X <", "SECOND"},
       .header = false,
       .nextLine = "SECOND"},
      {.name = "TwoSpacesAfterLessThan",
       .lines = {"SP X <  Y", "SECOND"},
       .header = false,
       .nextLine = "SECOND"},
      {.name = "OneSpaceEachSide",
       .lines = {hdr, "subj", "body", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "SUBJ",
       .nextLine = "AFTER",
       .recordedSubject = "SUBJ"},
      {.name = "NoSpaceAfterLessThanLosesFirstCharacter",
       .lines = {"SP A <BCD", "s", "/EX", "AFTER"},
       .senderAddress = "CD",
       .toField = " A ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "SubjectUpperCasedLettersOnlyUntrimmed",
       .lines = {hdr, " mixed Case \xe4{z} ", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = " MIXED CASE \xe4{Z} ",
       .nextLine = "AFTER",
       .recordedSubject = " MIXED CASE \xe4{Z} "},
      {.name = "WorkedExample",
       .lines = {"SP CALLB @ BOARDB < CALLA", "Meeting tonight", "R:0312/12 @:HOMEBD.AREA",
                 "Hello all", "/EX", "NEXT"},
       .senderAddress = "CALLA@HOMEBD.AREA",
       .toField = " CALLB @ BOARDB ",
       .subject = "MEETING TONIGHT",
       .nextLine = "NEXT",
       .recordedSubject = "MEETING TONIGHT"},
      {.name = "HomeFromLastRoutingLineBeforeBody",
       .lines = {hdr, "s", "R:1 @:A", "R:2 @:B", "body", "/EX", "AFTER"},
       .senderAddress = "Y@B",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "HomeFromFirstRoutingLineWhenInputEnds",
       .lines = {hdr, "s", "R:1 @:A", "R:2 @:B"},
       .senderAddress = "Y@A",
       .toField = " X ",
       .subject = "S",
       .recordedSubject = "S"},
      {.name = "OnlyRoutingLineIsLastLine",
       .lines = {hdr, "s", "R:1 @:A"},
       .senderAddress = "Y@A",
       .toField = " X ",
       .subject = "S",
       .recordedSubject = "S"},
      {.name = "RoutingLineThenEndLine",
       .lines = {hdr, "s", "R:2 @:B", "  /Ex", "AFTER"},
       .senderAddress = "Y@B",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "LowerCaseRoutingEndsScanLowerCaseEndLineEndsMessage",
       .lines = {hdr, "s", "R:1 @:A", "r:2 @:B", "/ex", "AFTER"},
       .senderAddress = "Y@A",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "FirstLineWithoutAtMeansNoHomeBoard",
       .lines = {hdr, "s", "Hello", "R:1 @:A", "R:2 @:B", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "HomeLineWithoutAtMeansNoHomeBoard",
       .lines = {hdr, "s", "R:1 @:A", "R:relay", "body", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      // The first line starts the routing lines only when it holds "@" and "R:" both.
      {.name = "MailAddressInFirstLine",
       .lines = {hdr, "s", "my mail is kc0web@example.com if easier", "R:1 @:A", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "AtThenSpaceInFirstLine",
       .lines = {hdr, "s", "Meeting @ 5pm on the 2nd", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "LowerCaseRoutingMarkInFirstLine",
       .lines = {hdr, "s", "r:1 @:A", "R:2 @:B", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "BlankLinesBeforeMailAddress",
       .lines = {hdr, "s", "", "   ", "\t", "write to kc0web@example.com", "/EX", "AFTER"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "EndLineWithAtEndsTheMessage",
       .lines = {hdr, "s", "/EX sent via a@b", "SP Z < W", "t", "/EX"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "SP Z < W",
       .recordedSubject = "S"},
      {.name = "RoutingLineOfOldForm",
       .lines = {hdr, "s", "R:261221/2200Z 3344@KA0BBS.#NCA.CA.USA.NOAM", "body", "/EX", "AFTER"},
       .senderAddress = "Y@KA0BBS.#NCA.CA.USA.NOAM",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "RoutingMarkAfterTheAtInFirstLine",
       .lines = {hdr, "s", "via @:BRD R:1", "body", "/EX", "AFTER"},
       .senderAddress = "Y@BRD",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "HomeBoardLosesTrailingControlBytes",
       .lines = {hdr, "s", "R:1 @:BRD\t\x01 next", "body", "/EX", "AFTER"},
       .senderAddress = "Y@BRD",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "HomeBoardWithoutColon",
       .lines = {hdr, "s", "R:1 @BRD.X rest", "b", "/EX", "AFTER"},
       .senderAddress = "Y@BRD.X",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "BlankLinesAfterSubjectSkipped",
       .lines = {hdr, "s", "", "   ", "\tTAB-led", "  \t", "R:1 @:A", "body", "/EX", "AFTER"},
       .senderAddress = "Y@A",
       .toField = " X ",
       .subject = "S",
       .nextLine = "AFTER",
       .recordedSubject = "S"},
      {.name = "OnlyBlankLinesToTheEnd",
       .lines = {hdr, "s", "", "  "},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .recordedSubject = "S"},
      {.name = "NoBody",
       .lines = {hdr, "s", "/EX", "SP Z < W"},
       .senderAddress = "Y",
       .toField = " X ",
       .subject = "S",
       .nextLine = "SP Z < W",
       .recordedSubject = "S"},
      {.name = "NoEndLineSwallowsTheRest",
       .lines = {hdr, "s", "R:1 @:A", "body", "SP Z < W", "second subject", "b2"},
       .senderAddress = "Y@A",
       .toField = " X ",
       .subject = "S",
       .recordedSubject = "S"},
      {.name = "AtThenSpaceInHomeLine",
       .lines = {hdr, "s", "R:1 @ A", "body", "/EX"},
       .failure = FailureCode::illegalFunctionCall,
       .recordedSubject = "S"},
      {.name = "AtColonAloneInHomeLine",
       .lines = {hdr, "s", "R:1 @:", "body", "/EX"},
       .failure = FailureCode::illegalFunctionCall,
       .recordedSubject = "S"},
      {.name = "AtColonThenControlBytes",
       .lines = {hdr, "s", "R:1 @:\t\x01", "body", "/EX"},
       .failure = FailureCode::illegalFunctionCall,
       .recordedSubject = "S"},
      {.name = "HeaderIsLastLine", .lines = {hdr}, .failure = FailureCode::inputPastEnd},
      {.name = "SubjectIsLastLine",
       .lines = {hdr, "subj"},
       .failure = FailureCode::inputPastEnd,
       .recordedSubject = "SUBJ"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class MessageScanner : public ::testing::TestWithParam<ScanCase> {};

// The test plays the caller's part: it reads the first line itself, hands it over with the open
// input, and then checks the return value, the message storage and the place where reading
// stopped.
TEST_P(MessageScanner, ScansOneMessageFromTheInputFile) {
  const ScanCase& c = GetParam();
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  std::string bytes;
  // The last line gets its CR LF too, and an empty string becomes a blank line in the file.
  for (const std::string& line : c.lines) bytes += line + "\r\n";
  writeFile(dir.file("REPLY.IN"), bytes);

  TextChannel input(channels);
  input.openRead("REPLY.IN");
  // Each row needs at least one line for this read. For a line that is no header, "SECOND" must
  // still be unread after the scan.
  std::string first = input.readLine();
  // Values of an earlier message, so that a field the scan left alone can be told from one it
  // wrote.
  ScannedMessage message{"EARLIER", " ALL ", kEarlierSubject};
  ScanLines lines;

  bool header = false;
  std::optional<FailureCode> failure;
  // A failure is caught here rather than left to end the test, because the storage it leaves
  // behind is checked below. Exceptions of other types still reach GoogleTest.
  try {
    header = scanMessage(first, input, message, lines);
  } catch (const Failure& raised) {
    failure = raised.code;
  }

  // Checked for both outcomes, before the failure branch. SubjectIsLastLine raises inputPastEnd
  // and must still have stored "SUBJ". A row for a scanned message has to set both subject and
  // recordedSubject, since both are compared with this one field.
  EXPECT_EQ(message.subject, c.recordedSubject);
  if (c.failure) {
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(failure.has_value()) << "no failure raised";
    EXPECT_EQ(codeNumber(*failure), codeNumber(*c.failure));
    return;
  }
  // The streamed text is evaluated just when the assertion fails, which is when the optional holds
  // a code to print.
  ASSERT_FALSE(failure.has_value()) << "failure " << codeNumber(*failure);
  ASSERT_EQ(header, c.header);
  if (c.header) {
    EXPECT_EQ(message.senderAddress, c.senderAddress);
    EXPECT_EQ(message.toField, c.toField);
    EXPECT_EQ(message.subject, c.subject);
  } else {
    // A refused line must leave the earlier sender in place.
    EXPECT_EQ(message.senderAddress, "EARLIER");
  }
  if (c.nextLine) {
    // Fatal, so that a scan that read too far is reported here and not by the read that follows.
    ASSERT_FALSE(input.atEnd());
    EXPECT_EQ(input.readLine(), *c.nextLine);
  } else {
    // Without an end line the scan runs to the end of the file: in NoEndLineSwallowsTheRest even
    // the later "SP Z < W" is consumed as body.
    EXPECT_TRUE(input.atEnd());
  }
}

// The name becomes the last part of the test's full name, so row names must be unique and made of
// letters, digits or underscores.
std::string caseName(const ::testing::TestParamInfo<ScanCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, MessageScanner, ::testing::ValuesIn(scanCases()), caseName);

}  // namespace
}  // namespace tarven
