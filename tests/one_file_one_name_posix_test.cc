// One file, one name, with the built program: a station where two of a run's files (the input,
// the reply text, the reply file, the log, the held file) are one file, by a symbolic link, a
// hard link or another spelling, is refused before anything is written, with code 55; the
// input stays byte for byte; the check reports it. A board's call whose import is a file of the
// station is refused before the message is taken in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fault_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEarlierReplies = "earlier replies\r\n";
const std::string kEarlierLog = "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2027 10:00:00\r\n\r\n";

struct Station {
  ScratchDir root;
  std::string dir = root.file("station");
  std::string input = messageText("CALLA", "HOME.AREA", "FIRST");

  Station() {
    fs::create_directory(dir);
    writeFile(at("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
    writeFile(at("REPLY.TXT"), "Thanks for your message.\r\n");
    writeFile(at("REPLY.IN"), input);
    writeFile(at("REPLY.OUT"), kEarlierReplies);
    writeFile(at("TARVEN.LOG"), kEarlierLog);
  }

  std::string at(const std::string& name) const { return dir + "/" + name; }

  // `name` in place of its file, as a symbolic link to `target` (spelt as given).
  void symlink(const std::string& name, const std::string& target) const {
    fs::remove(at(name));
    fs::create_symlink(target, at(name));
  }
  // `name` in place of its file, as a second name of `other`'s.
  void hardLink(const std::string& name, const std::string& other) const {
    fs::remove(at(name));
    fs::create_hard_link(at(other), at(name));
  }
};

ChildOptions withArgs(std::vector<std::string> args) {
  ChildOptions options;
  options.args = std::move(args);
  return options;
}

struct SharedCase {
  const char* what;
  std::function<void(const Station&)> make;
  std::string shared;     // the line that names the two
  bool checkSees = true;  // the check can tell before a run (a link to no file it cannot)
};

const SharedCase kCases[] = {
    {"the reply text a link to the reply file",
     [](const Station& s) { s.symlink("REPLY.TXT", "REPLY.OUT"); }, "REPLY.TXT and REPLY.OUT"},
    {"the reply text a hard link to the log",
     [](const Station& s) { s.hardLink("REPLY.TXT", "TARVEN.LOG"); }, "REPLY.TXT and TARVEN.LOG"},
    {"the reply text a link to the input, spelt another way",
     [](const Station& s) {
       fs::create_directory(s.at("sub"));
       s.symlink("REPLY.TXT", "sub/../REPLY.IN");
     },
     "REPLY.IN and REPLY.TXT"},
    {"the reply file a link to the input",
     [](const Station& s) { s.symlink("REPLY.OUT", "REPLY.IN"); }, "REPLY.IN and REPLY.OUT"},
    {"the reply file a hard link to the log",
     [](const Station& s) { s.hardLink("REPLY.OUT", "TARVEN.LOG"); }, "REPLY.OUT and TARVEN.LOG"},
    {"the log a link to the input", [](const Station& s) { s.symlink("TARVEN.LOG", "REPLY.IN"); },
     "REPLY.IN and TARVEN.LOG"},
    {"the held file a link to the input",
     [](const Station& s) { s.symlink("REPLY.HLD", "REPLY.IN"); }, "REPLY.IN and REPLY.HLD"},
    {"the held file a hard link to the reply file",
     [](const Station& s) { s.hardLink("REPLY.HLD", "REPLY.OUT"); }, "REPLY.OUT and REPLY.HLD"},
    {"the log a link to no file yet, the held file's name",
     [](const Station& s) { s.symlink("TARVEN.LOG", "REPLY.HLD"); }, "TARVEN.LOG and REPLY.HLD",
     false},
};

TEST(OneFileOneName, TwoNamesOfOneFileAreRefusedBeforeAnythingIsWritten) {
  for (const SharedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Station s;
    c.make(s);
    const bool logIsOne = c.shared.find("TARVEN.LOG") != std::string::npos;

    if (c.checkSees) {
      ChildOutcome check = runChild(s.dir, withArgs({"--check"}));
      EXPECT_EQ(check.exitStatus, 1) << check.output;
      EXPECT_NE(check.output.find("PROBLEM: " + c.shared + " are one file"), std::string::npos)
          << check.output;
    }

    ChildOutcome run = runChild(s.dir);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find(c.shared + " are one file: nothing is written, the input stays"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Contact MORVE with this number > 55"), std::string::npos);
    EXPECT_EQ(readFileOr(s.at("REPLY.IN"), "(none)"), s.input);
    EXPECT_EQ(readReplies(readFileOr(s.at("REPLY.OUT"))).replies.size(), 0u);
    if (!logIsOne) {
      std::string log = readFile(s.at("TARVEN.LOG"));
      EXPECT_TRUE(log.starts_with(kEarlierLog)) << log;
      EXPECT_NE(log.find("this number > 55"), std::string::npos) << log;
      EXPECT_EQ(log.find("FIRST"), std::string::npos) << "no entry: " << log;
    }
  }
}

// The import of a board's call that is a file of the station, by its path, by another spelling
// or by the station's own link to it, an import in the station directory (a station file not
// there yet, any spelling or link of that directory, a link to such a file), or any import of a
// station with two names of one file: refused with status 2 before the message is taken in, the
// message file left, the station (no file made or changed) and the import as they were.
TEST(OneFileOneName, AnImportThatIsAFileOfTheStationIsRefused) {
  struct ImportCase {
    const char* what;
    std::function<std::string(const Station&)> import;  // made ready, and its path
  };
  const ImportCase cases[] = {
      {"the reply file", [](const Station& s) { return s.at("REPLY.OUT"); }},
      {"the input, spelt another way", [](const Station& s) { return s.dir + "/./REPLY.IN"; }},
      {"the log", [](const Station& s) { return s.at("TARVEN.LOG"); }},
      {"the parameter file", [](const Station& s) { return s.at("PARMS.QV"); }},
      {"the import of a station whose reply text is its reply file",
       [](const Station& s) {
         s.symlink("REPLY.TXT", "REPLY.OUT");
         std::string import = s.root.file("import");
         writeFile(import, "the board's import\r\n");
         return import;
       }},
      {"the file the reply file is a link to",
       [](const Station& s) {
         std::string import = s.root.file("import");
         writeFile(import, "the board's import\r\n");
         s.symlink("REPLY.OUT", import);
         return import;
       }},
      // Station files that are not there yet, as between calls, and other names in the station
      // directory, however the directory is spelt or reached.
      {"the reply file not there yet",
       [](const Station& s) {
         fs::remove(s.at("REPLY.OUT"));
         return s.at("REPLY.OUT");
       }},
      {"the reply file not there yet, relative",
       [](const Station& s) {
         fs::remove(s.at("REPLY.OUT"));
         return std::string("REPLY.OUT");
       }},
      {"the reply file not there yet, by ./",
       [](const Station& s) {
         fs::remove(s.at("REPLY.OUT"));
         return std::string("./REPLY.OUT");
       }},
      {"the reply file not there yet, in lower case",
       [](const Station& s) {
         fs::remove(s.at("REPLY.OUT"));
         return s.at("reply.out");
       }},
      {"the serve journal", [](const Station&) { return std::string("TARVEN.SRV"); }},
      {"the progress record", [](const Station& s) { return s.at("REPLY.PRG"); }},
      {"the held file", [](const Station& s) { return s.at("REPLY.HLD"); }},
      {"the journal", [](const Station& s) { return s.at("TARVEN.JNL"); }},
      {"another name in the station directory", [](const Station& s) { return s.at("MAIL.IN"); }},
      {"the station reached through a link to it",
       [](const Station& s) {
         fs::create_directory_symlink(s.dir, s.root.file("board"));
         return s.root.file("board/REPLY.PRG");
       }},
      {"the station spelt through another directory",
       [](const Station& s) {
         fs::create_directory(s.root.file("other"));
         return s.root.file("other/../station/TARVEN.LOG");
       }},
      {"a link elsewhere to a station file not there yet",
       [](const Station& s) {
         std::string import = s.root.file("import");
         fs::create_symlink(s.at("REPLY.PRG"), import);
         return import;
       }},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.what);
    Station s;
    std::string import = c.import(s);
    std::string message = s.root.file("message");
    writeFile(message, messageText("CALLB", "HOME.AREA", "SECOND"));
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(s.dir)) {
      before[entry.path().string()] = readFileOr(entry.path().string());
    }
    std::string importBefore = readFileOr(import);

    ChildOutcome serve = runChild(s.dir, withArgs({"--serve", message, import}));
    EXPECT_EQ(serve.exitStatus, 2) << serve.output;
    EXPECT_NE(serve.output.find("nothing is taken in or handed over"), std::string::npos)
        << serve.output;
    EXPECT_TRUE(exists(message));
    EXPECT_EQ(readFileOr(import), importBefore);
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(s.dir)) {
      after[entry.path().string()] = readFileOr(entry.path().string());
    }
    after.erase(s.at("TARVEN.LCK"));  // the station's turn was taken
    EXPECT_EQ(after, before);
  }

  // The same call with an import elsewhere is answered and handed over.
  Station s;
  fs::remove(s.at("REPLY.OUT"));
  std::string message = s.root.file("message");
  writeFile(message, messageText("CALLB", "HOME.AREA", "SECOND"));
  std::string import = s.root.file("import");
  ChildOutcome serve = runChild(s.dir, withArgs({"--serve", message, import}));
  EXPECT_EQ(serve.exitStatus, 0) << serve.output;
  EXPECT_FALSE(exists(message));
  EXPECT_EQ(readReplies(readFileOr(import)).replies.size(), 2u) << readFileOr(import);
  EXPECT_EQ(readFileOr(s.at("REPLY.OUT"), "(none)"), "");
}

}  // namespace
}  // namespace tarven::testing
