// A `tarven --serve` call that fails of its own tells it on standard error and in the activity
// log, in the log's own form, with what stays where: the operator of a board whose server calls
// run from a daemon finds it where a run's failures are. A log that cannot be written leaves
// the line on standard error alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reply_texts.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMessage = messageText("CALLA", "", "HELLO");

// A station that is good but for what the case spoils, and what the call then says.
struct FailureCase {
  std::string what;
  std::function<void(const ScratchDir& station)> spoil;
  std::string import;     // the import file, in the board's directory
  std::string told;       // the line on standard error and the text of the entry, "FILE" and
                          // "IMPORT" standing for the paths of the call
  std::string kind;       // the entry's kind, after the mark
  std::string logBefore;  // the log's text, clock texts masked, before the entry
  bool logged = true;
};

// `text` with "FILE" and "IMPORT" replaced by the paths of the call.
std::string spelled(std::string text, const std::string& file, const std::string& import) {
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"IMPORT", import},
                                   std::pair<std::string, std::string>{"FILE", file}}) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), path);
    }
  }
  return text;
}

TEST(ServeFailureLog, EachFailureOfACallIsLoggedWithWhatStaysWhere) {
  const std::string header = "SP MYSTN < MYSTN\r\nTARVEN log >##-##-#### ##:##:##\r\n\r\n";
  const std::string answered =
      maskedEntry("CALLA", "HELLO") + "\r\n" + std::string(66, '-') + "\r\n";
  const std::vector<FailureCase> cases = {
      {"the import file's directory is missing", [](const ScratchDir&) {}, "missing/import",
       "the replies cannot be handed over to IMPORT: the import file cannot be opened (MISSING); "
       "they stay in REPLY.OUT, to go with the next call's",
       "hand-over failed: ", header + answered},
      {"no parameter file", [](const ScratchDir& station) { fs::remove(station.file("PARMS.QV")); },
       "import",
       "there is no parameter file (neither PARMS.QV nor REPLY.CFG), so the batch stays in "
       "REPLY.IN, to be answered by the first call that finds one",
       "batch not answered: ", "SP  < \r\nTARVEN log >##-##-#### ##:##:##\r\n\r\n"},
      {"the input cannot be appended to",
       [](const ScratchDir& station) { fs::create_directory(station.file("REPLY.IN")); }, "import",
       "FILE cannot be taken in (failure code 75, Path/File access error); it stays where it "
       "is, and REPLY.IN is as it was",
       "message not taken in: ", header},
      {"the log cannot be written",
       [](const ScratchDir& station) {
         fs::create_directory(station.file("TARVEN.LOG"));
         fs::create_directory(station.file("REPLY.IN"));
       },
       "import",
       "FILE cannot be taken in (failure code 75, Path/File access error); it stays where it "
       "is, and REPLY.IN is as it was",
       "", "", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir station;
    ScratchDir board;
    const std::string file = board.file("incoming");
    const std::string import = board.file(c.import);
    writeFile(station.file("PARMS.QV"), crlfText({"QV_SIGN = MYSTN"}));
    writeFile(station.file("REPLY.TXT"), crlfText({"Thanks."}));
    writeFile(file, kMessage);
    c.spoil(station);

    SeparateOutput call = runProgramApart(station.path(), {"--serve", file, import});

    // A path through a missing directory is a missing file to a POSIX host, a missing path to
    // a Windows host.
    std::string told = spelled(c.told, file, import);
    for (std::string missing :
         {"failure code 53, File not found", "failure code 76, Path not found"}) {
      std::string spelt = told;
      if (std::size_t at = spelt.find("MISSING"); at != std::string::npos)
        spelt.replace(at, 7, missing);
      if (call.err.starts_with("tarven: " + spelt + "\n")) told = spelt;
    }
    EXPECT_EQ(call.exitStatus, 1) << call.out << call.err;
    // The call's own line comes first; a batch that has not ended is said after it.
    EXPECT_TRUE(call.err.starts_with("tarven: " + told + "\n")) << call.err;
    if (!c.logged) continue;
    EXPECT_EQ(maskClockTexts(readFileOr(station.file("TARVEN.LOG"))),
              c.logBefore + "##-##-#### ##:##:##  *** TARVEN --serve *** " + c.kind + told +
                  "\r\n" + std::string(66, '-') + "\r\n");
  }
}

}  // namespace
}  // namespace tarven::testing
