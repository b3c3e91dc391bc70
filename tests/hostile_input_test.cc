// Hostile input files, end to end on the built program: garbage, early end-of-file bytes, lines
// too long, huge files, floods of blank and routing lines, terminal control sequences. Every
// run ends in one of the planned endings with its console text, no control byte from a message
// reaches the console raw (plain or terminal), and the work a run asks of its host (reads,
// writes, other file operations, clock readings) grows linearly with the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fault_file_system.h"
#include "fault_support.h"
#include "run_in_process.h"

namespace tarven::testing {
namespace {

const std::string kBody = "Thanks for your message.\r\n";

// Writes an input file in pieces, so that files of 100 MB never sit in memory whole.
using Generator = std::function<void(std::ofstream&, std::size_t scale)>;

void writeInput(const std::string& path, const Generator& generate, std::size_t scale) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  generate(out, scale);
  if (!out) throw std::runtime_error("cannot write " + path);
}

void put(std::ofstream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

const std::string kPlainMessage = messageText("CALLA", "HOME.AREA", "Plain subject");
const std::string kLastMessage = messageText("CALLZ", "", "Closing subject");

// `scale` bytes of message text whose lines end in LF alone.
void lfOnly(std::ofstream& out, std::size_t scale) {
  const std::string unit = "SP ALL < CALLA\nSubject line\nR:1 @:HOME\nBody\n/EX\n";
  std::string chunk;
  while (chunk.size() < (1 << 20)) chunk += unit;
  for (std::size_t written = 0; written < scale; written += chunk.size()) {
    put(out, std::string_view(chunk).substr(0, std::min(chunk.size(), scale - written)));
  }
}

void blankLines(std::ofstream& out, std::size_t scale) {
  std::string blank;
  for (int i = 0; i < 65536; ++i) blank += "\r\n";
  for (std::size_t done = 0; done < scale; done += 65536) {
    put(out, std::string_view(blank).substr(0, 2 * std::min<std::size_t>(65536, scale - done)));
  }
}

void blankLinesInMessage(std::ofstream& out, std::size_t scale) {
  put(out, "SP ALL @ BOARD < CALLA\r\nBlank flood\r\n");
  blankLines(out, scale);
  put(out, "R:1 @:HOME.AREA\r\nBody\r\n/EX\r\n");
  put(out, kLastMessage);
}

void routingLines(std::ofstream& out, std::size_t scale) {
  put(out, "SP ALL @ BOARD < CALLA\r\nRouting flood\r\n");
  std::string chunk;
  for (std::size_t i = 0; i < scale; ++i) {
    chunk += "R:240101/1200 @:HOST" + std::to_string(i) + ".AREA\r\n";
    if (chunk.size() > 65536) {
      put(out, chunk);
      chunk.clear();
    }
  }
  put(out, chunk);
  put(out, "Body\r\n/EX\r\n");
  put(out, kLastMessage);
}

void manyMessages(std::ofstream& out, std::size_t scale) {
  for (std::size_t i = 0; i < scale; ++i) {
    put(out, messageText("CALL" + std::to_string(i), "HOME.AREA", "Subject " + std::to_string(i)));
  }
}

void garbage(std::ofstream& out, std::size_t scale) {
  std::mt19937 random(1234567);
  std::string bytes;
  while (bytes.size() < scale) {
    auto byte = static_cast<char>(random() & 0xFF);
    if (byte != 0x1A) bytes += byte;  // an end-of-file byte would end the input at once
  }
  put(out, bytes);
}

// 64 KB of the pieces message lines are made of, in random order: headers, "<", "@", routing
// marks, end lines, line ends of every kind, NUL and stray bytes. `scale` is the seed.
void tokenSoup(std::ofstream& out, std::size_t scale) {
  static const std::vector<std::string> pieces = {
      "SP ",  "ALL",       " < ",     "<",       "CALL", " ",    "  ",
      "@",    "@:",        ":",       "R:",      "r:",   "/EX",  "/ex",
      "\r\n", "\r\n",      "\r\n",    "\r",      "\n",   "\n\r", std::string(1, '\0'),
      "\t",   "HOME.AREA", "Subject", "\x1b[2J", "\xff", "\x9b"};
  std::mt19937 random(static_cast<std::mt19937::result_type>(scale));
  std::string bytes;
  while (bytes.size() < 65536) bytes += pieces[random() % pieces.size()];
  put(out, bytes);
}

// Sequences that would clear the screen, move the cursor, retitle the window, ring the bell,
// show the cursor, and an 8-bit CSI.
const std::string kControlSubject =
    "\x1b[2J\x1b[1;1H\x1b]2;TITLE\x07\x08\x0c\x1b[?25h SUBJECT \x9b"
    "2J\x7f END";
const std::string kControlMessage =
    "SP ALL @ BOARD < \x1b[2J\x1b]0;X\x07"
    "CALL\r\n" +
    kControlSubject +
    "\r\nR:1 @:\x1b[5mHOME\x1b[0m\r\nBody\r\n"
    "/EX\r\n";

// How a run ended, read from its console.
enum class Ending { nothingShown, normal, failureResponse, unhandled };

const std::vector<std::string> kUnhandledTexts = {
    "Illegal function call",   "Out of memory",          "Out of string space",
    "Bad file name or number", "File not found",         "Bad file mode",
    "File already open",       "Device I/O error",       "Disk full",
    "Input past end of file",  "Bad file name",          "Too many files",
    "Device unavailable",      "Permission denied",      "Disk not ready",
    "Disk-media error",        "Path/File access error", "Path not found"};

Ending endingOf(const std::string& output) {
  std::vector<std::string> lines = outputLines(output);
  if (lines.empty()) return Ending::nothingShown;
  if (std::find(kUnhandledTexts.begin(), kUnhandledTexts.end(), lines.back()) !=
      kUnhandledTexts.end()) {
    return Ending::unhandled;
  }
  for (const std::string& line : lines) {
    if (line == "*** TARVEN  ***  Execution ERROR, program Recovering if possible " ||
        line == "*** TARVEN   ***  Execution ERROR, program aborting ") {
      return Ending::failureResponse;
    }
  }
  if (lines.back().rfind("SRV>:Tarven   V2.12B processing ended, Mem =", 0) == 0) {
    return Ending::normal;
  }
  return Ending::nothingShown;
}

const char* endingName(Ending ending) {
  switch (ending) {
    case Ending::nothingShown: return "no recognised ending";
    case Ending::normal: return "normal end";
    case Ending::failureResponse: return "failure response";
    case Ending::unhandled: return "unhandled failure";
  }
  return "?";
}

// The first code point of a UTF-8 console text that is a control character (other than the
// line feed) or that is not valid UTF-8; an empty text when there is none.
std::string firstControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size())
      return "invalid UTF-8 at byte " + std::to_string(i);
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "invalid UTF-8 at byte " + std::to_string(i);
      point = (point << 6) | (next & 0x3F);
    }
    if ((point < 0x20 && point != '\n') || (point >= 0x7F && point <= 0x9F)) {
      return "control character " + std::to_string(point) + " at byte " + std::to_string(i);
    }
    i += length;
  }
  return "";
}

