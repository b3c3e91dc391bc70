// The console on a real terminal: the built program run inside tmux (80x25, and panes of other
// sizes) over a screen full of known rows, then the screen, the cursor and the bytes the
// terminal received.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/screen_model.h"
#include "fault_support.h"
#include "host/cp437.h"
#include "reply_texts.h"
#include "test_support.h"

namespace tarven {

// How a position reads in a failed check: (row,column).
void PrintTo(const CursorPosition& at, std::ostream* out) {
  *out << "(" << at.row << "," << at.column << ")";
}

namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using Rows = std::vector<std::string>;

constexpr ScreenSize kStandard{25, 80};
const std::string kShowCursor = "\x1b[?25h";
const std::string kHideCursor = "\x1b[?25l";

// The tmux program found on PATH; empty when there is none.
std::string tmuxProgram() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/tmux").c_str(), X_OK) == 0) return dir + "/tmux";
  }
  return "";
}

// Standard output of a shell command.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string readIfThere(const std::string& path) {
  return testing::exists(path) ? testing::readFile(path) : std::string();
}

// Row r (1-based) of the screen the runs start on: known characters, '|' in the last column.
std::string knownRow(int r, int columns = kStandard.columns) {
  std::string row = "row" + std::string(r < 10 ? "0" : "") + std::to_string(r) + ":";
  while (row.size() < static_cast<std::size_t>(columns - 1)) {
    row += static_cast<char>('a' + (static_cast<std::size_t>(r) + row.size()) % 26);
  }
  return row + "|";
}

Rows knownScreen(ScreenSize size = kStandard) {
  Rows rows;
  for (int r = 1; r <= size.rows; ++r) rows.push_back(knownRow(r, size.columns));
  return rows;
}

// Writes `text` into `rows` at row r, column c (1-based), as the terminal shows it.
void overlay(Rows& rows, int r, int c, const std::string& text) {
  rows[static_cast<std::size_t>(r - 1)].replace(static_cast<std::size_t>(c - 1), text.size(), text);
}

// All rows but the last up by one (rows 1 to 24 of 25); the last stays.
void scrollUp(Rows& rows) {
  std::size_t width = rows.front().size();
  rows.erase(rows.begin());
  rows.insert(rows.end() - 1, std::string(width, ' '));
}

// Number of characters (code points) of a UTF-8 text.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

// A private tmux server with one pane (80x25 unless told) running `sh` on a script. The
// script waits for the test to start capturing the pane's output, then shows `screen.vt`, does
// its part and touches "done".
class TmuxPane {
 public:
  TmuxPane(const ScratchDir& dir, const std::string& screenBytes, const std::string& work,
           ScreenSize size = kStandard)
      : dir_(dir),
        size_(size),
        socket_("tarven-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    testing::writeFile(dir_.file("screen.vt"), screenBytes);
    testing::writeFile(dir_.file("run.sh"), "cd '" + dir_.path() +
                                                "' || exit 1\n"
                                                "while [ ! -e go ]; do sleep 0.02; done\n"
                                                "cat screen.vt\n" +
                                                work +
                                                "touch done\n"
                                                "exec sleep 600\n");
    tmux("new-session -d -x " + std::to_string(size.columns) + " -y " + std::to_string(size.rows) +
         " 'env -i PATH=/usr/bin:/bin TERM=xterm-256color sh " + dir_.file("run.sh") + "'");
    tmux("pipe-pane -O 'cat > " + dir_.file("terminal.raw") + "'");
    testing::writeFile(dir_.file("go"), "");
  }

  ~TmuxPane() { tmux("kill-server"); }

  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Waits for the script's end and for the terminal to have taken in the last of its output
  // (`lastBytes`). Both waits are watchdogs for a pane that never gets there, generous to a
  // loaded machine, not measures.
  bool finish(const std::string& lastBytes) {
    if (!waitUntil([&] { return testing::exists(dir_.file("done")); }, 20s)) return false;
    return waitUntil([&] { return raw().ends_with(lastBytes); }, 20s);
  }

