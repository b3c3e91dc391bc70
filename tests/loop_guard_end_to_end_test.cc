// The loop guard end to end: the built program answers neither its own station nor an
// automatic reply, records each such message in the log and on the status row as not
// answered, and goes on with the batch; everything else is answered as before. Inputs that
// a station really meets are made by real runs: its own log, another station's reply file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reply_texts.h"
#include "run_in_process.h"

namespace tarven::testing {
namespace {

constexpr std::string_view kSign = "MYSTN";
const std::vector<std::string> kBody = {"Thanks, the station is unattended."};
constexpr std::string_view kOwnStation = "NOT ANSWERED: OWN STATION";
constexpr std::string_view kAutomaticReply = "NOT ANSWERED: AUTOMATIC REPLY";

// A message of the board's format, "SP ALL @ BOARD < from", with the lines after its subject.
std::string message(const std::string& from, const std::string& subject,
                    std::vector<std::string> rest = {"Body text"}) {
  std::vector<std::string> lines = {"SP ALL @ BOARD < " + from, subject};
  lines.insert(lines.end(), rest.begin(), rest.end());
  lines.push_back("/EX");
  return crlfText(lines);
}

// The last message of most inputs, answered in every case: the run went on.
const std::string kClosing = messageText("CALLZ", "HOME.AREA", "Closing subject");

// What the run does with one message: the log entry's sender, subject and status; a reply is
// expected for the status "OK" only.
struct Handled {
  std::string sender, subject;
  std::string_view status = "OK";
};
const Handled kClosingHandled{"CALLZ@HOME.AREA", "CLOSING SUBJECT"};

// Runs station `sign` on `input` in `dir` and returns the file `left` it leaves behind.
std::string runStation(const ScratchDir& dir, std::string_view sign, const std::string& input,
                       const std::string& left) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = " + std::string(sign) + "\r\n");
  writeFile(dir.file("REPLY.TXT"), crlfText(kBody));
  writeFile(dir.file("REPLY.IN"), input);
  ProgramResult result = runProgram(dir.path());
  if (result.exitStatus != 0) throw std::runtime_error("earlier run failed: " + result.output);
  return readFile(dir.file(left));
}

// This station's log after it answered two messages.
std::string ownLog() {
  ScratchDir earlier;
  return runStation(earlier, kSign,
                    messageText("CALLA", "HOME.AREA", "First") + messageText("CALLB", "", "Second"),
                    "TARVEN.LOG");
}

// The reply file of station OTHER, which answered a message of CALLA and one of this station.
std::string otherStationsReplies() {
  ScratchDir other;
  return runStation(other, "OTHER",
                    messageText("CALLA", "HOME.AREA", "First") + messageText("MYSTN", "", "Second"),
                    "REPLY.OUT");
}

struct GuardCase {
  const char* name;
  std::function<std::string()> input;
  std::vector<Handled> handled;  // in the order of the input
  bool replyText = true;         // REPLY.TXT is there before the run
};

std::vector<GuardCase> guardCases() {
  const std::string id(kIdentificationLine);
  return {
      {"OwnSign",
       [] { return message("MYSTN", "Test one") + kClosing; },
       {{"MYSTN", "TEST ONE", kOwnStation}, kClosingHandled}},
      {"OwnSignInLowerCase",
       [] { return message("mystn", "Test two") + kClosing; },
       {{"mystn", "TEST TWO", kOwnStation}, kClosingHandled}},
      {"OwnSignWithRoutingLines",
       [] {
         return message("MYSTN", "Routed test",
                        {"R:261224/0950Z @:NEAR.AREA", "R:261224/0940Z @:HOME.AREA", "Body"}) +
                kClosing;
       },
       {{"MYSTN@HOME.AREA", "ROUTED TEST", kOwnStation}, kClosingHandled}},
      {"OwnLogFedBack", ownLog, {{"MYSTN", "TARVEN LOG >##-##-#### ##:##:##", kOwnStation}}, false},
      {"OtherStationsReplyFileFedIn",
       otherStationsReplies,
       {{"OTHER", "RE: MSG. TO  ALL @ BOARD ", kAutomaticReply},
        {"OTHER", "RE: MSG. TO  ALL @ BOARD ", kAutomaticReply}},
       false},
      {"AutomaticReplyThroughTheBoard",
       [id] {
         return crlfText({"SP MYSTN @ BOARD.AREA < N0XYZ", "RE: Msg. to  MYSTN @ BOARD.AREA ",
                          "R:261224/1000Z @:BOARD.AREA", "Subject of Msg. HELLO", "Away.", "", id,
                          "", "/EX"}) +
                kClosing;
       },
       {{"N0XYZ@BOARD.AREA", "RE: MSG. TO  MYSTN @ BOARD.AREA ", kAutomaticReply},
        kClosingHandled}},
      {"HumanAnswerToAutomaticReply",
       [] { return message("CALLA", "Re: RE: Msg. to  CALLA @ HOME ") + kClosing; },
       {{"CALLA", "RE: RE: MSG. TO  CALLA @ HOME "}, kClosingHandled}},
      {"SubjectMentionsAutomaticReplyFurtherIn",
       [] { return message("CALLA", "Fwd: RE: Msg. to MYSTN") + kClosing; },
       {{"CALLA", "FWD: RE: MSG. TO MYSTN"}, kClosingHandled}},
      {"CallOnlyStartsWithTheSign",
       [] { return message("MYSTN2", "Hello") + kClosing; },
       {{"MYSTN2", "HELLO"}, kClosingHandled}},
  };
}

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// The status row's plain line for a log entry: its first 74 characters after padding, with
// the trailing spaces a plain console leaves off.
std::string echoLine(const std::string& entry) {
  std::string shown = "SRV>:" + (entry + std::string(40, ' ')).substr(0, 74);
  return shown.substr(0, shown.find_last_not_of(' ') + 1);
}

class LoopGuardEndToEnd : public ::testing::TestWithParam<GuardCase> {};

TEST_P(LoopGuardEndToEnd, ReplyFileAndLogHoldExactlyWhatTheGuardAllows) {
  const GuardCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = " + std::string(kSign) + "\r\n");
  if (c.replyText) writeFile(dir.file("REPLY.TXT"), crlfText(kBody));
  writeFile(dir.file("REPLY.IN"), c.input());

  ProgramResult result = runProgram(dir.path());

  EXPECT_EQ(result.exitStatus, 0) << result.output;
  std::string replies;
  std::vector<std::string> entries;
  for (const Handled& h : c.handled) {
    if (h.status == "OK") replies += replyText(h.sender, kSign, h.subject, kBody);
    entries.push_back(maskedEntry(h.sender, h.subject, h.status));
  }
  EXPECT_EQ(readFileOr(dir.file("REPLY.OUT")), replies);
  EXPECT_EQ(exists(dir.file("REPLY.OUT")), !replies.empty());
  EXPECT_EQ(exists(dir.file("REPLY.TXT")), c.replyText);  // not created for unanswered ones
  EXPECT_EQ(maskClockTexts(readFileOr(dir.file("TARVEN.LOG"))), maskedLog(kSign, entries));
  std::string console = maskClockTexts(result.output);
  std::size_t at = 0;
  for (const std::string& entry : entries) {
    at = console.find("\n" + echoLine(entry) + "\n", at);
    ASSERT_NE(at, std::string::npos) << "no echo of " << entry << " in order:\n" << console;
  }
  EXPECT_EQ(console.find("Execution ERROR"), std::string::npos) << console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

std::string caseName(const ::testing::TestParamInfo<GuardCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, LoopGuardEndToEnd, ::testing::ValuesIn(guardCases()), caseName);

// With the stepping clock, an unanswered message's entry takes the clock reading of its own
// turn (1 is the header, 2 the reply before it) and is the most recent entry that the failure
// block of a later failure repeats.
TEST(LoopGuard, UnansweredEntryIsStampedWhenMadeAndIsTheMostRecentEntry) {
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), crlfText(kBody));
  writeFile(dir.file("REPLY.IN"),
            message("CALLA", "First") + message("MYSTN", "Own test") + "SP ALL < CALLZ\r\n");

  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  const std::string answered = okEntry(2, "CALLA", "FIRST");
  const std::string unanswered =
      "03-07-2024 13:05:03  MYSTN OWN TEST ** NOT ANSWERED: OWN STATION **";
  const std::string separator = std::string(66, '-');
  EXPECT_EQ(
      readFile(dir.file("TARVEN.LOG")),
      crlfText(
          {"SP MYSTN < MYSTN", "TARVEN log >03-07-2024 13:05:01", "", answered, separator,
           unanswered, separator, "*** TARVEN   *** Execution error ( Error #7 is out of memory )",
           "You may probably continue if you kill this message # below or reboot",
           "Type of error > Probable fatal Error , Contact MORVE with this number > "
           "62> Message # >> Subject OWN TEST",
           unanswered + std::string(40, ' '), "Unanswered messages kept in REPLY.HLD", separator}));
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), "SP ALL < CALLZ\r\n");
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), replyText("CALLA", "MYSTN", "FIRST", kBody));
  EXPECT_NE(run.console.find("SRV>:" + unanswered.substr(0, 69) + "\n"), std::string::npos)
      << run.console;
}

}  // namespace
}  // namespace tarven::testing