// The length of the terminal control sequence the program itself writes that begins at `at` in
// `text` (a cursor move "ESC[row;columnH", the cursor hidden or shown, the scrolling region set or
// reset, the cursor query), or 0 when none begins there.
std::size_t ownSequenceAt(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  if (!rest.starts_with("\x1b[")) return 0;
  for (std::string_view fixed : {"\x1b[?25l", "\x1b[?25h", "\x1b[1;24r", "\x1b[r", "\x1b[6n"}) {
    if (rest.starts_with(fixed)) return fixed.size();
  }
  auto digitsFrom = [&](std::size_t from) {
    std::size_t end = from;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    return end;
  };
  std::size_t row = digitsFrom(2);
  if (row == 2 || row == rest.size() || rest[row] != ';') return 0;
  std::size_t column = digitsFrom(row + 1);
  if (column == row + 1 || column == rest.size() || rest[column] != 'H') return 0;
  return column + 1;
}

struct HostileCase {
  std::string name;
  Generator generate;
  std::size_t scale = 0;
  std::optional<Ending> ending{};      // none: any planned ending will do
  std::vector<std::string> console{};  // whole lines that must be shown, in this order
  int replies = -1;                    // complete replies expected; -1: not fixed
  bool strictReplies = true;           // replies can be read line by line (no CR or LF inside)
};

// A generator of a fixed input text.
Generator fixed(std::string bytes) {
  return [bytes = std::move(bytes)](std::ofstream& out, std::size_t) { put(out, bytes); };
}

std::vector<std::string> recovering(const std::string& failureText, const std::string& subject) {
  return {"*** TARVEN  ***  Execution ERROR, program Recovering if possible ",
          "Type of error > " + failureText + "Check your log & message number >  for problems > ",
          "> Message # >> Subject " + subject};
}

