// The file names of a run: worked out from the command tail, found on disk whatever their
// case, the input name without extension as a fallback, and the runs that end with nothing
// done. The run cases use the built program on real station directories.
#include "run/file_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/failure_code.h"
#include "text/program_title.h"

namespace tarven {
namespace {

using testing::endsWith;
using testing::failureOf;
using testing::isLeftByTheHost;
using testing::readFile;
using testing::runProgram;
using testing::runProgramApart;
using testing::ScratchDir;
using testing::writeFile;

using Tree = std::map<std::string, std::string>;  // relative path -> content

TEST(FileSetFromTail, NamesFollowTheTail) {
  struct Names {
    std::string tail;
    std::string reply;
    std::string input;
    std::string text;
  };
  const std::vector<Names> cases = {
      {"", "REPLY.OUT", "REPLY.IN", "REPLY.TXT"},
      {"/XDATA\\MSG", "DATA\\MSG.OUT", "DATA\\MSG.IN", "DATA\\MSG.TXT"},
      {"  /xmsg1 ", "MSG1 .OUT", "MSG1 .IN", "MSG1 .TXT"},
      {"MSG", "REPLY.OUT", "REPLY.IN", "REPLY.TXT"},
      {"/X", ".OUT", ".IN", ".TXT"},
      {"AB/XMSG", "MSG.OUT", "MSG.IN", "MSG.TXT"},
      {"/XMSG\rJUNK", "MSG.OUT", "MSG.IN", "MSG.TXT"},
      {"/XA/B", "A/B.OUT", "A/B.IN", "A/B.TXT"},
  };
  for (const Names& c : cases) {
    FileSet files = fileSetFromTail(c.tail);
    EXPECT_EQ(files.replyPath, c.reply) << "tail '" << c.tail << "'";
    EXPECT_EQ(files.inputPath, c.input) << "tail '" << c.tail << "'";
    EXPECT_EQ(files.textPath, c.text) << "tail '" << c.tail << "'";
  }
}

TEST(FileSetFromTail, SlashAsLastCharacterRaisesCode5) {
  for (std::string tail : {"/", "AB/", "  /\r/XMSG"}) {
    EXPECT_EQ(codeNumber(failureOf([&] { fileSetFromTail(tail); })), 5) << "tail '" << tail << "'";
  }
}

void plant(const std::string& root, const Tree& tree) {
  for (const auto& [path, content] : tree) {
    std::filesystem::path full = std::filesystem::path(root) / path;
    std::filesystem::create_directories(full.parent_path());
    writeFile(full.string(), content);
  }
}

// Every file under `root` with its content, but for what the host leaves in every station.
Tree snapshot(const std::string& root) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).generic_string();
    if (!entry.is_regular_file() || isLeftByTheHost(name)) continue;
    tree[name] = readFile(entry.path().string());
  }
  return tree;
}

const std::string kMessage = "SP X < Y\r\nsubject\r\nbody\r\n/EX\r\n";
const std::string kParms = "QV_SIGN=MYSTN\r\n";

std::string replyWithBody(const std::string& body) {
  return "SP Y < MYSTN\r\nRE: Msg. to  X \r\nSubject of Msg. SUBJECT\r\n" + body + "\r\n\r\n" +
         std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
}

struct AnsweredRun {
  const char* name;
  std::vector<std::string> args;
  Tree files;           // besides PARMS.QV
  std::string input;    // the file answered, gone afterwards
  std::string replies;  // the reply file the reply goes to
  std::string body;     // the reply text the reply carries
  std::string earlier;  // what the reply file held before
};