  std::string raw() const { return readIfThere(dir_.file("terminal.raw")); }

  // The pane's rows as it shows them, padded to its width.
  Rows rows() const {
    Rows rows;
    std::stringstream lines(tmux("capture-pane -p -N"));
    std::string line;
    const auto width = static_cast<std::size_t>(size_.columns);
    while (std::getline(lines, line)) {
      std::size_t shown = characters(line);
      rows.push_back(line + std::string(shown < width ? width - shown : 0, ' '));
    }
    return rows;
  }

  // The cursor, 1-based.
  CursorPosition cursor() const {
    std::stringstream at(tmux("display -p '#{cursor_y} #{cursor_x}'"));
    CursorPosition position{0, 0};
    at >> position.row >> position.column;
    return {position.row + 1, position.column + 1};
  }

  bool cursorVisible() const { return tmux("display -p '#{cursor_flag}'") == "1\n"; }

 private:
  std::string tmux(const std::string& arguments) const {
    return commandOutput("env -i PATH=/usr/bin:/bin '" + tmuxProgram() + "' -L " + socket_ +
                         " -f /dev/null " + arguments + " 2>&1");
  }

  const ScratchDir& dir_;
  ScreenSize size_;
  std::string socket_;
  static inline int count_ = 0;
};

// The bytes that put the known screen up and the cursor at `start`.
std::string knownScreenBytes(CursorPosition start, ScreenSize size) {
  std::string bytes = "\x1b[2J";
  for (int r = 1; r <= size.rows; ++r) {
    bytes += "\x1b[" + std::to_string(r) + ";1H" + knownRow(r, size.columns);
  }
  return bytes + "\x1b[" + std::to_string(start.row) + ";" + std::to_string(start.column) + "H";
}

struct TerminalRun {
  Rows rows;
  CursorPosition cursor;
  bool cursorVisible = false;
  std::string programOutput;  // what the terminal received from the program
  std::string exitStatus;
};

// The example station; without its parameter file; without its input (a run ends quietly);
// with an input of one header on its last line (a failure before any message is answered);
// with the first message of the example and then that header (a failure after one answered
// message); with a batch large enough to be stopped in the middle.
enum class Station {
  example,
  withoutParameterFile,
  withoutInput,
  headerOnLastLine,
  failureAfterOneMessage,
  largeBatch,
};

// How the pane's shell starts the run: in its foreground; as a background job of the terminal
// (job control on, the shell's job notices out of the way); or in the foreground process group
// with its process id written to the file "pid" beside the station.
enum class Launch { foreground, backgroundJob, recordingPid };

