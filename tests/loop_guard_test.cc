// The loop guard's decision on its own, as a later check of an input file would use it: which
// sender calls count as the station itself, which subjects as an automatic reply, and the log
// entry that stands for a reply not sent.
#include "messages/loop_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/station_config.h"
#include "log/log_entry.h"
#include "messages/message_scanner.h"

namespace tarven {
namespace {

// Each row of a table becomes one test: a station is given the row's sign, a message is built from
// its sender and subject, and guardMessage must return the row's verdict. A separate test fixes
// the clock reading and compares the log entries character for character, for both reasons and for
// a reply that was sent. No file is read and no program is started.
struct VerdictCase {
  const char* name;
  std::string sign;
  std::string senderAddress;
  std::string subject;  // as the scanner returns it: upper-cased
  GuardVerdict verdict;
};

std::vector<VerdictCase> verdictCases() {
  // Both the double space and the trailing space belong to the subject. The match is tied to the
  // start, so "RE: " or a space put before it makes the message answerable.
  const std::string reply = "RE: MSG. TO  MYSTN @ BOARD ";
  return {
      {"SignItself", "MYSTN", "MYSTN", "HELLO", GuardVerdict::ownStation},
      {"SignInMixedCase", "MYSTN", "MyStn", "HELLO", GuardVerdict::ownStation},
      {"SignWithHomeBoard", "MYSTN", "mystn@HOME.AREA", "HELLO", GuardVerdict::ownStation},
      {"SignWithDigitsAndDash", "N0XYZ-1", "n0xyz-1", "HELLO", GuardVerdict::ownStation},
      {"CallLongerThanSign", "MYSTN", "MYSTN2", "HELLO", GuardVerdict::answer},
      {"CallShorterThanSign", "MYSTN", "MYST@MYSTN", "HELLO", GuardVerdict::answer},
      {"OnlyAToZUpperCased", "\xc4MYSTN", "\xe4mystn", "HELLO", GuardVerdict::answer},
      {"OnlyTheCallIsUpperCased", "mystn", "mystn", "HELLO", GuardVerdict::answer},
      {"ReplySubject", "MYSTN", "CALLA", reply, GuardVerdict::automaticReply},
      {"ReplySubjectFromTheSignIsOwnStation", "MYSTN", "MYSTN@HOME", reply,
       GuardVerdict::ownStation},
      {"AnswerToAReply", "MYSTN", "CALLA", "RE: " + reply, GuardVerdict::answer},
      {"ReplyMentionedFurtherIn", "MYSTN", "CALLA", "FWD " + reply, GuardVerdict::answer},
      {"LeadingSpace", "MYSTN", "CALLA", " " + reply, GuardVerdict::answer},
      {"NoSpaceAfterTo", "MYSTN", "CALLA", "RE: MSG. TOMYSTN", GuardVerdict::answer},
      {"SubjectCutBeforeTheSpace", "MYSTN", "CALLA", "RE: MSG. TO", GuardVerdict::answer},
  };
}

// The test framework finds this through the namespace of VerdictCase, so it must stay there.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class LoopGuardVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(LoopGuardVerdict, DecidesWhetherTheMessageIsAnswered) {
  const VerdictCase& c = GetParam();
  StationConfig station;
  station.sign = c.sign;
  // The addressee is the same in each row, so no verdict here can hinge on it.
  ScannedMessage message{c.senderAddress, " ALL ", c.subject};
  EXPECT_EQ(guardMessage(message, station), c.verdict);
}

std::string caseName(const ::testing::TestParamInfo<VerdictCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopGuardVerdict, ::testing::ValuesIn(verdictCases()), caseName);

TEST(LoopGuardEntry, ReadsLikeAReplysEntryWithTheReasonInPlaceOfOk) {
  ClockReading now{2026, 12, 24, 10, 0, 0, 0};
  // The subject's own trailing space is kept and the entry adds another, hence two spaces before
  // the asterisks.
  EXPECT_EQ(unansweredEntry("N0XYZ@BOARD.AREA", "RE: MSG. TO  MYSTN @ BOARD.AREA ",
                            notAnsweredReason(GuardVerdict::automaticReply), now),
            "12-24-2026 10:00:00  N0XYZ@BOARD.AREA RE: MSG. TO  MYSTN @ BOARD.AREA  ** NOT "
            "ANSWERED: AUTOMATIC REPLY **");
  EXPECT_EQ(unansweredEntry("MYSTN", "TEST", notAnsweredReason(GuardVerdict::ownStation), now),
            "12-24-2026 10:00:00  MYSTN TEST ** NOT ANSWERED: OWN STATION **");
  EXPECT_EQ(answeredEntry("MYSTN", "TEST", now), "12-24-2026 10:00:00  MYSTN TEST ** OK **");
}

}  // namespace
}  // namespace tarven
