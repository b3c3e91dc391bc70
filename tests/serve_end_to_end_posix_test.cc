// `tarven --serve FILE IMPORT` under a fake board: a shell script that writes each incoming
// message in the board's form (its own lines with LF, the stored body lines with CR LF) into a
// file of its own, calls the operator's wrapper from the board's server directory as a board
// does, checks that the file is gone and takes what was appended to its import file. Two calls
// in a row, a hand-over that fails and is made good by the next call, calls killed at random
// moments, the hand-over among them, which must hand every reply over exactly once; what the
// host puts in a call's way (a FIFO as the journal, too little memory for the message) and one
// import shared by two stations and a program that appends without a lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_file.h"
#include "run/serve_journal.h"
#include "fault_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// board.sh SERVERDIR IMPORT TO FROM SUBJECT [ROUTING]: one message handed to the server.
constexpr std::string_view kBoard = R"(#!/bin/sh
server=$1 import=$2 to=$3 from=$4 subject=$5 routing=$6
board=$(dirname "$0")
file=$(mktemp "$board/incoming.XXXXXX")
{
  printf 'SP %s < %s\n%s\n' "$to" "$from" "$subject"
  if [ -n "$routing" ]; then printf '%s\r\n' "$routing"; fi
  printf 'Hello,\r\n\r\nsee you on the net.\r\n\n/EX\n'
} >"$file"
/bin/sh -c "cd '$server'; ./tarven-serve '$file'"
status=$?
if [ -e "$file" ]; then echo "board: the server left $file" >&2; fi
if [ -e "$import" ]; then cat "$import" >>"$board/stored" && rm "$import"; fi
exit $status
)";

// What the board and the station leave.
struct Board {
  ScratchDir root;
  std::string station = root.file("station");
  std::string server = root.file("server");
  std::string board = root.file("board");

  explicit Board(const std::string& import) {
    for (const std::string& dir : {station, server, board}) fs::create_directory(dir);
    writeFile(station + "/PARMS.QV", "QV_SIGN = MYSTN\nQV_ADDR = MYSTN\n");  // a Unix editor's
    writeFile(station + "/REPLY.TXT", crlfText({"", "Thanks for your message.", "73"}));
    writeFile(board + "/board.sh", std::string(kBoard));
    writeFile(server + "/tarven-serve", "#!/bin/sh\ncd '" + station + "' && exec '" +
                                            programPath() + "' --serve \"$1\" '" + import + "'\n");
    setMode(board + "/board.sh", 0755);
    setMode(server + "/tarven-serve", 0755);
  }

  ProgramResult call(const std::string& import, const std::string& from, const std::string& subject,
                     const std::string& routing = "") {
    return runCommand(root.path(),
                      {board + "/board.sh", server, import, "MYSTN", from, subject, routing});
  }

  std::string stored() const {
    return exists(board + "/stored") ? readFile(board + "/stored") : std::string();
  }
};

// The replies of a reply file or import file, split after each "/EX" line.
std::vector<std::string> repliesIn(const std::string& bytes) {
  std::vector<std::string> replies;
  std::size_t from = 0;
  for (std::size_t at; (at = bytes.find("\r\n/EX\r\n", from)) != std::string::npos;) {
    replies.push_back(bytes.substr(from, at + 7 - from));
    from = at + 7;
  }
  EXPECT_EQ(from, bytes.size()) << "bytes after the last whole reply: "
                                << visible(bytes.substr(from));
  return replies;
}

std::string reply(const std::string& first, const std::string& subject) {
  return crlfText({first, "RE: Msg. to  MYSTN ", "Subject of Msg. " + subject,
                   "Thanks for your message.", "73", "", "Tarven   V2.12B - automatic reply", "",
                   "/EX"});
}

TEST(ServeEndToEnd, TwoCallsInARowHandEachReplyOver) {
  ScratchDir imports;
  const std::string import = imports.file("import");
  Board board(import);

  ProgramResult first = board.call(import, "KA0AAA", "Net tonight");
  ProgramResult second =
      board.call(import, "G4KLM", "Qsl cards", "R:261221/1932Z @:GB7PQR.#32.GBR.EURO #:3318");

  EXPECT_EQ(first.exitStatus, 0) << first.output;
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_EQ(first.output.find("board:"), std::string::npos) << first.output;
  EXPECT_EQ(second.output.find("board:"), std::string::npos) << second.output;
  EXPECT_EQ(board.stored(), reply("SP KA0AAA < MYSTN", "NET TONIGHT") +
                                reply("SP G4KLM@GB7PQR.#32.GBR.EURO < MYSTN", "QSL CARDS"));
  EXPECT_EQ(readFile(board.station + "/REPLY.OUT"), "");
  EXPECT_FALSE(exists(board.station + "/REPLY.IN"));
  EXPECT_FALSE(exists(board.station + "/TARVEN.SRV"));
  std::string log = readFile(board.station + "/TARVEN.LOG");
  EXPECT_NE(log.find("  KA0AAA NET TONIGHT ** OK **\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  G4KLM@GB7PQR.#32.GBR.EURO QSL CARDS ** OK **\r\n"), std::string::npos);
}

