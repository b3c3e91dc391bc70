// The station parameter file: which file is read, how key lines give their values, where
// reading stops, and what the operator sees when the file cannot be read.
#include "config/station_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/failure_code.h"

namespace tarven {
namespace {

using testing::crlfText;
using testing::readFile;
using testing::runProgram;
using testing::ScratchDir;
using testing::writeFile;

// One row of the table: the file's lines and what each of the three settings must come out as. A
// case names just the settings it expects; those left out default to empty, so a value that turns
// up where none belongs fails the case too.
struct ConfigCase {
  const char* name;
  std::vector<std::string> lines;  // the content of PARMS.QV
  std::string sign = "";
  std::string address = "";
  std::string hierAddress = "";
};

std::vector<ConfigCase> configCases() {
  const std::string tenDigits = "0123456789";
  // Seven rounds of ten digits give 70 characters, so a value cut to 60 ends after the sixth round
  // and the cut shows.
  std::string sixtyOne;
  for (int i = 0; i < 7; ++i) sixtyOne += tenDigits;
  // Two rules interact here. In ValueCutBeforeTrimming the value is a space, 58 A's, a space and
  // BBB, 63 characters: the cut to 60 drops BBB, then trimming leaves the 58 A's, while trimming
  // first would have kept a B. The limit of three counts key lines of whatever key, repeats
  // included, so three QV_ADDR lines hide a later QV_SIGN; comments and unknown keys such as
  // other=1 do not count.
  return {
      {.name = "LowerCaseKeyLeadingSpacesPaddedValue",
       .lines = {"  qv_sign=  mystn  "},
       .sign = "MYSTN"},
      {.name = "KeyIsAPrefix", .lines = {"QV_SIGNATURE=X"}, .sign = "X"},
      {.name = "ValueCutTo60", .lines = {"QV_SIGN=" + sixtyOne}, .sign = sixtyOne.substr(0, 60)},
      {.name = "ValueCutBeforeTrimming",
       .lines = {"QV_SIGN= " + std::string(58, 'A') + " BBB"},
       .sign = std::string(58, 'A')},
      {.name = "KeyAloneIsItsOwnValue", .lines = {"QV_SIGN"}, .sign = "QV_SIGN"},
      {.name = "FirstEqualsSignStartsValue", .lines = {"qv_sign = a=b "}, .sign = "A=B"},
      {.name = "OnlySpacesTrimmed", .lines = {"QV_SIGN=\tX\t"}, .sign = "\tX\t"},
      {.name = "AllThreeKeys",
       .lines = {"; comment", "QV_HIER_ADDR = h.area", "other=1", " qv_addr=a", "QV_SIGN=s"},
       .sign = "S",
       .address = "A",
       .hierAddress = "H.AREA"},
      {.name = "ThreeAddressLinesStopBeforeSign",
       .lines = {"QV_ADDR=1", "QV_ADDR=2", "QV_ADDR=3", "QV_SIGN=MYSTN"},
       .address = "3"},
      {.name = "FourSignLinesGiveTheThird",
       .lines = {"QV_SIGN=1", "QV_SIGN=2", "QV_SIGN=3", "QV_SIGN=4"},
       .sign = "3"},
      {.name = "FourthKeyLineNotRead",
       .lines = {"QV_SIGN=1", "QV_ADDR=2", "QV_HIER_ADDR=3", "QV_SIGN=4"},
       .sign = "1",
       .address = "2",
       .hierAddress = "3"},
      {.name = "EmptyFile", .lines = {}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConfigCase; without it a failure would show the struct as raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class StationConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(StationConfigFile, KeyLinesGiveTheValues) {
  const ConfigCase& c = GetParam();
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  writeFile(dir.file("PARMS.QV"), crlfText(c.lines));
  // Asserted rather than expected: had another name been chosen, the values compared below would
  // say nothing about the lines just written.
  ASSERT_EQ(stationConfigName(channels), "PARMS.QV");
  StationConfig config = readStationConfig(channels, stationConfigName(channels));
  EXPECT_EQ(config.sign, c.sign);
  EXPECT_EQ(config.address, c.address);
  EXPECT_EQ(config.hierAddress, c.hierAddress);
}

// The result becomes part of the test's name, so each case name must be unique and made of
// characters GoogleTest accepts there, with no spaces or dashes.
std::string caseName(const ::testing::TestParamInfo<ConfigCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, StationConfigFile, ::testing::ValuesIn(configCases()), caseName);

TEST(StationConfigChoice, ParmsFileWinsOverReplyConfig) {
  struct Choice {
    std::map<std::string, std::optional<std::string>> files;  // none: a directory
    std::string chosen;
    std::string sign;
  };
  // Each file carries a different sign, so the sign read back proves which one was opened. The
  // lower-case parms.qv is still reported as PARMS.QV, and reading by that name must find it.
  const std::vector<Choice> choices = {
      {{{"PARMS.QV", "QV_SIGN=PARMS\r\n"}, {"REPLY.CFG", "QV_SIGN=CFG\r\n"}}, "PARMS.QV", "PARMS"},
      // A REPLY.CFG that could not even be opened shows it is not read.
      {{{"PARMS.QV", "QV_SIGN=PARMS\r\n"}, {"REPLY.CFG", std::nullopt}}, "PARMS.QV", "PARMS"},
      {{{"parms.qv", "QV_SIGN=LOWER\r\n"}}, "PARMS.QV", "LOWER"},
      {{{"REPLY.CFG", "QV_SIGN=CFG\r\n"}}, "REPLY.CFG", "CFG"},
      // A directory called PARMS.QV is not a parameter file.
      {{{"PARMS.QV", std::nullopt}, {"REPLY.CFG", "QV_SIGN=CFG\r\n"}}, "REPLY.CFG", "CFG"},
  };
  for (const Choice& choice : choices) {
    ScratchDir dir;
    testing::TestChannels channels(dir.path());
    for (const auto& [name, content] : choice.files) {
      if (content) {
        writeFile(dir.file(name), *content);
      } else {
        std::filesystem::create_directory(dir.file(name));
      }
    }
    EXPECT_EQ(stationConfigName(channels), choice.chosen);
    EXPECT_EQ(readStationConfig(channels, stationConfigName(channels)).sign, choice.sign)
        << choice.chosen;
  }
}

// The whole program: whatever stops the parameter file from being read, the operator is told
// which file the run looked for, and the run leaves everything as it was.
TEST(ParameterFileResponse, RunStopsAndLeavesEverythingInPlace) {
  struct Trouble {
    const char* what;
    std::map<std::string, std::optional<std::string>> files;  // none: a directory
    std::string named;
  };
  // With neither file there, the fallback name REPLY.CFG is the one reported. An overlong line in
  // PARMS.QV gives the same message under its own name, with no falling back.
  const std::vector<Trouble> troubles = {
      {"neither file", {}, "REPLY.CFG"},
      {"REPLY.CFG a directory", {{"REPLY.CFG", std::nullopt}}, "REPLY.CFG"},
      {"PARMS.QV line too long", {{"PARMS.QV", std::string(40000, 'Q') + "\r\n"}}, "PARMS.QV"},
  };
  // A complete message, so a run that got past its parameters would have something to answer and
  // would leave traces.
  const std::string input = "SP X < Y\r\nsubject\r\nbody\r\n/EX\r\n";
  for (const Trouble& trouble : troubles) {
    ScratchDir dir;
    writeFile(dir.file("REPLY.IN"), input);
    for (const auto& [name, content] : trouble.files) {
      if (content) {
        writeFile(dir.file(name), *content);
      } else {
        std::filesystem::create_directory(dir.file(name));
      }
    }
    // Taken after the set-up and before the run, so that it lists just what the test itself put
    // there.
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      before.push_back(entry.path().filename().string());
    }

    testing::ProgramResult result = runProgram(dir.path());

    EXPECT_EQ(result.exitStatus, 0) << trouble.what;
    EXPECT_EQ(result.output,
              "*** TARVEN ERROR *** Can't find " + trouble.named + " Program aborting\n\n")
        << trouble.what;
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      // What the host leaves behind is no trace of message handling. Only this list needs the
      // filter, as no run had happened when the first was taken.
      if (!testing::isLeftByTheHost(name)) after.push_back(name);
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << trouble.what << ": no log, reply or reply text created";
    // The lists hold names only; changed bytes in the input would show up nowhere but here.
    EXPECT_EQ(readFile(dir.file("REPLY.IN")), input) << trouble.what;
  }
}

}  // namespace
}  // namespace tarven