// Runs the built program in a station directory inside a tmux pane of `size`, started with the
// cursor at `start`, launched as `launch` says. `whileRunning`, when given, is called with the pane
// once the script has started, before the run's end is awaited.
TerminalRun runInTerminal(Station station, CursorPosition start, const std::string& args,
                          const ScratchDir& dir, ScreenSize size = kStandard,
                          Launch launch = Launch::foreground,
                          const std::function<void(const TmuxPane&)>& whileRunning = {}) {
  std::filesystem::path examples =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples/station";
  std::filesystem::path stationDir = dir.file("station");
  std::filesystem::create_directory(stationDir);
  for (const char* name : {"PARMS.QV", "REPLY.TXT", "REPLY.IN"}) {
    std::filesystem::copy_file(examples / name, stationDir / name);
  }
  if (station == Station::withoutParameterFile) std::filesystem::remove(stationDir / "PARMS.QV");
  if (station == Station::withoutInput) std::filesystem::remove(stationDir / "REPLY.IN");
  const std::string lastHeader = "SP N0XYZ < KA0AAA\r\n";
  if (station == Station::headerOnLastLine) testing::writeFile(stationDir / "REPLY.IN", lastHeader);
  if (station == Station::failureAfterOneMessage) {
    std::string example = testing::readFile(stationDir / "REPLY.IN");
    std::size_t firstEnd = example.find("/EX\r\n") + 5;
    testing::writeFile(stationDir / "REPLY.IN", example.substr(0, firstEnd) + lastHeader);
  }
  if (station == Station::largeBatch) {
    std::string batch;
    for (int i = 0; i < 20000; ++i) {
      batch += testing::messageText("CALL" + std::to_string(i % 89), "HOME.AREA",
                                    "MESSAGE " + std::to_string(i));
    }
    testing::writeFile(stationDir / "REPLY.IN", batch);
  }

  std::string run = "'" + testing::programPath() + "' " + args;
  std::string started = run + "\n";
  if (launch == Launch::backgroundJob) {
    started = "exec 2>/dev/null\nset -m\n" + run + " &\nwait $!\n";
  }
  if (launch == Launch::recordingPid) started = run + " &\necho $! > ../pid\nwait $!\n";
  std::string work = "cd station\n" + started + "echo $? > ../status\ncd ..\n";
  std::string screen = knownScreenBytes(start, size);
  TmuxPane pane(dir, screen, work, size);
  if (whileRunning) whileRunning(pane);
  bool finished = pane.finish(kShowCursor);
  EXPECT_TRUE(finished) << "the run did not end with the cursor shown";

  TerminalRun result;
  result.rows = pane.rows();
  result.cursor = pane.cursor();
  result.cursorVisible = pane.cursorVisible();
  std::string raw = pane.raw();
  result.programOutput = raw.starts_with(screen) ? raw.substr(screen.size()) : raw;
  result.exitStatus = readIfThere(dir.file("status"));
  return result;
}

// The cursor is hidden before the program writes anything and shown only as its last act.
void expectCursorHiddenForTheRun(const TerminalRun& run) {
  const std::string& out = run.programOutput;
  std::size_t hidden = out.find(kHideCursor);
  ASSERT_NE(hidden, std::string::npos) << "the cursor is never hidden";
  std::string before = out.substr(0, hidden);
  EXPECT_TRUE(before.empty() || before == "\x1b[6n") << "written before hiding: " << before;
  EXPECT_EQ(out.find(kShowCursor), out.size() - kShowCursor.size()) << "shown only at the end";
  EXPECT_TRUE(run.cursorVisible);
}

// Whether `row` reads as `shape`: in a shape "%" stands for one or more digits and "*" for any
// run of characters, none included; every other character stands for itself.
bool fitsShape(std::string_view row, std::string_view shape) {
  if (shape.empty()) return row.empty();
  if (shape[0] == '*') {
    for (std::size_t skip = 0; skip <= row.size(); ++skip) {
      if (fitsShape(row.substr(skip), shape.substr(1))) return true;
    }
    return false;
  }
  if (shape[0] == '%') {
    std::size_t digits = 0;
    while (digits < row.size() && row[digits] >= '0' && row[digits] <= '9') ++digits;
    return digits > 0 && fitsShape(row.substr(digits), shape.substr(1));
  }
  return !row.empty() && row[0] == shape[0] && fitsShape(row.substr(1), shape.substr(1));
}

// Checks the rows against `expected`, except row `statusRow` (0: none), which must read as
// `statusShape` (see fitsShape) and be as long as the row it replaces.
void expectRows(const Rows& rows, const Rows& expected, int statusRow = 0,
                const std::string& statusShape = "") {
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int row = static_cast<int>(i) + 1;
    if (row == statusRow) {
      EXPECT_EQ(rows[i].size(), expected[i].size()) << "row " << row;
      EXPECT_TRUE(fitsShape(rows[i], statusShape)) << "row " << row << ": '" << rows[i] << "'";
      continue;
    }
    EXPECT_EQ(rows[i], expected[i]) << "row " << row;
  }
}

