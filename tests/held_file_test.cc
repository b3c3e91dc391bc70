// Nothing lost on a failure, with the built program: a failure in the middle of a batch keeps
// the messages it left unanswered, byte for byte, in the held file beside the input, taken from
// the input the run reads (also when its name is made to stand for another file meanwhile, in
// this process); the log block is whole and names the held file; the input is gone. Subjects and
// senders at and past the text limit are answered, or held, but never end the run unhandled.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "reply_texts.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

const std::string kSeparator(66, '-');
const std::string kKept = "Unanswered messages kept in REPLY.HLD";
const std::vector<std::string> kBody = {"Thanks, the station is unattended."};

void station(const ScratchDir& dir, const std::string& input, const std::string& base = "REPLY") {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file(base + ".TXT"), crlfText(kBody));
  writeFile(dir.file(base + ".IN"), input);
}

std::string good(int n) {
  return messageText("CALL" + std::to_string(n), "HOME.AREA", "Good " + std::to_string(n));
}

std::string goods(int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += good(n);
  return text;
}

// Every line of `text` (CR LF ends) in order.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The failure block at the end of `log`: its lines from the first block line to the end.
std::vector<std::string> blockOf(const std::string& log) {
  std::size_t at = log.rfind("*** TARVEN   *** Execution error");
  if (at == std::string::npos) return {};
  return linesOf(log.substr(at));
}

struct HeldCase {
  std::string name;
  std::string answered;    // the messages before the failure, answered
  std::string unanswered;  // the bytes from the failure on, which must be held
  int code;
  std::string subject;  // the subject the block names
};

// Failures of each kind that a batch can raise by itself, with messages after them.
std::vector<HeldCase> heldCases() {
  std::string atThenSpace = "SP ALL < CALLX\r\nSecond\r\nR:270101/1200Z @ K9BBS\r\nBody\r\n/EX\r\n";
  std::string longBody =
      "SP ALL < CALLY\r\nFirst\r\n" + std::string(40000, 'b') + "\r\n/EX\r\n" + goods(1, 5);
  return {
      {"code 5 in a routing line, second of four", good(1), atThenSpace + goods(3, 4), 5, "SECOND"},
      {"code 14, a 40 000-byte body line before five messages", "", longBody, 14, "FIRST"},
      {"code 14 between messages", good(1), std::string(33000, 'x') + "\r\n" + goods(2, 3), 14,
       "GOOD 1"},
      {"code 62, a header on the last line", goods(1, 2), "SP ALL < CALLZ\r\n", 62, "GOOD 2"},
  };
}

std::string failureLine(int code, const std::string& subject) {
  std::string text = code == 14 ? "System out of STRING SPACE"
                                : "Probable fatal Error , Contact MORVE with this number > " +
                                      std::to_string(code);
  return "Type of error > " + text + "> Message # >> Subject " + subject;
}

TEST(HeldFile, AFailureKeepsExactlyTheUnansweredBytesAndLogsAWholeBlock) {
  for (const HeldCase& c : heldCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    station(dir, c.answered + c.unanswered);
    ProgramResult run = runProgram(dir.path());

    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    EXPECT_EQ(readFileOr(dir.file("REPLY.HLD"), "(none)"), c.unanswered);
    ReplyFileReading replies = readReplies(readFileOr(dir.file("REPLY.OUT")));
    EXPECT_EQ(replies.problem, "");
    EXPECT_EQ(replies.replies.size(), linesOf(c.answered).size() / 5);

    std::vector<std::string> block = blockOf(readFileOr(dir.file("TARVEN.LOG")));
    ASSERT_EQ(block.size(), 6u) << readFileOr(dir.file("TARVEN.LOG"));
    EXPECT_EQ(block[1], "You may probably continue if you kill this message # below or reboot");
    EXPECT_EQ(block[2], failureLine(c.code, c.subject));
    EXPECT_EQ(block[4], kKept);
    EXPECT_EQ(block[5], kSeparator);
    EXPECT_TRUE(endsWith(run.output, "> Message # >> Subject " + c.subject + "\n" + kKept + "\n"))
        << run.output;
  }
}

TEST(HeldFile, AHeldFileFromBeforeIsAppendedToAndNamedAfterTheInput) {
  ScratchDir dir;
  std::string earlier = "SP ALL < OLDER\r\nKept before\r\nBody\r\n/EX\r\n";
  std::string unanswered = "SP ALL < CALLZ\r\n";
  station(dir, good(1) + unanswered, "MSG1");
  writeFile(dir.file("MSG1.HLD"), earlier);
  ProgramResult run = runProgram(dir.path(), {"/XMSG1"});

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_FALSE(exists(dir.file("MSG1.IN")));
  EXPECT_EQ(readFile(dir.file("MSG1.HLD")), earlier + unanswered);
  EXPECT_FALSE(exists(dir.file("REPLY.HLD")));
  EXPECT_TRUE(endsWith(run.output, "Unanswered messages kept in MSG1.HLD\n")) << run.output;
}

