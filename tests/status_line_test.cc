// The status row and console texts: on a pseudo-terminal (the test answers the cursor query as
// a terminal would) and on a pipe (plain lines).
#include "console/status_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "host/console_device.h"
#include "test_support.h"

namespace tarven {

// How a position reads in a failed check: (row,column).
void PrintTo(const CursorPosition& at, std::ostream* out) {
  *out << "(" << at.row << "," << at.column << ")";
}

void PrintTo(const ScreenSize& size, std::ostream* out) {
  *out << size.columns << "x" << size.rows;
}

namespace {

using namespace std::chrono_literals;

// The terminal side of a pseudo-terminal: collects what the console writes and answers the
// cursor query "ESC [ 6 n" with `answer` (no answer when it is empty).
class PtyTerminal {
 public:
  explicit PtyTerminal(std::string answer) : answer_(std::move(answer)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    reader_ = std::thread([this] { serve(); });
  }

  ~PtyTerminal() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    reader_.join();
    close(slave_);
    close(master_);
  }

  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  int consoleFd() const { return slave_; }

  // Gives the terminal a size (0 rows and columns: a terminal that does not know its size).
  void resize(ScreenSize size) {
    winsize window{};
    window.ws_row = static_cast<unsigned short>(size.rows);
    window.ws_col = static_cast<unsigned short>(size.columns);
    if (ioctl(master_, TIOCSWINSZ, &window) != 0) ADD_FAILURE() << "cannot set the size";
  }

  // Bytes the terminal sends to the program, as keys typed or a report would be.
  void type(std::string_view bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "cannot write to the terminal side";
    }
  }

  // Everything the console wrote since the last call.
  std::string takeOutput() {
    static constexpr std::string_view kMark = "<<written so far>>";
    if (write(slave_, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) {
      ADD_FAILURE() << "cannot write to the pseudo-terminal";
      return {};
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 5s, [&] { return received_.find(kMark) != std::string::npos; })) {
      ADD_FAILURE() << "the console's output did not arrive";
      return {};
    }
    std::size_t mark = received_.find(kMark);
    std::string out = received_.substr(0, mark);
    received_.erase(0, mark + kMark.size());
    scanned_ = 0;
    return out;
  }

 private:
  void serve() {
    char chunk[4096];
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      received_.append(chunk, static_cast<std::size_t>(n));
      std::size_t query;
      while ((query = received_.find("\x1b[6n", scanned_)) != std::string::npos) {
        scanned_ = query + 4;
        if (!answer_.empty() && write(master_, answer_.data(), answer_.size()) !=
                                    static_cast<ssize_t>(answer_.size())) {
          ADD_FAILURE() << "cannot answer the cursor query";
        }
      }
      changed_.notify_all();
    }
  }

  std::string answer_;
  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::size_t scanned_ = 0;
  bool stop_ = false;
};

std::string cursorReport(CursorPosition at) {
  return "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "R";
}

// Bytes below 0x20 other than ESC; a terminal would act on them rather than show them.
std::string rawControlBytes(const std::string& out) {
  std::string found;
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\x1b') found += std::to_string(int{c}) + " ";
  }
  return found;
}

TEST(StatusLineOnTerminal, SavedCursorCountsRows24And25AsRow25) {
  struct Case {
    std::string answer;
    CursorPosition terminalCursor;
    CursorPosition saved;
  };
  const Case cases[] = {
      {cursorReport({10, 5}), {10, 5}, {10, 5}},
      {cursorReport({24, 7}), {24, 7}, {25, 7}},
      {cursorReport({25, 3}), {25, 3}, {25, 3}},
      {cursorReport({23, 80}), {23, 80}, {23, 80}},
      {"x" + cursorReport({12, 34}), {12, 34}, {12, 34}},  // a key typed ahead of the answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terminalCursor));
    PtyTerminal terminal(c.answer);
    ConsoleDevice device(terminal.consoleFd());
    StatusLine console(device);
    EXPECT_EQ(console.saveCursor(), c.saved);
    // Texts are written at the cursor as it is, so the screen's cursor stays on row 24 there.
    EXPECT_EQ(console.screen().cursor(), c.terminalCursor);
    std::string out = terminal.takeOutput();
    EXPECT_NE(out.find("\x1b[6n"), std::string::npos) << "the console's own terminal is asked";
  }
}

