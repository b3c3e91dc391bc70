// The built program on a small station directory: every message of the input answered, in
// order, after the replies of an earlier run, and the input gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "text/program_title.h"

namespace tarven {
namespace {

using testing::crlfText;
using testing::exists;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

// Each message in the input exercises a different way of finding the reply address, and the
// expected files are compared with literal text, so spacing and letter case count too.
TEST(AnswerEndToEnd, EveryMessageAnsweredInOrder) {
  ScratchDir dir;
  // The sign is given twice and in lower case: the replies below carry MYSTN, so the first value
  // wins and is upper-cased.
  writeFile(dir.file("PARMS.QV"),
            crlfText({"; station parameters", "QV_SIGN = mystn", "QV_ADDR = mystn.area",
                      "QV_HIER_ADDR = area", "QV_SIGN = later"}));
  // The blank lines at the top do not reach the replies, while the one between the two sentences
  // does.
  writeFile(dir.file("REPLY.TXT"),
            crlfText({"", "   ", "Thanks for your message.", "", "The sysop is away."}));
  const std::string earlier =
      crlfText({"SP OLD < MYSTN", "RE: Msg. to  OLD ", "Subject of Msg. OLD", "old", "", "/EX"});
  // The end mark is overwritten by the append: the expected file has the first reply directly
  // after `earlier`, with no 0x1A between.
  writeFile(dir.file("REPLY.OUT"), earlier + "\x1a");
  // CALLA's R: line replaces BOARDB as the address. For calld the R: line comes after body text
  // and is ignored, and the indented lower-case /ex still ends the message. CALLE has two R:
  // lines, of which the last, FAR.BD, counts. The message behind 0x1A gets no reply.
  writeFile(dir.file("REPLY.IN"), crlfText({"Not a message",
                                            "SP CALLB @ BOARDB < CALLA",
                                            "Meeting tonight",
                                            "R:0312/12 @:HOMEBD.AREA",
                                            "Hello all",
                                            "/EX",
                                            "",
                                            "SP ALL < calld",
                                            "no routing",
                                            "",
                                            "Just text",
                                            "R:1 @:X.BD",
                                            "  /ex",
                                            "SP SYSOP < CALLE",
                                            "Last one",
                                            "R:2 @:NEAR.BD",
                                            "R:1 @:FAR.BD",
                                            "body",
                                            "/EX",
                                            "trailer"}) +
                                      "\x1a"
                                      "SP LOST < NOBODY\r\n");

  testing::ProgramResult result = runProgram(dir.path());

  EXPECT_EQ(result.exitStatus, 0) << result.output;
  const std::string id(kIdentificationLine);
  const std::vector<std::string> body = {
      "Thanks for your message.", "", "The sysop is away.", "", id, "", "/EX"};
  // `to` keeps the spaces found around the addressee in the input, hence " ALL " and the double
  // space after "to". Subjects are expected in upper case, but the sender's calld stays as
  // written.
  auto reply = [&](const std::string& first, const std::string& to, const std::string& subject) {
    std::vector<std::string> lines = {first, "RE: Msg. to " + to, "Subject of Msg. " + subject};
    lines.insert(lines.end(), body.begin(), body.end());
    return crlfText(lines);
  };
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")),
            earlier + reply("SP CALLA@HOMEBD.AREA < MYSTN", " CALLB @ BOARDB ", "MEETING TONIGHT") +
                reply("SP calld < MYSTN", " ALL ", "NO ROUTING") +
                reply("SP CALLE@FAR.BD < MYSTN", " SYSOP ", "LAST ONE"));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  ASSERT_TRUE(exists(dir.file("TARVEN.LOG")));
  std::string log = readFile(dir.file("TARVEN.LOG"));
  // The search text starts at the two spaces before the address, so whatever the entry holds ahead
  // of them is not checked.
  std::size_t first = log.find("  CALLA@HOMEBD.AREA MEETING TONIGHT ** OK **\r\n");
  std::size_t second = log.find("  calld NO ROUTING ** OK **\r\n");
  std::size_t third = log.find("  CALLE@FAR.BD LAST ONE ** OK **\r\n");
  // The order checks below need these: npos is the largest std::size_t, so a missing third entry
  // would still count as coming after the second.
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

}  // namespace
}  // namespace tarven