// A figure too short to fill the cut leaves the known row's last characters.
const std::string kEndedShape = "SRV>:Tarven   V2.12B processing ended, Mem = % *";

class ConsoleInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmuxProgram().empty()) GTEST_SKIP() << "tmux is not installed";
  }
  ScratchDir dir;
};

TEST_F(ConsoleInTmux, ARunShowsTheEndedRowAndPutsTheCursorBack) {
  TerminalRun run = runInTerminal(Station::example, {10, 5}, "", dir);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  expectRows(run.rows, knownScreen(), 24, kEndedShape);
  EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
  expectCursorHiddenForTheRun(run);
}

// Once the first reply of the run whose process id the pane's script wrote is out, holds the
// run still with SIGSTOP, sends it `signal` and lets it go on; whether its batch was still under
// way when the signal came.
bool stopOnceAReplyIsOut(const ScratchDir& scratch, int signal) {
  const std::string input = scratch.file("station/REPLY.IN");
  bool started = waitUntil(
      [&] {
        return testing::exists(scratch.file("pid")) &&
               testing::exists(scratch.file("station/REPLY.OUT"));
      },
      60s);
  if (!started) return false;
  pid_t pid = std::stoi(testing::readFile(scratch.file("pid")));
  kill(pid, SIGSTOP);
  waitUntil([&] { return testing::isStopped(pid) || !testing::exists(input); }, 20s);
  bool underWay = testing::exists(input);
  kill(pid, signal);
  kill(pid, SIGCONT);
  return underWay;
}

// A run asked to stop in the middle of its batch says on the status row that it stopped and
// that the rest waits for the next run, over the whole row as the ended row would be, and puts
// the cursor back. The signal comes once the first reply is out, with the run held still by
// SIGSTOP meanwhile, so that it cannot have finished.
TEST_F(ConsoleInTmux, AStoppedRunSaysSoOnTheStatusRow) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    ScratchDir scratch;
    bool stillRunning = false;
    TerminalRun run = runInTerminal(
        Station::largeBatch, {10, 5}, "", scratch, kStandard, Launch::recordingPid,
        [&](const TmuxPane&) { stillRunning = stopOnceAReplyIsOut(scratch, signal); });
    ASSERT_TRUE(stillRunning) << "the batch ended before the signal";
    EXPECT_EQ(run.exitStatus, "0\n");
    EXPECT_TRUE(testing::exists(scratch.file("station/REPLY.IN")));
    Rows expected = knownScreen();
    overlay(expected, 24, 1,
            "SRV>:Tarven   V2.12B processing stopped, the rest stays for the next run" +
                std::string(8, ' '));
    expectRows(run.rows, expected);
    EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
    expectCursorHiddenForTheRun(run);
  }
}

// A run that waits for another run in its station says so on the status row, with the cursor
// left where it is and visible, and blanks that text again when its turn comes; here it then
// finds no input and ends quietly.
TEST_F(ConsoleInTmux, AWaitingRunShowsTheWaitUntilItsTurnComes) {
  std::filesystem::create_directory(dir.file("station"));
  int held = testing::lockStationOf(dir.file("station"), true);  // as another run holds the station
  ASSERT_GE(held, 0);
  const std::string waiting = "SRV>:Tarven   V2.12B waiting for another run in this station";
  Rows whileWaiting;
  CursorPosition cursorWhileWaiting;
  bool visibleWhileWaiting = false;
  auto whileWaitingRun = [&](const TmuxPane& pane) {
    waitUntil([&] { return pane.rows().at(23).starts_with(waiting); }, 20s);
    whileWaiting = pane.rows();
    cursorWhileWaiting = pane.cursor();
    visibleWhileWaiting = pane.cursorVisible();
    close(held);
  };
  TerminalRun run = runInTerminal(Station::withoutInput, {10, 5}, "", dir, kStandard,
                                  Launch::foreground, whileWaitingRun);

  Rows expected = knownScreen();
  overlay(expected, 24, 1, waiting);
  expectRows(whileWaiting, expected);
  EXPECT_EQ(cursorWhileWaiting, (CursorPosition{10, 5}));
  EXPECT_TRUE(visibleWhileWaiting);

  EXPECT_EQ(run.exitStatus, "0\n");
  expected = knownScreen();
  overlay(expected, 24, 1, std::string(waiting.size(), ' '));
  expectRows(run.rows, expected);
  EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
  EXPECT_TRUE(run.cursorVisible);
}

