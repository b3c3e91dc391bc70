// The console on a real terminal: the built program run inside tmux (80x25) over a screen
// full of known rows, then the screen, the cursor and the bytes the terminal received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "console/screen_model.h"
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

constexpr int kRows = 25;
constexpr int kColumns = 80;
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

// Row r (1-based) of the screen the runs start on: 80 known characters, '|' in column 80.
std::string knownRow(int r) {
  std::string row = "row" + std::string(r < 10 ? "0" : "") + std::to_string(r) + ":";
  while (row.size() < kColumns - 1) {
    row += static_cast<char>('a' + (static_cast<std::size_t>(r) + row.size()) % 26);
  }
  return row + "|";
}

Rows knownScreen() {
  Rows rows;
  for (int r = 1; r <= kRows; ++r) rows.push_back(knownRow(r));
  return rows;
}

std::string blankRow() { return std::string(kColumns, ' '); }

// Writes `text` into `rows` at row r, column c (1-based), as the terminal shows it.
void overlay(Rows& rows, int r, int c, const std::string& text) {
  rows[static_cast<std::size_t>(r - 1)].replace(static_cast<std::size_t>(c - 1), text.size(), text);
}

// Rows 1 to 24 up by one; row 25 stays.
void scrollUp(Rows& rows) {
  rows.erase(rows.begin());
  rows.insert(rows.begin() + 23, blankRow());
}

// Number of characters (code points) of a UTF-8 text.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

// A private tmux server with one 80x25 pane running `sh` on a script. The script waits for
// the test to start capturing the pane's output, then shows `screen.vt`, does its part and
// touches "done".
class TmuxPane {
 public:
  TmuxPane(const ScratchDir& dir, const std::string& screenBytes, const std::string& work)
      : dir_(dir),
        socket_("tarven-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    testing::writeFile(dir_.file("screen.vt"), screenBytes);
    testing::writeFile(dir_.file("run.sh"), "cd '" + dir_.path() +
                                                "' || exit 1\n"
                                                "while [ ! -e go ]; do sleep 0.02; done\n"
                                                "cat screen.vt\n" +
                                                work +
                                                "touch done\n"
                                                "exec sleep 600\n");
    tmux("new-session -d -x 80 -y 25 'env -i PATH=/usr/bin:/bin TERM=xterm-256color sh " +
         dir_.file("run.sh") + "'");
    tmux("pipe-pane -O 'cat > " + dir_.file("terminal.raw") + "'");
    testing::writeFile(dir_.file("go"), "");
  }

  ~TmuxPane() { tmux("kill-server"); }

  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Waits for the script's end and for the terminal to have taken in the last of its output
  // (`lastBytes`).
  bool finish(const std::string& lastBytes) {
    if (!waitUntil([&] { return testing::exists(dir_.file("done")); }, 20s)) return false;
    return waitUntil([&] { return raw().ends_with(lastBytes); }, 3s);
  }

  std::string raw() const { return readIfThere(dir_.file("terminal.raw")); }

