// A UTF-8 byte-order mark that an editor put at the start of the parameter file, the reply text
// or the input is no text of it: the built program answers the station as if the mark were not
// there (the sign is found, the replies carry no mark, every message is answered), and the
// check notes the mark without counting a problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reply_texts.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

const std::string kMark = "\xEF\xBB\xBF";
const std::string kParms = crlfText({"QV_SIGN = mystn", "QV_ADDR = MYSTN"});
const std::string kReplyText = crlfText({"Thanks for your message.", "73"});
const std::string kInput =
    messageText("CALLA", "HOME.AREA", "FIRST") + messageText("CALLB", "", "SECOND");

// The station, with the mark in front of the file `marked` (none when empty).
void plantStation(const ScratchDir& dir, const std::string& marked) {
  auto put = [&](const std::string& name, const std::string& bytes) {
    writeFile(dir.file(name), (name == marked ? kMark : "") + bytes);
  };
  put("PARMS.QV", kParms);
  put("REPLY.TXT", kReplyText);
  put("REPLY.IN", kInput);
}

TEST(ByteOrderMark, EachFileIsReadPastItsMark) {
  ScratchDir plain;
  plantStation(plain, "");
  ProgramResult plainRun = runProgram(plain.path());
  ASSERT_EQ(plainRun.exitStatus, 0) << plainRun.output;
  const std::string replies = readFile(plain.file("REPLY.OUT"));
  ASSERT_EQ(readReplies(replies).replies.size(), 2U);

  for (const std::string marked : {"PARMS.QV", "REPLY.TXT", "REPLY.IN"}) {
    SCOPED_TRACE(marked);
    ScratchDir dir;
    plantStation(dir, marked);

    ProgramResult check = runProgram(dir.path(), {"--check"});
    ProgramResult run = runProgram(dir.path());

    EXPECT_EQ(check.exitStatus, 0) << check.output;
    std::vector<std::string> lines = outputLines(check.output);
    for (const std::string& finding : {std::string("station sign: MYSTN"),
                                       "byte-order mark: " + marked +
                                           " begins with a UTF-8 byte-order mark (EF BB "
                                           "BF), which an editor put there; a run reads "
                                           "past it, as no text, and nothing needs doing",
                                       std::string("result: no problems found")}) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), finding), lines.end()) << finding << "\n"
                                                                             << check.output;
    }
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), replies);
    EXPECT_EQ(maskClockTexts(readFile(dir.file("TARVEN.LOG"))),
              maskClockTexts(readFile(plain.file("TARVEN.LOG"))));
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  }
}

}  // namespace
}  // namespace tarven::testing