TEST_F(ConsoleInTmux, ARunStartedOnRow24Or25EndsOnRow25) {
  for (CursorPosition start : {CursorPosition{24, 7}, CursorPosition{25, 3}}) {
    SCOPED_TRACE(start.row);
    ScratchDir scratch;
    TerminalRun run = runInTerminal(Station::example, start, "", scratch);
    EXPECT_EQ(run.exitStatus, "0\n");
    expectRows(run.rows, knownScreen(), 24, kEndedShape);
    EXPECT_EQ(run.cursor, (CursorPosition{25, start.column}));
  }
}

TEST_F(ConsoleInTmux, MissingParameterFileIsReportedAtTheCursor) {
  TerminalRun run = runInTerminal(Station::withoutParameterFile, {10, 5}, "", dir);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_TRUE(testing::exists(dir.file("station/REPLY.IN")));
  Rows expected = knownScreen();
  overlay(expected, 10, 5, "*** TARVEN ERROR *** Can't find REPLY.CFG Program aborting");
  expectRows(run.rows, expected);
  EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
  expectCursorHiddenForTheRun(run);
}

// On row 24 the report's line end and the empty line scroll rows 1 to 24; row 25 stays.
TEST_F(ConsoleInTmux, MissingParameterFileOnRow24ScrollsRows1To24) {
  TerminalRun run = runInTerminal(Station::withoutParameterFile, {24, 1}, "", dir);
  Rows expected = knownScreen();
  overlay(expected, 24, 1, "*** TARVEN ERROR *** Can't find REPLY.CFG Program aborting");
  scrollUp(expected);
  scrollUp(expected);
  expectRows(run.rows, expected);
  EXPECT_EQ(run.cursor, (CursorPosition{25, 1}));
}

// The first two lines of the report of a general failure with code 62.
const std::string kRecovering = "*** TARVEN  ***  Execution ERROR, program Recovering if possible ";
const std::string kTypeOfError62 =
    "Type of error > Probable fatal Error , Contact MORVE with this number > 62"
    "Check your log & message number >  for problems > ";

// A failure after "processing begun": the report starts at the cursor the begun row left
// (row 24, column 80), so every line end scrolls rows 1 to 24, and the cursor goes back to
// where the run found it.
TEST_F(ConsoleInTmux, FailureReportFollowsTheBegunRowAndScrolls) {
  TerminalRun run = runInTerminal(Station::headerOnLastLine, {10, 5}, "", dir);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  const std::string& recovering = kRecovering;
  const std::string& type = kTypeOfError62;
  ASSERT_EQ(type.size(), 124u);
  Rows expected = knownScreen();
  for (int scrolls = 0; scrolls < 6; ++scrolls) scrollUp(expected);
  overlay(expected, 19, 1, recovering);
  overlay(expected, 20, 1, type.substr(0, 80));
  overlay(expected, 21, 1, type.substr(80));
  overlay(expected, 22, 1, "> Message # >> Subject ");
  overlay(expected, 23, 1, "Unanswered messages kept in REPLY.HLD");
  // The begun row, scrolled up to row 18, keeps the known row's column 80.
  expectRows(run.rows, expected, 18, "SRV>:Tarven   V2.12B processing begun, Mem = % *|");
  EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
  EXPECT_NE(run.programOutput.find('\a'), std::string::npos) << "the bell";
  expectCursorHiddenForTheRun(run);
}