// Answers that are not "ESC [ row ; column R" with figures a terminal can have count as no
// answer: the cursor is taken to be on the last row, column 1.
TEST(StatusLineOnTerminal, AMalformedCursorAnswerCountsAsNoAnswer) {
  const std::string answers[] = {
      "\x1b[99999999999;5R",  // row beyond any integer
      "\x1b[10;4294967301R",  // column that wraps to 5 in 32 bits
      "\x1b[65536;5R",        // beyond 16 bits
      "\x1b[0;5R",           "\x1b[10;0R", "\x1b[-3;5R",   "\x1b[ 10;5R", "\x1b[+10;5R", "\x1b[;5R",
      "\x1b[10;R",           "\x1b[10R",   "\x1b[10;5;7R", "\x1b[10:5R",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(1));
    PtyTerminal terminal(answer);
    ConsoleDevice device(terminal.consoleFd());
    StatusLine console(device);
    EXPECT_EQ(console.saveCursor(), (CursorPosition{25, 1}));
    EXPECT_EQ(console.screen().cursor(), (CursorPosition{25, 1}));
  }
  PtyTerminal terminal("\x1b[00010;65535R");  // leading zeros, the largest figure
  ConsoleDevice device(terminal.consoleFd());
  StatusLine console(device);
  EXPECT_EQ(console.saveCursor(), (CursorPosition{10, 65535}));
}

// The screen is laid on the terminal's own size, counted from the bottom; 80x25 when the
// terminal does not tell it or tells a size no screen has. The saved cursor is the terminal's
// own, and the restore goes back to it exactly.
TEST(StatusLineOnTerminal, TheScreenIsLaidOnTheTerminalsSize) {
  struct Case {
    ScreenSize terminal;
    std::string answer;
    ScreenSize screen;
    CursorPosition saved;
  };
  const Case cases[] = {
      {{40, 120}, cursorReport({31, 7}), {40, 120}, {31, 7}},
      {{40, 120}, cursorReport({39, 12}), {40, 120}, {40, 12}},
      {{40, 120}, cursorReport({40, 120}), {40, 120}, {40, 120}},
      {{40, 120}, "", {40, 120}, {40, 1}},  // no answer: the last row
      {{24, 80}, cursorReport({23, 5}), {24, 80}, {24, 5}},
      {{24, 80}, cursorReport({24, 3}), {24, 80}, {24, 3}},
      {{50, 132}, cursorReport({20, 100}), {50, 132}, {20, 100}},
      {{2, 10}, cursorReport({1, 4}), {2, 10}, {2, 4}},
      {{0, 0}, cursorReport({31, 100}), {25, 80}, {31, 100}},  // size unknown, cursor beyond
      {{1, 80}, cursorReport({24, 7}), {25, 80}, {25, 7}},     // no room for a status row
      {{40, 0}, cursorReport({24, 7}), {25, 80}, {25, 7}},
      {{3000, 80}, cursorReport({24, 7}), {25, 80}, {25, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.terminal) + " " +
                 c.answer.substr(c.answer.empty() ? 0 : 1));
    PtyTerminal terminal(c.answer);
    terminal.resize(c.terminal);
    ConsoleDevice device(terminal.consoleFd());
    StatusLine console(device);
    EXPECT_EQ((ScreenSize{console.screen().rows(), console.screen().columns()}), c.screen);
    CursorPosition saved = console.saveCursor();
    EXPECT_EQ(saved, c.saved);
    terminal.takeOutput();

    console.showBegun(123456);
    std::string statusMove = "\x1b[" + std::to_string(c.screen.rows - 1) + ";1H";
    EXPECT_TRUE(terminal.takeOutput().starts_with(statusMove)) << "to the row above the last";
    console.restoreCursor(saved);
    EXPECT_EQ(terminal.takeOutput(),
              "\x1b[" + std::to_string(saved.row) + ";" + std::to_string(saved.column) + "H");
  }
}