bool showsInOrder(const std::string& output, const std::vector<std::string>& wanted) {
  std::size_t next = 0;
  for (const std::string& line : outputLines(output)) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string glyphs(std::string_view bytes);  // the console form of message bytes, below

std::vector<HostileCase> hostileCases() {
  const std::string stringSpace = "System out of STRING SPACE";
  const std::string code62 = "Probable fatal Error , Contact MORVE with this number > 62";
  std::vector<HostileCase> cases = {
      {.name = "binary garbage, 1 MB",
       .generate = garbage,
       .scale = 1 << 20,
       .strictReplies = false},
      {.name = "0x1A first",
       .generate = fixed("\x1A" + kPlainMessage),
       .ending = Ending::normal,
       .replies = 0},
      {.name = "header on the last line",
       .generate = fixed(kPlainMessage + "SP ALL < CALLZ\r\n"),
       .ending = Ending::failureResponse,
       .console = recovering(code62, "PLAIN SUBJECT"),
       .replies = 1},
      {.name = "header on the last line, no line end",
       .generate = fixed(kPlainMessage + "SP ALL < CALLZ"),
       .ending = Ending::failureResponse,
       .console = recovering(code62, "PLAIN SUBJECT"),
       .replies = 1},
      {.name = "a 40 KB line",
       .generate = fixed(kPlainMessage + std::string(40 * 1024, 'x') + "\r\n" + kLastMessage),
       .ending = Ending::failureResponse,
       .console = recovering(stringSpace, "PLAIN SUBJECT"),
       .replies = 1},
      {.name = "1 MB with LF line ends only, cut in a subject",
       .generate = lfOnly,
       .scale = 1u << 20,
       .ending = Ending::failureResponse,
       .console = recovering(code62, "S"),
       .replies = (1 << 20) / 48},  // whole messages of 48 bytes
      {.name = "a million blank lines",
       .generate = blankLines,
       .scale = 1000000,
       .ending = Ending::normal,
       .replies = 0},
      {.name = "a million blank lines after a subject",
       .generate = blankLinesInMessage,
       .scale = 1000000,
       .ending = Ending::normal,
       .replies = 2},
      {.name = "a hundred thousand routing lines",
       .generate = routingLines,
       .scale = 100000,
       .ending = Ending::normal,
       .replies = 2},
      {.name = "control sequences in subject and sender",
       .generate = fixed(kControlMessage),
       .ending = Ending::normal,
       .replies = 1},
      {.name = "control sequences in the subject of a failing message",
       .generate = fixed("SP ALL < CALLA\r\n" + kControlSubject + "\r\nR:1 @ \r\nBody\r\n/EX\r\n"),
       .ending = Ending::failureResponse,
       .console = recovering("Probable fatal Error , Contact MORVE with this number > 5",
                             glyphs(upper(kControlSubject))),
       .replies = 0},
  };
  for (std::size_t seed = 1; seed <= 12; ++seed) {
    cases.push_back({.name = "token soup, seed " + std::to_string(seed),
                     .generate = tokenSoup,
                     .scale = seed,
                     .strictReplies = false});
  }
  return cases;
}

std::string glyphs(std::string_view bytes) {
  // Code page 437 glyphs of the bytes that the cases above put into subjects.
  std::string shown;
  for (char c : bytes) {
    switch (static_cast<unsigned char>(c)) {
      case 0x1b: shown += "\xe2\x86\x90"; break;
      case 0x07: shown += "\xe2\x80\xa2"; break;
      case 0x08: shown += "\xe2\x97\x98"; break;
      case 0x0c: shown += "\xe2\x99\x80"; break;
      case 0x9b: shown += "\xc2\xa2"; break;
      case 0x7f: shown += "\xe2\x8c\x82"; break;
      default: shown += c;
    }
  }
  return shown;
}

void prepareStation(const std::string& dir) {
  std::filesystem::create_directories(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  writeFile(dir + "/REPLY.TXT", kBody);
}

TEST(HostileInput, EveryHostileInputEndsPlannedAndShowsNoControlBytes) {
  ScratchDir scratch;
  int tried = 0;
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch.file("case" + std::to_string(tried++));
    prepareStation(dir);
    writeInput(dir + "/REPLY.IN", c.generate, c.scale);
    auto inputSize = std::filesystem::file_size(dir + "/REPLY.IN");

    ChildOutcome outcome = runChild(dir);
    Ending ending = endingOf(outcome.output);
    std::vector<std::string> shown = outputLines(outcome.output);
    std::string told = shown.empty() ? "" : shown.back();
    for (const std::string& line : shown) {
      if (line.rfind("Type of error > ", 0) == 0) told = line;
    }
    std::string replies = readFileOr(dir + "/REPLY.OUT");
    std::size_t replyCount = 0;
    const std::string close = "\r\n\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
    for (std::size_t at = replies.find(close); at != std::string::npos;
         at = replies.find(close, at + 1)) {
      ++replyCount;
    }
    std::cout << "[hostile] " << c.name << " (" << inputSize << " bytes): exit "
              << outcome.exitStatus << ", " << endingName(ending) << ", " << replyCount
              << " replies, " << outcome.seconds * 1000 << " ms; " << told << "\n";

    // A planned ending, told on the console, with the input handled to match.
    if (c.ending) {
      EXPECT_EQ(ending, *c.ending) << outcome.output;
    } else {
      EXPECT_NE(ending, Ending::nothingShown) << outcome.output;
    }
    EXPECT_EQ(outcome.exitStatus, ending == Ending::unhandled ? 255 : 0) << outcome.output;
    EXPECT_TRUE(showsInOrder(outcome.output, c.console)) << outcome.output;
    bool inputThere = exists(dir + "/REPLY.IN");
    EXPECT_EQ(inputThere, outcome.exitStatus == 255);
    if (inputThere) {
      EXPECT_EQ(std::filesystem::file_size(dir + "/REPLY.IN"), inputSize);
    }

    // Nothing from the messages reaches the console as a control byte.
    EXPECT_EQ(firstControl(outcome.output), "");
    EXPECT_EQ(firstControlByte(outcome.output), -1);

    if (c.strictReplies) {
      ReplyFileReading reading = readReplies(replies);
      EXPECT_EQ(reading.problem, "");
      if (c.replies >= 0) {
        EXPECT_EQ(static_cast<int>(reading.replies.size()), c.replies);
      }
    } else if (c.replies == 0) {
      EXPECT_EQ(replies, "");
    } else if (!replies.empty()) {
      // Subjects and senders may hold CR and LF bytes here: only the ends are certain.
      EXPECT_EQ(replies.substr(0, 3), "SP ");
      EXPECT_TRUE(replies.size() >= close.size() &&
                  replies.compare(replies.size() - close.size(), close.size(), close) == 0);
      if (c.replies > 0) {
        EXPECT_EQ(static_cast<int>(replyCount), c.replies);
      }
    }
    std::filesystem::remove_all(dir);
  }
  ::testing::Test::RecordProperty("hostileInputsTried", tried);
}

// The reply to a message whose routing lines flood in: the home board is the last one.
TEST(HostileInput, RoutingFloodStillNamesTheLastHomeBoard) {
  ScratchDir scratch;
  prepareStation(scratch.path());
  writeInput(scratch.file("REPLY.IN"), routingLines, 100000);
  ChildOutcome outcome = runChild(scratch.path());
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.output;
  ReplyFileReading reading = readReplies(readFile(scratch.file("REPLY.OUT")));
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.replies.size(), 2u);
  EXPECT_EQ(crlfLines(reading.replies[0])[0], "SP CALLA@HOST99999.AREA < MYSTN");
  EXPECT_EQ(reading.subjects[1], "CLOSING SUBJECT");
}