// "/" alone: "Illegal function call" on a line of its own at the cursor, exit status 255,
// and the cursor shown again, standing where the line end left it.
TEST_F(ConsoleInTmux, UnhandledFailureShowsItsTextAndTheCursor) {
  struct Case {
    CursorPosition start;
    CursorPosition end;
  };
  for (Case c : {Case{{10, 5}, {12, 1}}, Case{{24, 1}, {24, 1}}}) {
    SCOPED_TRACE(c.start.row);
    ScratchDir scratch;
    TerminalRun run = runInTerminal(Station::example, c.start, "/", scratch);
    EXPECT_EQ(run.exitStatus, "255\n");
    EXPECT_TRUE(testing::exists(scratch.file("station/REPLY.IN")));
    Rows expected = knownScreen();
    if (c.start.row == 10) {
      overlay(expected, 11, 1, "Illegal function call");
    } else {
      overlay(expected, 24, 1, "Illegal function call");
      scrollUp(expected);
    }
    expectRows(run.rows, expected);
    EXPECT_EQ(run.cursor, c.end);
    expectCursorHiddenForTheRun(run);
  }
}

// The "processing ended" text as the status row `shown` holds it, cut at `columns`: the free
// memory figure is read from the row itself, the rest of the text is fixed.
std::string endedText(const std::string& shown, int columns) {
  const std::string ended = "SRV>:Tarven   V2.12B processing ended, Mem =";
  if (!shown.starts_with(ended) || shown.size() < ended.size() + 2) return "(no ended text)";
  std::size_t figureEnd = ended.size() + 1;  // after the sign: a space or "-"
  while (figureEnd < shown.size() && shown[figureEnd] >= '0' && shown[figureEnd] <= '9') {
    ++figureEnd;
  }
  std::string figure = shown.substr(ended.size(), figureEnd - ended.size());
  if ((figure[0] != ' ' && figure[0] != '-') || figure.size() < 2) return "(no ended text)";
  std::string text = ended + figure + std::string(27, ' ');
  return text.substr(0, std::min<std::size_t>(80, static_cast<std::size_t>(columns)));
}

// On terminals of other sizes the status row is the row above the last, the text keeps its
// length (the rest of the row stays as it was) and the cursor goes back where it was, also in
// a column beyond 80; a cursor on the status row goes back to the last row.
TEST_F(ConsoleInTmux, OnOtherSizesOnlyTheRowAboveTheLastChanges) {
  struct Case {
    ScreenSize size;
    CursorPosition start;
    CursorPosition end;
  };
  const Case cases[] = {
      {{40, 120}, {31, 7}, {31, 7}},     {{40, 120}, {39, 12}, {40, 12}},
      {{24, 80}, {24, 3}, {24, 3}},      {{24, 80}, {10, 5}, {10, 5}},
      {{50, 132}, {20, 100}, {20, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows) + " from " +
                 ::testing::PrintToString(c.start));
    ScratchDir scratch;
    TerminalRun run = runInTerminal(Station::example, c.start, "", scratch, c.size);
    EXPECT_EQ(run.exitStatus, "0\n");
    EXPECT_FALSE(testing::exists(scratch.file("station/REPLY.IN")));
    const int statusRow = c.size.rows - 1;
    Rows expected = knownScreen(c.size);
    ASSERT_EQ(run.rows.size(), expected.size());
    overlay(expected, statusRow, 1,
            endedText(run.rows[static_cast<std::size_t>(statusRow - 1)], c.size.columns));
    expectRows(run.rows, expected);
    EXPECT_EQ(run.cursor, c.end);
    expectCursorHiddenForTheRun(run);
  }
}