TEST(StatusLineOnTerminal, CursorIsHiddenFromTheSaveToTheFinish) {
  PtyTerminal terminal(cursorReport({10, 5}));
  ConsoleDevice device(terminal.consoleFd());
  StatusLine console(device);
  CursorPosition saved = console.saveCursor();
  std::string begun = terminal.takeOutput();
  EXPECT_NE(begun.find("\x1b[?25l"), std::string::npos);
  console.showBegun(123456);
  console.consoleLine("text");
  console.restoreCursor(saved);
  std::string during = terminal.takeOutput();
  EXPECT_EQ(during.find("\x1b[?25h"), std::string::npos) << "shown only at the finish";
  console.finish();
  EXPECT_EQ(terminal.takeOutput(), "\x1b[?25h");
}

// The cursor query to a terminal that never answers gives up, and the run goes on with the
// cursor taken to be on the last row. The wait for it is a watchdog, no measure: were the query
// to wait for an answer for ever, the test answers it itself after 20 seconds and fails.
TEST(StatusLineOnTerminal, ATerminalThatDoesNotAnswerDoesNotHoldTheRunUp) {
  PtyTerminal terminal("");
  ConsoleDevice device(terminal.consoleFd());
  StatusLine console(device);
  auto saved = std::async(std::launch::async, [&] { return console.saveCursor(); });
  if (saved.wait_for(20s) != std::future_status::ready) {
    terminal.type("\x1b[3;7R");
    ADD_FAILURE() << "the cursor query waits for an answer that does not come";
  }
  CursorPosition at = saved.get();
  EXPECT_NE(at, (CursorPosition{3, 7}));
  EXPECT_EQ(terminal.takeOutput(), "\x1b[6n\x1b[?25l");
}

// How the built program ended when `signal` came while it asked a terminal that never answers
// where the cursor is, and the terminal's local modes afterwards.
struct SignalledQuery {
  bool queried = false;  // the query reached the terminal before the signal was sent
  int status = 0;        // as waitpid gives it
  tcflag_t localModes = 0;
};