// On a terminal the program writes its own cursor and scroll sequences; nothing else that
// controls the terminal may come out, whatever the messages hold.
TEST(HostileInput, ControlBytesFromMessagesNeverReachATerminalRaw) {
  ScratchDir scratch;
  prepareStation(scratch.path());
  writeFile(scratch.file("REPLY.IN"), kControlMessage + kPlainMessage);
  ChildOptions options;
  options.terminal = true;
  ChildOutcome outcome = runChild(scratch.path(), options);
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.output;
  // What is left of the output without the program's own control sequences, and the last
  // cursor move among them.
  std::string own;
  std::string lastMove;
  for (std::size_t at = 0; at < outcome.output.size();) {
    std::size_t length = ownSequenceAt(outcome.output, at);
    if (length == 0) {
      own += outcome.output[at++];
      continue;
    }
    std::string sequence = outcome.output.substr(at, length);
    if (sequence.back() == 'H') lastMove = sequence;
    at += length;
  }
  std::string escaped;
  for (char c : own) {
    if (c == '\x1b')
      escaped += "<ESC>";
    else
      escaped += c;
  }
  EXPECT_EQ(firstControl(own), "") << escaped;
  // The subject was shown, as glyphs: the echo row holds the left arrow that stands for ESC.
  EXPECT_NE(own.find(glyphs("\x1b[2J")), std::string::npos) << escaped;
  // The cursor ends where the terminal said it was at the start (the report was row 12,
  // column 5), and is shown again.
  EXPECT_EQ(lastMove, "\x1b[12;5H");
  EXPECT_EQ(outcome.output.substr(outcome.output.rfind("\x1b[")), "\x1b[?25h");
  ReplyFileReading reading = readReplies(readFile(scratch.file("REPLY.OUT")));
  EXPECT_EQ(reading.replies.size(), 2u);
}