  // The pane's rows as it shows them, padded to 80 characters.
  Rows rows() const {
    Rows rows;
    std::stringstream lines(tmux("capture-pane -p -N"));
    std::string line;
    while (std::getline(lines, line)) {
      std::size_t shown = characters(line);
      rows.push_back(line + std::string(shown < kColumns ? kColumns - shown : 0, ' '));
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
  std::string socket_;
  static inline int count_ = 0;
};

// The bytes that put the known screen up and the cursor at `start`.
std::string knownScreenBytes(CursorPosition start) {
  std::string bytes = "\x1b[2J";
  for (int r = 1; r <= kRows; ++r) bytes += "\x1b[" + std::to_string(r) + ";1H" + knownRow(r);
  return bytes + "\x1b[" + std::to_string(start.row) + ";" + std::to_string(start.column) + "H";
}

struct TerminalRun {
  Rows rows;
  CursorPosition cursor;
  bool cursorVisible = false;
  std::string programOutput;  // what the terminal received from the program
  std::string exitStatus;
};

enum class Station { example, withoutParameterFile, headerOnLastLine };

// Runs the built program in a station directory inside tmux, started with the cursor at
// `start`. `background` runs it as a background job of the terminal (job control on, the
// shell's job notices out of the way).
TerminalRun runInTerminal(Station station, CursorPosition start, const std::string& args,
                          const ScratchDir& dir, bool background = false) {
  std::filesystem::path examples =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples/station";
  std::filesystem::path stationDir = dir.file("station");
  std::filesystem::create_directory(stationDir);
  for (const char* name : {"PARMS.QV", "REPLY.TXT", "REPLY.IN"}) {
    std::filesystem::copy_file(examples / name, stationDir / name);
  }
  if (station == Station::withoutParameterFile) std::filesystem::remove(stationDir / "PARMS.QV");
  if (station == Station::headerOnLastLine) {
    testing::writeFile(stationDir / "REPLY.IN", "SP N0XYZ < KA0AAA\r\n");
  }

  std::string run = "'" + testing::programPath() + "' " + args;
  std::string work =
      "cd station\n" +
      (background ? "exec 2>/dev/null\nset -m\n" + run + " &\nwait $!\n" : run + "\n") +
      "echo $? > ../status\ncd ..\n";
  std::string screen = knownScreenBytes(start);
  TmuxPane pane(dir, screen, work);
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

// Checks the rows against `expected`, except row `statusRow` (0: none), which must match
// `statusPattern` and be 80 characters long.
void expectRows(const Rows& rows, const Rows& expected, int statusRow = 0,
                const std::string& statusPattern = "") {
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int row = static_cast<int>(i) + 1;
    if (row == statusRow) {
      EXPECT_EQ(rows[i].size(), 80u) << "row " << row;
      EXPECT_TRUE(std::regex_match(rows[i], std::regex(statusPattern)))
          << "row " << row << ": '" << rows[i] << "'";
      continue;
    }
    EXPECT_EQ(rows[i], expected[i]) << "row " << row;
  }
}

// A figure too short to fill the cut leaves the known row's last characters.
const std::string kEndedPattern =
    "SRV>:Tarven   V2\\.12B processing ended, Mem = [0-9]+ +([a-z]*\\|)?";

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
  expectRows(run.rows, knownScreen(), 24, kEndedPattern);
  EXPECT_EQ(run.cursor, (CursorPosition{10, 5}));
  expectCursorHiddenForTheRun(run);
}

TEST_F(ConsoleInTmux, ARunStartedOnRow24Or25EndsOnRow25) {
  for (CursorPosition start : {CursorPosition{24, 7}, CursorPosition{25, 3}}) {
    SCOPED_TRACE(start.row);
    ScratchDir scratch;
    TerminalRun run = runInTerminal(Station::example, start, "", scratch);
    EXPECT_EQ(run.exitStatus, "0\n");
    expectRows(run.rows, knownScreen(), 24, kEndedPattern);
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

// A failure after "processing begun": the report starts at the cursor the begun row left
// (row 24, column 80), so every line end scrolls rows 1 to 24, and the cursor goes back to
// where the run found it.
TEST_F(ConsoleInTmux, FailureReportFollowsTheBegunRowAndScrolls) {
  TerminalRun run = runInTerminal(Station::headerOnLastLine, {10, 5}, "", dir);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  const std::string recovering =
      "*** TARVEN  ***  Execution ERROR, program Recovering if possible ";
  const std::string type =
      "Type of error > Probable fatal Error , Contact MORVE with this number > 62"
      "Check your log & message number >  for problems > ";
  ASSERT_EQ(type.size(), 124u);
  Rows expected = knownScreen();
  for (int scrolls = 0; scrolls < 5; ++scrolls) scrollUp(expected);
  overlay(expected, 20, 1, recovering);
  overlay(expected, 21, 1, type.substr(0, 80));
  overlay(expected, 22, 1, type.substr(80));
  overlay(expected, 23, 1, "> Message # >> Subject ");
  // The begun row, scrolled up to row 19, keeps the known row's column 80.
  expectRows(run.rows, expected, 19,
             "SRV>:Tarven   V2\\.12B processing begun, Mem = [0-9]+ +[a-z]*\\|");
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

// Started in the background of its terminal, a run must not stop on the terminal; it cannot
// ask where the cursor is and keeps to the status row all the same.
TEST_F(ConsoleInTmux, ARunInTheBackgroundOfItsTerminalFinishes) {
  TerminalRun run = runInTerminal(Station::example, {10, 5}, "", dir, true);
  EXPECT_EQ(run.exitStatus, "0\n");
  EXPECT_FALSE(testing::exists(dir.file("station/REPLY.IN")));
  expectRows(run.rows, knownScreen(), 24, kEndedPattern);
  expectCursorHiddenForTheRun(run);
}

// The screen model's output, shown on a real terminal, gives the screen the model holds.
TEST_F(ConsoleInTmux, ModelOutputGivesTheModelsScreen) {
  ScreenModel model;
  for (int r = 1; r <= kRows; ++r) {  // every byte value, each row leaving a wrap pending
    model.moveTo({r, 1});
    for (int c = 0; c < kColumns; ++c)
      model.put(static_cast<unsigned char>((r * kColumns + c) % 256));
  }
  model.moveTo({24, 1});
  model.writeText(std::string(80, '*') + "wrapped");  // wrap on row 24: scrolls
  model.moveTo({25, 70});
  model.writeText("longer than the rest");  // row 25 starts over on row 25
  model.moveTo({23, 75});
  model.lineEnd();
  model.lineEnd();  // scrolls
  model.moveTo({10, 5});
  model.writeText("at the cursor");
  model.lineEnd();
  std::string output = model.takeOutput() + kShowCursor;

  TmuxPane pane(dir, output, "");
  ASSERT_TRUE(pane.finish(kShowCursor));
  Rows expected;
  for (int r = 1; r <= kRows; ++r) {
    std::string row;
    for (char c : model.row(r)) row += cp437Glyph(static_cast<unsigned char>(c));
    expected.push_back(row);
  }
  expectRows(pane.rows(), expected);
  EXPECT_EQ(pane.cursor(), model.cursor());
}

}  // namespace
}  // namespace tarven