TEST(ServeEndToEnd, AFailedHandOverKeepsTheRepliesForTheNextCall) {
  ScratchDir imports;
  const std::string import = imports.file("later/import");  // no such directory yet
  Board board(import);

  ProgramResult failed = board.call(import, "KA0AAA", "First");

  EXPECT_EQ(failed.exitStatus, 1) << failed.output;
  EXPECT_NE(failed.output.find("tarven: the replies cannot be handed over to " + import),
            std::string::npos)
      << failed.output;
  EXPECT_EQ(failed.output.find("board:"), std::string::npos) << failed.output;  // file taken in
  EXPECT_EQ(readFile(board.station + "/REPLY.OUT"), reply("SP KA0AAA < MYSTN", "FIRST"));

  fs::create_directory(imports.file("later"));
  ProgramResult next = board.call(import, "KB0BBB", "Second");

  EXPECT_EQ(next.exitStatus, 0) << next.output;
  EXPECT_EQ(board.stored(),
            reply("SP KA0AAA < MYSTN", "FIRST") + reply("SP KB0BBB < MYSTN", "SECOND"));
  EXPECT_EQ(readFile(board.station + "/REPLY.OUT"), "");
}

TEST(ServeEndToEnd, AMessageFileThatIsNotThereOrNotAFileTouchesNothing) {
  ScratchDir imports;
  const std::string import = imports.file("import");
  Board board(import);
  for (const std::string& file : {board.board + "/missing", board.board}) {
    SCOPED_TRACE(file);
    ProgramResult refused = runCommand(board.station, {programPath(), "--serve", file, import});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(refused.output.substr(0, 8 + file.size()), "tarven: " + file) << refused.output;
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(board.station)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"PARMS.QV", "REPLY.TXT"}));
  EXPECT_FALSE(exists(import));
}

// A FIFO or a device in the serve journal's place is no record: it is set aside, the call goes
// on, and the calls after it find the journal's name free.
TEST(ServeEndToEnd, AFifoOrDeviceNamedLikeTheJournalIsSetAside) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    ScratchDir imports;
    const std::string import = imports.file("import");
    Board board(import);
    const std::string journal = board.station + "/TARVEN.SRV";
    if (fifo) {
      ASSERT_EQ(mkfifo(journal.c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/zero", journal);
    }
    for (const char* subject : {"First", "Second"}) {
      ProgramResult call = board.call(import, "KA0AAA", subject);
      EXPECT_EQ(call.exitStatus, 0) << call.output;
      EXPECT_EQ(call.output.find("board:"), std::string::npos) << call.output;
    }
    EXPECT_EQ(board.stored(), reply("SP KA0AAA < MYSTN", "FIRST") + reply("SP KA0AAA < MYSTN", "SECOND"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(board.station + "/TARVEN.SRX")));
    ProgramResult check = runCommand(board.station, {programPath(), "--check"});
    EXPECT_NE(check.output.find("TARVEN.SRX"), std::string::npos) << check.output;
  }
}

// A message far larger than the call's memory is streamed into REPLY.IN and answered.
TEST(ServeEndToEnd, AMessageLargerThanTheCallsMemoryIsTakenIn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
#endif
  ScratchDir imports;
  const std::string import = imports.file("import");
  Board board(import);
  const std::string file = board.board + "/incoming.big";
  {
    std::string line(78, 'x');
    line += "\r\n";
    std::string body;
    for (int i = 0; i < 1 << 14; ++i) body += line;  // 1.25 MiB
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("SP MYSTN < KA0AAA\nBig one\n", out);
    for (int i = 0; i < 64; ++i) std::fwrite(body.data(), 1, body.size(), out);  // 80 MiB
    std::fputs("/EX\n", out);
    std::fclose(out);
  }
  ProgramResult call = runCommand(
      board.station, {"/bin/sh", "-c", "ulimit -v 50000 && exec \"$0\" --serve \"$1\" \"$2\"",
                      programPath(), file, import});
  EXPECT_EQ(call.exitStatus, 0) << call.output;
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(readFile(import), reply("SP KA0AAA < MYSTN", "BIG ONE"));
}

