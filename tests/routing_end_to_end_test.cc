// Routing lines end to end on the built program: only a first line holding both "@" and "R:"
// starts them, so a mail address or an "@ " in the first body line leaves the reply addressed
// to the call alone and the batch runs on; real routing lines still give the home board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reply_texts.h"

namespace tarven::testing {
namespace {

constexpr std::string_view kSign = "MYSTN";
const std::vector<std::string> kBody = {"Thanks, the station is unattended."};

struct RoutingCase {
  const char* name;
  std::vector<std::string> lines;  // the first message's lines after its subject, before "/EX"
  std::string senderAddress;       // where the reply to it goes
};

std::vector<RoutingCase> routingCases() {
  return {
      {"MailAddressInFirstBodyLine",
       {"my mail is kc0web@example.com if easier", "73, Bob"},
       "KC0WEB"},
      {"AtThenSpaceInFirstBodyLine", {"Meeting @ 5pm on the 2nd", "Bring the coax."}, "KC0WEB"},
      {"LowerCaseRoutingMarkWithAt",
       {"r:261221/2200Z @:KA0BBS.#NCA.CA.USA.NOAM", "R:261221/2100Z @:K6BBB.#NCA.CA.USA.NOAM"},
       "KC0WEB"},
      {"RealRoutingLines",
       {"R:261221/2004Z @:K6BBB.#NCA.CA.USA.NOAM #:40211 [Sonora]",
        "R:261221/1932Z @:N0ABC.#NCA.CA.USA.NOAM #:3318 [Modesto]", "", "Hi Dave,"},
       "KC0WEB@N0ABC.#NCA.CA.USA.NOAM"},
      {"RoutingLineOfOldForm",
       {"R:261221/2200Z 3344@KA0BBS.#NCA.CA.USA.NOAM", "Hello"},
       "KC0WEB@KA0BBS.#NCA.CA.USA.NOAM"},
      {"BlankLinesBeforeMailAddress", {"", "   ", "kc0web@example.com", "is my address"}, "KC0WEB"},
  };
}

void PrintTo(const RoutingCase& c, std::ostream* os) { *os << c.name; }

class RoutingEndToEnd : public ::testing::TestWithParam<RoutingCase> {};

// The case's message from KC0WEB, then an ordinary routed one: both answered, in order.
TEST_P(RoutingEndToEnd, ReplyGoesWhereTheSenderIsAndTheBatchRunsOn) {
  const RoutingCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = " + std::string(kSign) + "\r\n");
  writeFile(dir.file("REPLY.TXT"), crlfText(kBody));
  std::vector<std::string> first = {"SP ALL @ BOARD < KC0WEB", "Net meeting"};
  first.insert(first.end(), c.lines.begin(), c.lines.end());
  first.push_back("/EX");
  writeFile(dir.file("REPLY.IN"),
            crlfText(first) + messageText("CALLB", "HOME.AREA", "Second subject"));

  ProgramResult result = runProgram(dir.path());

  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(result.output.find("Execution ERROR"), std::string::npos) << result.output;
  EXPECT_EQ(readFileOr(dir.file("REPLY.OUT")),
            replyText(c.senderAddress, kSign, "NET MEETING", kBody) +
                replyText("CALLB@HOME.AREA", kSign, "SECOND SUBJECT", kBody));
  EXPECT_EQ(maskClockTexts(readFileOr(dir.file("TARVEN.LOG"))),
            maskedLog(kSign, {maskedEntry(c.senderAddress, "NET MEETING"),
                              maskedEntry("CALLB@HOME.AREA", "SECOND SUBJECT")}));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

std::string caseName(const ::testing::TestParamInfo<RoutingCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingEndToEnd, ::testing::ValuesIn(routingCases()), caseName);

}  // namespace
}  // namespace tarven::testing