std::vector<AnsweredRun> answeredRuns() {
  return {
      {"NoTail",
       {},
       {{"REPLY.IN", kMessage}, {"REPLY.TXT", "Default"}},
       "REPLY.IN",
       "REPLY.OUT",
       "Default",
       ""},
      {"BaseInDirectory",
       {"/XDATA\\MSG"},
       {{"DATA/MSG.IN", kMessage},
        {"DATA/MSG.TXT", "Data"},
        {"REPLY.IN", kMessage},
        {"REPLY.TXT", "Default"}},
       "DATA/MSG.IN",
       "DATA/MSG.OUT",
       "Data",
       ""},
      {"LowerCaseTailAndFiles",
       {"/xdata\\msg"},
       {{"data/msg.in", kMessage}, {"data/msg.txt", "Lower"}, {"data/msg.out", "OLD\r\n"}},
       "data/msg.in",
       "data/msg.out",
       "Lower",
       "OLD\r\n"},
      {"TrailingSpaceBeforeSuffix",
       {"/XMSG "},
       {{"MSG .IN", kMessage}, {"MSG .TXT", "Spaced"}, {"MSG.IN", kMessage}, {"MSG.TXT", "No"}},
       "MSG .IN",
       "MSG .OUT",
       "Spaced",
       ""},
      {"TailWithoutSlashIgnored",
       {"MSG"},
       {{"MSG.IN", kMessage}, {"MSG.TXT", "No"}, {"REPLY.IN", kMessage}, {"REPLY.TXT", "Default"}},
       "REPLY.IN",
       "REPLY.OUT",
       "Default",
       ""},
      {"DefaultInputWithoutExtension",
       {},
       {{"REPLY", kMessage}, {"REPLY.TXT", "Default"}},
       "REPLY",
       "REPLY.OUT",
       "Default",
       ""},
      {"BaseInputWithoutExtension",
       {"/XMSG"},
       {{"MSG", kMessage}, {"MSG.TXT", "Based"}},
       "MSG",
       "MSG.OUT",
       "Based",
       ""},
      {"DashAfterTheFirstArgument",
       {"/XMSG", "-x"},
       {{"MSG -X.IN", kMessage}, {"MSG -X.TXT", "Dashed"}},
       "MSG -X.IN",
       "MSG -X.OUT",
       "Dashed",
       ""},
  };
}

void PrintTo(const AnsweredRun& c, std::ostream* os) { *os << c.name; }

class AnsweredByName : public ::testing::TestWithParam<AnsweredRun> {};

TEST_P(AnsweredByName, TheNamedFilesAreUsedAndNoOthers) {
  const AnsweredRun& c = GetParam();
  ScratchDir dir;
  Tree files = c.files;
  files["PARMS.QV"] = kParms;
  if (!c.earlier.empty()) files[c.replies] = c.earlier;
  plant(dir.path(), files);

  testing::ProgramResult result = runProgram(dir.path(), c.args);

  EXPECT_EQ(result.exitStatus, 0) << result.output;
  Tree after = snapshot(dir.path());
  EXPECT_EQ(after.erase("TARVEN.LOG"), 1u) << "the run keeps a log";
  Tree expected = files;
  expected.erase(c.input);
  expected[c.replies] = c.earlier + replyWithBody(c.body);
  EXPECT_EQ(after, expected);
}

std::string runName(const ::testing::TestParamInfo<AnsweredRun>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, AnsweredByName, ::testing::ValuesIn(answeredRuns()), runName);

// Runs that must leave the station directory exactly as they found it.
TEST(FileSetRun, RunsThatDoNothingTouchNothing) {
  struct Untouched {
    const char* what;
    std::vector<std::string> args;
    Tree files;
    int exitStatus;
    std::string output;  // the whole output, or a part of it when not `whole`
    bool whole = true;
  };
  const Tree station = {{"REPLY.IN", kMessage}, {"PARMS.QV", kParms}, {"REPLY.TXT", "Body"}};
  Tree withDotIn = station;
  withDotIn[".IN"] = kMessage;
  const std::vector<Untouched> runs = {
      {"one character after the slash", {"/X"}, withDotIn, 0, ""},
      {"slash alone", {"/"}, station, 255, "Illegal function call\n"},
      {"input missing", {}, {{"PARMS.QV", kParms}, {"REPLY.TXT", "Body"}}, 0, ""},
      {"input and parameter file missing", {}, {}, 0, ""},
  };
  for (const Untouched& run : runs) {
    ScratchDir dir;
    plant(dir.path(), run.files);

    testing::ProgramResult result = runProgram(dir.path(), run.args);

    EXPECT_EQ(result.exitStatus, run.exitStatus) << run.what;
    if (run.whole) {
      EXPECT_EQ(result.output, run.output) << run.what;
    } else {
      EXPECT_NE(result.output.find(run.output), std::string::npos)
          << run.what << ": " << result.output;
    }
    EXPECT_EQ(snapshot(dir.path()), run.files) << run.what;
  }
}