// The input's name made to stand for another file once the run reads the input (at the first
// message boundary, in this process): the held file gets the rest of the input the run was
// reading, not the bytes of the file now under that name.
TEST(HeldFile, TheRestIsHeldFromTheInputTheRunReadsWhateverItsNameBecomes) {
  ScratchDir dir;
  std::string unanswered = "SP ALL < CALLZ\r\n";
  std::string input = goods(1, 2) + unanswered;
  station(dir, input);
  writeFile(dir.file("OTHER"), std::string(input.size() * 2, 'S'));
  HostServices host = steppingHost();
  bool tried = false;
  std::error_code refused;
  host.stopRequested = [&] {
    if (!tried) std::filesystem::rename(dir.file("OTHER"), dir.file("REPLY.IN"), refused);
    tried = true;
    return false;
  };
  RunOutcome run = runInProcess(dir.path(), "", host);

  ASSERT_TRUE(tried);
  if (refused) GTEST_SKIP() << "the host lets no file be renamed over one open for reading";
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(readFileOr(dir.file("REPLY.HLD"), "(none)"), unanswered);
  EXPECT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).replies.size(), 2u);
}

// The input that cannot be deleted once its messages are answered stays, with its progress
// record, so that the next run answers none of them again; the failure is logged, not unhandled.
TEST(HeldFile, AnInputThatCannotBeDeletedStaysWithItsRecord) {
  ScratchDir dir;
  std::string input = goods(1, 2);
  station(dir, input);
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::remove, 1, HostError::accessDenied);
  HostServices host = steppingHost();
  host.files = files;
  RunOutcome run = runInProcess(dir.path(), "", host);

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(readFileOr(dir.file("REPLY.IN"), "(none)"), input);
  EXPECT_TRUE(exists(dir.file("REPLY.PRG")));
  EXPECT_FALSE(exists(dir.file("REPLY.HLD")));
  EXPECT_EQ(blockOf(readFileOr(dir.file("TARVEN.LOG"))).size(), 5u);

  RunOutcome next = runInProcess(dir.path(), "", steppingHost());
  EXPECT_EQ(next.status, 0) << next.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).replies.size(), 2u);
}

TEST(HeldFile, AnHonestRunHoldsNothing) {
  ScratchDir dir;
  station(dir, goods(1, 3));
  ProgramResult run = runProgram(dir.path());
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_FALSE(exists(dir.file("REPLY.HLD")));
  EXPECT_EQ(run.output.find("Unanswered"), std::string::npos);
}

// Subjects and senders at the text limit (32767 bytes) and past it. A message whose lines fit
// is answered, its reply lines and log entry cut to fit; one whose lines or sender address
// cannot be text values fails (code 14 or 5) and is held with the messages after it.
TEST(HeldFile, LongSubjectsAndSendersAreAnsweredOrHeldNeverUnhandled) {
  struct Case {
    std::string name;
    std::string call;
    std::string home;
    std::size_t subjectSize;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"subject of 32 700", "CALLA", "HOME.AREA", 32700, true},
      {"subject at the limit", "CALLA", "HOME.AREA", 32767, true},
      {"subject one past the limit", "CALLA", "HOME.AREA", 32768, false},
      {"call as long as a header allows", std::string(32749, 'C'), "", 20, true},
      {"call one longer", std::string(32750, 'C'), "", 20, false},
      {"call and home board past the limit together", std::string(20000, 'C'),
       std::string(20000, 'H'), 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string message = messageText(c.call, c.home, std::string(c.subjectSize, 'S'));
    std::string after = goods(1, 2);
    station(dir, message + after);
    ProgramResult run = runProgram(dir.path());

    EXPECT_EQ(run.exitStatus, 0) << run.output.substr(0, 400);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    std::string log = readFileOr(dir.file("TARVEN.LOG"));
    std::vector<std::string> lines = linesOf(log);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 32767u);
    ReplyFileReading replies = readReplies(readFileOr(dir.file("REPLY.OUT")));
    EXPECT_EQ(replies.problem, "");
    if (!c.answered) {
      EXPECT_EQ(replies.replies.size(), 0u);
      EXPECT_EQ(readFileOr(dir.file("REPLY.HLD")), message + after);
      std::vector<std::string> block = blockOf(log);
      ASSERT_EQ(block.size(), 6u);
      EXPECT_EQ(block[4], kKept);
      continue;
    }
    ASSERT_EQ(replies.replies.size(), 3u);
    std::string sender = c.home.empty() ? c.call : c.call + "@" + c.home;
    std::vector<std::string> reply = linesOf(replies.replies[0]);
    EXPECT_EQ(reply[0], "SP " + sender + " < MYSTN");
    EXPECT_EQ(reply[2], ("Subject of Msg. " + std::string(c.subjectSize, 'S')).substr(0, 32767));
    EXPECT_FALSE(exists(dir.file("REPLY.HLD")));
    EXPECT_EQ(log.find("Execution error"), std::string::npos);
    ASSERT_EQ(lines.size(), 3u + 2 * 3);
    // The entry keeps its start and its status; the sender, then the subject, are cut.
    const std::string& entry = lines[3];
    EXPECT_TRUE(entry.ends_with(" ** OK **"));
    std::string start = "  " + sender.substr(0, 1000);
    EXPECT_EQ(entry.substr(19, start.size()), start);
    EXPECT_EQ(entry.size(),
              std::min<std::size_t>(32767, 21 + sender.size() + 1 + c.subjectSize + 9));
  }
}

}  // namespace
}  // namespace tarven::testing