// Runs the program in an empty directory (it would end quietly) with its console on a fresh
// pseudo-terminal in `localModes`; sends `signal` once the query has come out, when the
// terminal is raw.
SignalledQuery signalDuringCursorQuery(int signal, tcflag_t localModes) {
  SignalledQuery result;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (slave < 0 || null < 0) throw std::runtime_error("cannot open the terminal side");
  termios modes{};
  tcgetattr(slave, &modes);
  modes.c_lflag = localModes;
  tcsetattr(slave, TCSANOW, &modes);
  testing::ScratchDir dir;
  std::string program = testing::programPath();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(null, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The watchdog is for a program that never asks; it is no measure.
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (received.find("\x1b[6n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char chunk[256];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
  }
  result.queried = received.find("\x1b[6n") != std::string::npos;
  kill(pid, signal);
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  tcgetattr(slave, &modes);
  result.localModes = modes.c_lflag;
  close(null);
  close(slave);
  close(master);
  return result;
}

// A shutdown or a closed terminal while the run asks where the cursor is: the terminal gets its
// echo and line editing back, and the signal still ends the program.
TEST(StatusLineOnTerminal, ASignalDuringTheCursorQueryLeavesTheTerminalAsItWas) {
  const tcflag_t cooked = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    SignalledQuery query = signalDuringCursorQuery(signal, cooked);
    ASSERT_TRUE(query.queried) << "the program never asked where the cursor is";
    EXPECT_EQ(query.localModes, cooked);
    EXPECT_TRUE(WIFSIGNALED(query.status) && WTERMSIG(query.status) == signal) << query.status;
  }
}

// Row 24 after each status write over a row 24 full of '#': the text is cut to 79 (80 for
// "ended", 5 + 74 for an entry) characters, and a shorter text leaves the rest of the row.
TEST(StatusLineOnTerminal, StatusWritesCoverTheirLengthOfRow24) {
  const std::string longEntry =
      "12-22-2026 18:49:17  KA0AAA@N0ABC.#NCA.CA.USA.NOAM NET CONTROL SCHEDULE FOR JANUARY ** OK "
      "**";
  struct Case {
    const char* name;
    void (*write)(StatusLine&, const std::string&);
    std::string row24;
    int cursorColumn;
    bool wrapPending;
  };
  const std::string begun = "SRV>:Tarven   V2.12B processing begun, Mem =";
  const std::string ended = "SRV>:Tarven   V2.12B processing ended, Mem =";
  const Case cases[] = {
      {"begun, cut at 79", [](StatusLine& s, const std::string&) { s.showBegun(1234567890); },
       begun + " 1234567890" + std::string(24, ' ') + "#", 80, false},
      {"begun, shorter", [](StatusLine& s, const std::string&) { s.showBegun(123456); },
       begun + " 123456" + std::string(25, ' ') + "####", 77, false},
      {"begun, negative", [](StatusLine& s, const std::string&) { s.showBegun(-5); },
       begun + "-5" + std::string(25, ' ') + std::string(9, '#'), 72, false},
      {"ended, exactly 80", [](StatusLine& s, const std::string&) { s.showEnded(12345678); },
       ended + " 12345678" + std::string(27, ' '), 80, true},
      {"ended, cut at 80",
       [](StatusLine& s, const std::string&) { s.showEnded(9223372036854775807); },
       ended + " 9223372036854775807" + std::string(16, ' '), 80, true},
      {"ended, shorter", [](StatusLine& s, const std::string&) { s.showEnded(123456); },
       ended + " 123456" + std::string(27, ' ') + "##", 79, false},
      {"stopped, exactly 80", [](StatusLine& s, const std::string&) { s.showStopped(); },
       "SRV>:Tarven   V2.12B processing stopped, the rest stays for the next run" +
           std::string(8, ' '),
       80, true},
      {"entry, cut at 74",
       [](StatusLine& s, const std::string& e) { s.echoEntry(e + std::string(40, ' ')); },
       "SRV>:" + longEntry.substr(0, 74) + "#", 80, false},
      {"entry, shorter",
       [](StatusLine& s, const std::string&) { s.echoEntry("short entry" + std::string(40, ' ')); },
       "SRV>:short entry" + std::string(40, ' ') + std::string(24, '#'), 57, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.row24.size(), 80u);
    PtyTerminal terminal(cursorReport({24, 1}));
    ConsoleDevice device(terminal.consoleFd());
    StatusLine console(device);
    CursorPosition saved = console.saveCursor();
    console.consoleText(std::string(80, '#'));
    terminal.takeOutput();

    c.write(console, longEntry);
    EXPECT_EQ(console.screen().row(24), c.row24);
    EXPECT_EQ(console.screen().row(23), std::string(80, ' ')) << "nothing scrolled";
    EXPECT_EQ(console.screen().row(25), std::string(80, ' '));
    EXPECT_EQ(console.screen().cursor(), (CursorPosition{24, c.cursorColumn}));
    EXPECT_EQ(console.screen().wrapPending(), c.wrapPending);
    std::string out = terminal.takeOutput();
    EXPECT_EQ(rawControlBytes(out), "");
    EXPECT_EQ(out.find('\n'), std::string::npos);

    // Putting the cursor back cancels a pending wrap: nothing scrolls.
    console.restoreCursor(saved);
    EXPECT_EQ(console.screen().cursor(), (CursorPosition{25, 1}));
    EXPECT_FALSE(console.screen().wrapPending());
    EXPECT_EQ(console.screen().row(24), c.row24);
  }
}

// On a terminal narrower than a status text the text is cut at the last column: it fills
// the row without wrapping. On a wider one it keeps its own length and leaves the rest.
TEST(StatusLineOnTerminal, StatusWritesAreCutAtTheLastColumnOfANarrowTerminal) {
  struct Write {
    void (*write)(StatusLine&);
    std::string text;  // the whole text, before any cut
  };
  const Write begun{
      [](StatusLine& s) { s.showBegun(123456789); },
      "SRV>:Tarven   V2.12B processing begun, Mem = 123456789" + std::string(25, ' ')};
  const Write ended{
      [](StatusLine& s) { s.showEnded(123456789); },
      "SRV>:Tarven   V2.12B processing ended, Mem = 123456789" + std::string(27, ' ')};
  const Write entry{[](StatusLine& s) { s.echoEntry(std::string(74, 'e') + std::string(40, ' ')); },
                    "SRV>:" + std::string(74, 'e')};
  struct Case {
    int columns;
    const Write& status;
    std::size_t shown;
  };
  const Case cases[] = {
      {60, begun, 60}, {60, ended, 60},  {60, entry, 60},  {1, entry, 1},
      {79, ended, 79}, {132, begun, 79}, {132, ended, 80}, {132, entry, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + c.status.text.substr(0, 26));
    PtyTerminal terminal(cursorReport({18, 1}));
    terminal.resize({20, c.columns});
    ConsoleDevice device(terminal.consoleFd());
    StatusLine console(device);
    CursorPosition saved = console.saveCursor();
    const auto width = static_cast<std::size_t>(c.columns);
    const std::string filled(width, '#');
    console.consoleLine(filled);  // row 18, then row 19 (the status row)
    console.consoleText(filled);
    terminal.takeOutput();

    c.status.write(console);
    std::string row19 = c.status.text.substr(0, c.shown) + std::string(width - c.shown, '#');
    EXPECT_EQ(console.screen().row(19), row19);
    EXPECT_EQ(console.screen().row(18), filled) << "nothing scrolled";
    bool full = c.shown == width;
    EXPECT_EQ(console.screen().cursor(),
              (CursorPosition{19, static_cast<int>(full ? c.shown : c.shown + 1)}));
    EXPECT_EQ(console.screen().wrapPending(), full);
    EXPECT_EQ(terminal.takeOutput().find('\n'), std::string::npos);

    console.restoreCursor(saved);  // cancels a pending wrap: still nothing scrolls
    EXPECT_EQ(console.screen().row(19), row19);
    EXPECT_EQ(console.screen().row(18), filled);
  }
}

TEST(StatusLineOnTerminal, MessageBytesNeverReachTheTerminalRaw) {
  PtyTerminal terminal(cursorReport({10, 5}));
  ConsoleDevice device(terminal.consoleFd());
  StatusLine console(device);
  CursorPosition saved = console.saveCursor();
  terminal.takeOutput();
  for (int first = 0; first < 256; first += 74) {
    std::string entry;
    for (int b = first; b < first + 74 && b < 256; ++b) entry += static_cast<char>(b);
    console.echoEntry(entry + std::string(40, ' '));
  }
  console.restoreCursor(saved);
  console.consoleLine(std::string("\x07\x0d\x0a\x1b[2J", 7));
  std::string out = terminal.takeOutput();
  EXPECT_EQ(rawControlBytes(out), "");
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);

  // The bell sounds and moves nothing.
  CursorPosition before = console.screen().cursor();
  console.bell();
  EXPECT_EQ(terminal.takeOutput(), "\a");
  EXPECT_EQ(console.screen().cursor(), before);
}