// A first argument that begins with "-" is one of the options or is refused; either way the
// station directory is left as it was, its input included.
TEST(CommandLine, OptionsAreAnsweredAndOtherDashArgumentsRefused) {
  struct Invocation {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;        // the whole standard output
    std::string errorLine;  // the first line of standard error
  };
  const Tree station = {{"REPLY.IN", kMessage}, {"PARMS.QV", kParms}, {"REPLY.TXT", "Body"}};
  ScratchDir helpDir;
  plant(helpDir.path(), station);
  const std::string help = runProgramApart(helpDir.path(), {"--help"}).out;
  ASSERT_TRUE(help.starts_with("Usage: tarven [/Xbase]\n")) << help;
  const std::string version = "tarven V" + std::string(kVersion) +
                              "\n"
                              "Copyright (C) 2026 The Tarven developers.\n"
                              "License MIT: <https://opensource.org/licenses/MIT>.\n"
                              "This is free software: you are free to change and redistribute it.\n"
                              "There is NO WARRANTY, to the extent permitted by law.\n";
  const std::vector<Invocation> invocations = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"/?"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"-x"}, 2, "", "tarven: unknown option '-x'"},
      {{"--usage"}, 2, "", "tarven: unknown option '--usage'"},
      {{"--frobnicate"}, 2, "", "tarven: unknown option '--frobnicate'"},
      {{"--HELP"}, 2, "", "tarven: unknown option '--HELP'"},
      {{"-"}, 2, "", "tarven: unknown option '-'"},
      {{"--", "/XMSG"}, 2, "", "tarven: unknown option '--'"},
      // Shown as the console shows them: the glyphs of LF and CR.
      {{"-a\nb\r"},
       2,
       "",
       "tarven: unknown option '-a\xe2\x97\x99"
       "b\xe2\x99\xaa'"},
      {{"-h", "/XMSG"}, 2, "", "tarven: -h takes no argument, got '/XMSG'"},
      {{"--version", "x"}, 2, "", "tarven: --version takes no argument, got 'x'"},
      {{"/?", "x"}, 0, "", ""},  // a tail with a base name, " X": no such input, a quiet end
  };
  for (const Invocation& call : invocations) {
    const std::string what = ::testing::PrintToString(call.args);
    ScratchDir dir;
    plant(dir.path(), station);

    testing::SeparateOutput result = runProgramApart(dir.path(), call.args);

    EXPECT_EQ(result.exitStatus, call.exitStatus) << what;
    EXPECT_EQ(result.out, call.out) << what;
    EXPECT_EQ(snapshot(dir.path()), station) << what;
    if (call.errorLine.empty()) {
      EXPECT_EQ(result.err, "") << what;
      continue;
    }
    // One line naming the argument, the synopsis that opens --help, and where to read more.
    std::size_t lineEnd = result.err.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << what << ": " << result.err;
    EXPECT_EQ(result.err.substr(0, lineEnd), call.errorLine) << what;
    const std::string hint = "Run 'tarven --help' for the details.\n";
    ASSERT_TRUE(endsWith(result.err, hint)) << what << ": " << result.err;
    std::string usage =
        result.err.substr(lineEnd + 1, result.err.size() - lineEnd - 1 - hint.size());
    EXPECT_TRUE(usage.starts_with("Usage: tarven ") && help.starts_with(usage))
        << what << ": " << result.err;
  }
}

}  // namespace
}  // namespace tarven