// Calls under address-space limits a step apart, from one the program cannot start under to
// one it runs under: none ends by a signal, a message file the call leaves was not taken in, and
// the next call, with room, has every message answered and handed over once.
TEST(ServeEndToEnd, TooLittleMemoryKeepsTheMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limits allow";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limits allow";
#endif
#endif
  int ran = 0;
  for (int limit = 2000; limit <= 6000; limit += 100) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    ScratchDir imports;
    const std::string import = imports.file("import");
    Board board(import);
    const std::string file = board.board + "/incoming.low";
    writeFile(file, "SP MYSTN < KA0AAA\nLow\nHi\n/EX\n");
    ProgramResult call = runCommand(
        board.station,
        {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit) + " && exec \"$0\" --serve \"$1\" \"$2\"",
         programPath(), file, import});
    if (call.exitStatus == 127) continue;  // the loader itself had no room
    ++ran;
    EXPECT_TRUE(call.exitStatus == 0 || call.exitStatus == 1) << call.exitStatus << call.output;
    EXPECT_EQ(exists(file), call.exitStatus == 1 && !exists(board.station + "/REPLY.IN"))
        << call.output;
    const std::string empty = board.board + "/empty";
    writeFile(empty, "");
    ProgramResult next = runCommand(board.station, {programPath(), "--serve",
                                                    exists(file) ? file : empty, import});
    EXPECT_EQ(next.exitStatus, 0) << next.output;
    EXPECT_EQ(readFile(import), reply("SP KA0AAA < MYSTN", "LOW"));
  }
  EXPECT_GT(ran, 0);
}

// Two stations' calls hand over to one import at once, all started together, while another
// program appends lines to it without any lock: every reply arrives once and whole, and every
// line of the other program too.
TEST(ServeEndToEnd, CallsOfTwoStationsAndAnotherWriterShareOneImport) {
  ScratchDir imports;
  const std::string import = imports.file("import");
  Board first(import);
  Board second(import);
  std::vector<std::string> body = {""};  // long replies: long writes
  for (int i = 0; i < 200; ++i) body.push_back("Line " + std::to_string(i) + " of the notice.");
  for (Board* board : {&first, &second}) writeFile(board->station + "/REPLY.TXT", crlfText(body));
  constexpr int kCalls = 30;
  // The other writer: whole lines, one write each, to the end the file has then, for as long
  // as any call runs.
  std::atomic<bool> callsEnded = false;
  int otherLinesWritten = 0;
  std::thread other([&] {
    int fd = open(import.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    while (!callsEnded || otherLinesWritten < 100) {
      std::string line = "OTHER LINE " + std::to_string(otherLinesWritten) + "\n";
      ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ++otherLinesWritten;
    }
    close(fd);
  });
  // Every call of both stations at once, each with a message file of its own.
  const std::string script = R"(import=$1 tarven=$2; shift 2
calls="" n=0
for station in "$@"; do
  n=$((n+1)) board=${station%/station}/board
  i=0
  while [ $i -lt )" + std::to_string(kCalls) + R"( ]; do
    printf 'SP MYSTN < STN%s\nCall %s\nHi\n/EX\n' $n $i >"$board/m.$i"
    (cd "$station" && exec "$tarven" --serve "$board/m.$i" "$import") &
    calls="$calls $!"
    i=$((i+1))
  done
done
status=0
for call in $calls; do wait $call || status=1; done
exit $status
)";
  ProgramResult run = runCommand(imports.path(), {"/bin/sh", "-c", script, "sh", import,
                                                  programPath(), first.station, second.station});
  callsEnded = true;
  other.join();
  EXPECT_EQ(run.exitStatus, 0) << run.output;

  std::string bytes = readFile(import);
  std::string replies;
  int otherLines = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a torn line at the end";
    std::string line = bytes.substr(at, end + 1 - at);
    bool betweenReplies = replies.empty() || endsWith(replies, "\r\n/EX\r\n");
    if (line.starts_with("OTHER LINE ")) {
      ++otherLines;
      EXPECT_TRUE(betweenReplies) << "inside a reply";
    } else if (line == "\r\n" && betweenReplies) {
      // The line end a hand-over writes first when the import seemed not to end in one: the
      // other writer's line was part way into the file when the call looked.
    } else {
      replies += line;
    }
    at = end + 1;
  }
  EXPECT_EQ(otherLines, otherLinesWritten);
  // Each reply whole (its body as the reply text has it), and one for each call.
  std::string tail = crlfText(std::vector<std::string>(body.begin() + 1, body.end())) +
                     crlfText({"", "Tarven   V2.12B - automatic reply", "", "/EX"});
  std::map<std::string, int> heads;  // each reply's first three lines
  for (const std::string& handed : repliesIn(replies)) {
    std::size_t third = handed.find("\r\n", handed.find("Subject of Msg. "));
    ASSERT_NE(third, std::string::npos) << visible(handed.substr(0, 200));
    EXPECT_EQ(handed.substr(third + 2), tail) << visible(handed.substr(0, third));
    ++heads[handed.substr(0, third)];
  }
  std::map<std::string, int> expected;
  for (int i = 0; i < kCalls; ++i) {
    for (const char* from : {"STN1", "STN2"}) {
      expected[std::string("SP ") + from + " < MYSTN\r\nRE: Msg. to  MYSTN \r\nSubject of Msg. CALL " +
               std::to_string(i)] = 1;
    }
  }
  EXPECT_EQ(heads, expected);
}

