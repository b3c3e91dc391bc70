// The built program on twin stations: each file a run reads (the input, the reply text, the
// parameter file), with LF line ends or a mix of CR LF, LF and CR, against the same station all
// in CR LF. Every output (reply file, log, console) must be the same for both.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tarven {
namespace {

using testing::exists;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

const std::vector<std::string> kParameters = {"; station parameters", "QV_SIGN = MYSTN",
                                              "QV_ADDR = MYSTN", "QV_HIER_ADDR = MYSTN.AREA"};
const std::vector<std::string> kReplyText = {"", "Thanks for your message.", "",
                                             "", "The sysop is away.",       "73"};
// A message from afar, one from the station itself (the loop guard needs the sign), one with
// empty lines in its body and one with no routing, each with the empty line a board puts
// before the end line.
const std::vector<std::string> kInput = {"SP MYSTN @ MYSTN.AREA < CALLA",
                                         "Meeting tonight",
                                         "R:0312/12 @:HOMEBD.AREA",
                                         "R:0312/11 @:FAR.BD",
                                         "",
                                         "Hello all",
                                         "",
                                         "/EX",
                                         "SP ALL < MYSTN",
                                         "From the station itself",
                                         "",
                                         "/EX",
                                         "",
                                         "",
                                         "SP MYSTN < CALLB",
                                         "Blank lines",
                                         "",
                                         "",
                                         "",
                                         "body",
                                         "",
                                         "/EX",
                                         "SP MYSTN < CALLC",
                                         "Last one",
                                         "no routing",
                                         "",
                                         "/EX"};

enum class Form { crLf, lf, mixed };

// The lines with the line ends of `form`. The mixed form takes CR LF, LF and CR in turn, but
// never an LF alone for an empty line after a CR alone: that would read as one CR LF end.
std::string text(const std::vector<std::string>& lines, Form form) {
  const char* const kTurns[] = {"\r\n", "\n", "\r"};
  std::string bytes;
  std::string previous;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string end = form == Form::crLf ? "\r\n" : form == Form::lf ? "\n" : kTurns[i % 3];
    if (end == "\n" && previous == "\r" && lines[i].empty()) end = "\r\n";
    bytes += lines[i] + end;
    previous = end;
  }
  return bytes;
}

struct Station {
  Form parameters = Form::crLf;
  Form replyText = Form::crLf;
  Form input = Form::crLf;
};

// What a run leaves that a reader sees: the reply file, the log and the console, with the
// times and the free memory (which differ from run to run) masked.
struct Outputs {
  int exitStatus = -1;
  std::string replies;
  std::string log;
  std::string console;
};

// Whether `text` has a time stamp, "12-22-2026 18:57:01", at `at`.
bool timeStampAt(const std::string& text, std::size_t at) {
  const std::string_view shape = "00-00-0000 00:00:00";
  if (at + shape.size() > text.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = text[at + i];
    bool fits = shape[i] == '0' ? c >= '0' && c <= '9' : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

std::string masked(const std::string& text) {
  const std::string memory = "Mem = ";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (timeStampAt(text, at)) {
      out += "<time>";
      at += 19;
    } else if (text.compare(at, memory.size(), memory) == 0) {
      out += memory + "<n>";
      at += memory.size();
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    } else {
      out += text[at++];
    }
  }
  return out;
}

Outputs run(const Station& station) {
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), text(kParameters, station.parameters));
  writeFile(dir.file("REPLY.TXT"), text(kReplyText, station.replyText));
  writeFile(dir.file("REPLY.IN"), text(kInput, station.input));
  testing::ProgramResult result = runProgram(dir.path());
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  return {result.exitStatus, readFile(dir.file("REPLY.OUT")),
          masked(readFile(dir.file("TARVEN.LOG"))), masked(result.output)};
}

TEST(LineEndsEndToEnd, EachFileInLfOrMixedFormAnswersAsItsCrLfTwin) {
  const Outputs twin = run({});
  ASSERT_EQ(twin.exitStatus, 0) << twin.console;
  // The twin itself is a full batch: three replies (the station's own message is guarded),
  // each carrying the reply text's lines but its first.
  std::size_t replies = 0;
  for (std::size_t at = 0; (at = twin.replies.find("\r\n/EX\r\n", at)) != std::string::npos; ++at) {
    ++replies;
  }
  EXPECT_EQ(replies, 3u) << twin.replies;
  EXPECT_NE(twin.replies.find("SP CALLA@FAR.BD < MYSTN\r\n"), std::string::npos) << twin.replies;
  EXPECT_NE(
      twin.replies.find("\r\nThanks for your message.\r\n\r\n\r\nThe sysop is away.\r\n73\r\n"),
      std::string::npos)
      << twin.replies;
  EXPECT_NE(twin.log.find("MYSTN FROM THE STATION ITSELF"), std::string::npos) << twin.log;

  struct Case {
    const char* what;
    Station station;
  };
  const Case cases[] = {
      {"PARMS.QV in LF", {.parameters = Form::lf}},
      {"PARMS.QV mixed", {.parameters = Form::mixed}},
      {"REPLY.TXT in LF", {.replyText = Form::lf}},
      {"REPLY.TXT mixed", {.replyText = Form::mixed}},
      {"REPLY.IN in LF", {.input = Form::lf}},
      {"REPLY.IN mixed", {.input = Form::mixed}},
      {"every file in LF", {Form::lf, Form::lf, Form::lf}},
      {"every file mixed", {Form::mixed, Form::mixed, Form::mixed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs got = run(c.station);
    EXPECT_EQ(got.exitStatus, twin.exitStatus);
    EXPECT_EQ(got.replies, twin.replies);
    EXPECT_EQ(got.log, twin.log);
    EXPECT_EQ(got.console, twin.console);
  }
}

}  // namespace
}  // namespace tarven