// What a run asks of its host, counted in this process on a file system and a clock that count:
// each figure by its name.
using HostWork = std::vector<std::pair<std::string, std::int64_t>>;

HostWork hostWorkOf(const std::string& dir, int& status) {
  auto files = std::make_shared<FaultFileSystem>();
  auto readings = std::make_shared<std::int64_t>(0);
  HostServices host;
  host.files = files;
  host.now = [readings] {
    ++*readings;
    return ClockReading{2024, 3, 7, 13, 5, 7, 0};
  };
  host.freeMemory = [] { return 500000LL; };
  status = runInProcess(dir, "", host).status;
  const FileTally input = files->tally("REPLY.IN");
  const FileTally all = files->tally("");
  std::int64_t otherOperations = 0;
  for (FileOperation kind : {FileOperation::open, FileOperation::truncate, FileOperation::size,
                             FileOperation::sync, FileOperation::identity, FileOperation::find,
                             FileOperation::remove, FileOperation::syncPath}) {
    otherOperations += files->count(kind);
  }
  return {{"reads of the input", input.reads},
          {"bytes read from the input", input.bytesRead},
          {"reads", files->count(FileOperation::read)},
          {"bytes read", all.bytesRead},
          {"writes", files->count(FileOperation::write)},
          {"bytes written", all.bytesWritten},
          {"other file operations", otherOperations},
          {"clock readings", *readings}};
}

// The host work of a run against its input's size: each input at two sizes a factor of ten
// apart. Work that grows linearly with the input (a fixed part, and a part for each byte, line
// or message) is about ten times as much for ten times the input (a little more where the
// larger input's numbers have more digits); a run that reads again what it has read, or
// rewrites what it has written, for each line or message needs up to a hundred times as much.
// The figures are counts, the same on every run, so the bound between the two holds or fails
// whatever else the machine is doing. And the input is read once: the bytes read beyond its
// size (the first buffer, read again at the end) do not grow with it.
TEST(HostileInput, WorkGrowsLinearlyWithTheInput) {
  struct Pair {
    std::string name;
    Generator generate;
    std::size_t small, large;
  };
  const std::vector<Pair> pairs = {
      {"LF-only text", lfOnly, 1u << 20, 10u << 20},
      {"blank lines", blankLines, 100000, 1000000},
      {"blank lines after a subject", blankLinesInMessage, 100000, 1000000},
      {"routing lines", routingLines, 10000, 100000},
      {"messages", manyMessages, 2000, 20000},
  };
  constexpr std::int64_t kMostForTenTimes = 12;
  ScratchDir scratch;
  int tried = 0;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    HostWork work[2];
    std::int64_t readAgain[2] = {0, 0};
    for (int size = 0; size < 2; ++size) {
      const std::string dir = scratch.file("station" + std::to_string(tried++));
      prepareStation(dir);
      writeInput(dir + "/REPLY.IN", pair.generate, size == 0 ? pair.small : pair.large);
      auto inputSize = static_cast<std::int64_t>(std::filesystem::file_size(dir + "/REPLY.IN"));
      int status = -1;
      work[size] = hostWorkOf(dir, status);
      ASSERT_EQ(status, 0);
      readAgain[size] = work[size][1].second - inputSize;  // bytes read from the input
      std::filesystem::remove_all(dir);
    }
    std::cout << "[linear] " << pair.name << ": " << pair.small << " -> " << pair.large;
    for (std::size_t i = 0; i < work[0].size(); ++i) {
      const auto& [what, small] = work[0][i];
      const std::int64_t large = work[1][i].second;
      std::cout << "; " << what << " " << small << " -> " << large;
      EXPECT_LE(large, kMostForTenTimes * small) << what << ": " << small << " -> " << large;
    }
    std::cout << "\n";
    EXPECT_LE(readAgain[1], readAgain[0]) << "bytes of the input read more than once";
  }
}

}  // namespace
}  // namespace tarven::testing