// Calls killed at random moments of the hand-over: once the batch has ended (the message file
// and the input file are gone), within a delay that adapts so that most kills fall before the
// call ends. The board does not take its import file in between, so in the end every message
// must have exactly one reply in the import file, whole.
TEST(ServeEndToEnd, KillsDuringTheHandOverHandEachReplyOverOnce) {
  ScratchDir imports;
  const std::string import = imports.file("import");
  Board board(import);
  // Long replies, so that the hand-over takes a while.
  std::vector<std::string> body = {""};
  for (int i = 0; i < 60; ++i) body.push_back("Line " + std::to_string(i) + " of the notice.");
  writeFile(board.station + "/REPLY.TXT", crlfText(body));

  std::mt19937 random(24);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  double longestDelay = 0.005;
  int kills = 0, killedInHandOver = 0, message = 0;
  std::string file;
  std::vector<std::string> subjects;
  auto nextMessage = [&] {
    subjects.push_back("MESSAGE " + std::to_string(message));
    file = board.board + "/incoming." + std::to_string(message++);
    writeFile(file, "SP MYSTN < KA0AAA\n" + subjects.back() + "\nHello\r\n\n/EX\n");
  };
  nextMessage();
  for (int call = 0; call < 300 && killedInHandOver < 20; ++call) {
    ChildOptions options;
    options.args = {"--serve", file, import};
    RunningChild child(board.station, options);
    while (!child.finished() && (exists(file) || exists(board.station + "/REPLY.IN"))) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(longestDelay * fraction(random)));
    child.killNow();
    ChildOutcome outcome = child.wait();
    ASSERT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 128 + SIGKILL) << outcome.output;
    if (outcome.exitStatus == 0) {
      longestDelay *= 0.9;
    } else {
      ++kills;
      longestDelay *= 1.05;
      std::string journal = board.station + "/TARVEN.SRV";
      // A record (its mark) of the hand-over's kind (the sixth byte).
      std::string record = exists(journal) ? readFile(journal) : "";
      if (record.starts_with("TVRC") && record.size() > 5 && record[5] == 4) ++killedInHandOver;
    }
    ASSERT_FALSE(exists(file));
    nextMessage();
  }
  ProgramResult last = runCommand(board.station, {programPath(), "--serve", file, import});
  ASSERT_EQ(last.exitStatus, 0) << last.output;
  std::cout << "[serve] " << message << " messages, " << kills << " kills, " << killedInHandOver
            << " during the hand-over\n";

  std::map<std::string, int> replies;
  for (const std::string& one : repliesIn(readFile(import))) {
    std::size_t at = one.find("Subject of Msg. ");
    ASSERT_NE(at, std::string::npos) << visible(one);
    ++replies[one.substr(at + 16, one.find('\r', at) - at - 16)];
  }
  for (const std::string& subject : subjects) EXPECT_EQ(replies[subject], 1) << subject;
  EXPECT_EQ(replies.size(), subjects.size());
  EXPECT_GT(killedInHandOver, 0);
  EXPECT_EQ(readFile(board.station + "/REPLY.OUT"), "");
  EXPECT_FALSE(exists(board.station + "/TARVEN.SRV"));
  EXPECT_FALSE(exists(board.station + "/REPLY.IN"));
}

}  // namespace
}  // namespace tarven::testing