// A pipe as the console: the write end for the console, everything it wrote once it is closed.
class PipeConsole {
 public:
  PipeConsole() {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
  }
  ~PipeConsole() {
    closeWriteEnd();
    close(fds_[0]);
  }
  PipeConsole(const PipeConsole&) = delete;
  PipeConsole& operator=(const PipeConsole&) = delete;

  int consoleFd() const { return fds_[1]; }

  // Everything written, once the write end is closed.
  std::string written() {
    closeWriteEnd();
    return readToTheEnd();
  }

  // What the pipe holds now, without waiting for more.
  std::string readWaiting() {
    std::string now;
    char chunk[4096];
    pollfd ready{fds_[0], POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      ssize_t n = read(fds_[0], chunk, sizeof chunk);
      if (n <= 0) break;
      now.append(chunk, static_cast<std::size_t>(n));
    }
    return now;
  }

  // Reads until the write end is closed.
  std::string readToTheEnd() {
    std::string all;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[0], chunk, sizeof chunk)) > 0)
      all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  void closeWriteEnd() {
    if (fds_[1] < 0) return;
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(StatusLineOnPipe, EachStatusWriteIsOneLineWithoutControlSequences) {
  PipeConsole pipe;
  ConsoleDevice device(pipe.consoleFd());
  ASSERT_FALSE(device.isTerminal());
  StatusLine console(device);
  CursorPosition saved = console.saveCursor();
  console.showBegun(123456);
  console.consoleText("Type of error > x");
  console.showEnded(-5);
  console.echoEntry(std::string("entry\x01\x07\x1b", 8) + std::string(40, ' '));
  console.bell();
  console.consoleLine("tab\t bell\x07");
  console.consoleLine("");
  console.consoleText("abc");
  console.lineOfItsOwn("Illegal function call");
  console.lineOfItsOwn("on a line of its own");
  console.restoreCursor(saved);
  console.finish();
  EXPECT_EQ(pipe.written(),
            "SRV>:Tarven   V2.12B processing begun, Mem = 123456\n"
            "Type of error > x\n"
            "SRV>:Tarven   V2.12B processing ended, Mem =-5\n"
            "SRV>:entry\u263a\u2022\u2190\n"
            "tab\u25cb bell\u2022\n"
            "\n"
            "abc\n"
            "Illegal function call\n"
            "on a line of its own\n");
}

// A console whose reader is slow and whose descriptor does not block (a parent may leave it
// so): the writes wait for room instead of losing the text.
TEST(StatusLineOnPipe, ASlowConsoleStillGetsEveryLine) {
  PipeConsole pipe;
  ASSERT_EQ(fcntl(pipe.consoleFd(), F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  const std::string chunk(1024, 'f');
  for (;;) {  // fill the pipe to the brim
    ssize_t n = write(pipe.consoleFd(), chunk.data(), chunk.size());
    if (n <= 0) break;
    filler.append(chunk, 0, static_cast<std::size_t>(n));
  }
  ASSERT_FALSE(filler.empty());

  ConsoleDevice device(pipe.consoleFd());
  StatusLine console(device);
  std::string written;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    written = pipe.readToTheEnd();
  });
  console.showBegun(123456);
  console.consoleLine(std::string(70000, 'x'));  // more than the pipe holds
  pipe.closeWriteEnd();
  reader.join();
  EXPECT_EQ(written, filler + "SRV>:Tarven   V2.12B processing begun, Mem = 123456\n" +
                         std::string(70000, 'x') + "\n");
}

// Off a terminal the console is written in blocks: whole writes, at most a block at a time,
// never held back longer than the longest wait, and nothing left behind at the end.
TEST(ConsoleDeviceOnPipe, PlainOutputGoesOutInWholeWritesAndSoon) {
  PipeConsole pipe;
  std::string line(99, 'a');
  line += '\n';
  {
    ConsoleDevice device(pipe.consoleFd());
    std::size_t fit = ConsoleDevice::kBlockSize / line.size();
    for (std::size_t i = 0; i <= fit; ++i) device.write(line);
    EXPECT_EQ(pipe.readWaiting().size(), fit * line.size()) << "a block holds whole writes";

    device.write("late\n");
    std::this_thread::sleep_for(ConsoleDevice::kLongestWait + 50ms);
    device.write("later\n");
    EXPECT_EQ(pipe.readWaiting(), line + "late\n") << "bytes that waited go with the next write";

    device.write(std::string(ConsoleDevice::kBlockSize + 1, 'b'));
    EXPECT_EQ(pipe.readWaiting(), "later\n" + std::string(ConsoleDevice::kBlockSize + 1, 'b'));
    device.write("last\n");
  }
  EXPECT_EQ(pipe.written(), "last\n") << "the device writes out what it holds when it goes";
}

}  // namespace
}  // namespace tarven