// A general failure after one answered message on a 60x20 terminal: the status rows are cut
// at column 60 and leave a wrap pending, so the report's first line end scrolls once; the
// report's lines wrap at column 60, every row they reach past row 19 scrolls rows 1 to 19, and
// row 20 stays. The cursor goes back to where the run found it.
TEST_F(ConsoleInTmux, FailureTextsWrapAtTheColumnsOfANarrowTerminal) {
  const ScreenSize size{20, 60};
  TerminalRun run = runInTerminal(Station::failureAfterOneMessage, {8, 5}, "", dir, size);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  EXPECT_TRUE(testing::exists(dir.file("station/REPLY.OUT"))) << "the first message answered";
  const std::string& recovering = kRecovering;
  const std::string& type = kTypeOfError62;
  ASSERT_EQ(recovering.size(), 65u);
  ASSERT_EQ(type.size(), 124u);
  Rows expected = knownScreen(size);
  for (int scrolls = 0; scrolls < 8; ++scrolls) scrollUp(expected);
  overlay(expected, 12, 1, recovering.substr(0, 60));
  overlay(expected, 13, 1, recovering.substr(60));
  overlay(expected, 14, 1, type.substr(0, 60));
  overlay(expected, 15, 1, type.substr(60, 60));
  overlay(expected, 16, 1, type.substr(120));
  overlay(expected, 17, 1, "> Message # >> Subject NET CONTROL SCHEDULE FOR JANUARY ");
  overlay(expected, 18, 1, "Unanswered messages kept in REPLY.HLD");
  // The entry's status row, cut at column 60 and scrolled up to row 11.
  expectRows(run.rows, expected, 11, "SRV>:%-%-% %:%:%  KA0AAA@N0ABC.#NCA.CA.USA.NOAM NET ");
  EXPECT_EQ(run.cursor, (CursorPosition{8, 5}));
  expectCursorHiddenForTheRun(run);
}

// Started in the background of its terminal, a run must not stop on the terminal; it cannot
// ask where the cursor is and keeps to the status row all the same.
TEST_F(ConsoleInTmux, ARunInTheBackgroundOfItsTerminalFinishes) {
  TerminalRun run =
      runInTerminal(Station::example, {10, 5}, "", dir, kStandard, Launch::backgroundJob);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  expectRows(run.rows, knownScreen(), 24, kEndedShape);
  expectCursorHiddenForTheRun(run);
}

// The screen model's output, shown on a real terminal, gives the screen the model holds, on
// 80x25 and on a terminal of another size.
TEST_F(ConsoleInTmux, ModelOutputGivesTheModelsScreen) {
  for (ScreenSize size : {kStandard, ScreenSize{20, 60}}) {
    SCOPED_TRACE(size.columns);
    ScratchDir scratch;
    const int last = size.rows;
    const int width = size.columns;
    ScreenModel model(size);
    for (int r = 1; r <= last; ++r) {  // every byte value, each row leaving a wrap pending
      model.moveTo({r, 1});
      for (int c = 0; c < width; ++c) model.put(static_cast<unsigned char>((r * width + c) % 256));
    }
    model.moveTo({last - 1, 1});
    model.writeText(std::string(static_cast<std::size_t>(width), '*') + "wrapped");  // scrolls
    model.moveTo({last, width - 10});
    model.writeText("longer than the rest");  // the last row starts over on the last row
    model.moveTo({last - 2, width - 5});
    model.lineEnd();
    model.lineEnd();  // scrolls
    model.moveTo({10, 5});
    model.writeText("at the cursor");
    model.lineEnd();
    std::string output = model.takeOutput() + kShowCursor;

    TmuxPane pane(scratch, output, "", size);
    ASSERT_TRUE(pane.finish(kShowCursor));
    Rows expected;
    for (int r = 1; r <= last; ++r) {
      std::string row;
      for (char c : model.row(r)) row += cp437Glyph(static_cast<unsigned char>(c));
      expected.push_back(row);
    }
    expectRows(pane.rows(), expected);
    EXPECT_EQ(pane.cursor(), model.cursor());
  }
}

}  // namespace
}  // namespace tarven
