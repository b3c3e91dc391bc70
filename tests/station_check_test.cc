// The station check, `tarven --check`, on real station directories with the built program: a
// good station and the sample station pass; each problem is reported, marked and counted, with
// exit status 1; the counts agree with what a run then does; the whole directory tree is the
// same after the check, down to modes and modification times, and the console gets no control
// sequences; findings that cannot be written make exit status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_support.h"
#include "run/check_contents.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// The sign is in lower case on purpose: the good station's finding is "station sign: MYSTN", so
// each test of that finding also covers the change to upper case. The text has three CR LF ends, a
// number that the line-end case in findingCases relies on when it expects "PARMS.QV has 3 lines".
const std::string kParms = "; station parameters\r\nQV_SIGN = mystn\r\nQV_ADDR = MYSTN\r\n";
// Four lines, the first one empty. Leading blank lines are left out of a reply, so the finding
// reads "4 lines; a reply carries 3 of them". The later blank line counts, as it stands between
// lines of text. Adding or removing a line here changes the findings in kGoodFindings and in
// findingCases.
const std::string kReplyText = crlfText({"", "Thanks for your message.", "", "73, the station"});
// Two messages from stations other than MYSTN, with subjects the loop guard lets pass. This gives
// the "2 in REPLY.IN; 2 would be answered; 0 left unanswered" that the findings expect.
const std::string kInput =
    messageText("CALLA", "HOME.AREA", "FIRST SUBJECT") + messageText("CALLB", "", "SECOND");

// The findings on the good station, and on the sample station shipped with the program.
const std::vector<std::string> kGoodFindings = {
    "command tail: none",
    "input file: REPLY.IN, exists",
    "reply file: REPLY.OUT, does not exist (a run creates it)",
    "reply text file: REPLY.TXT, exists",
    "parameter file: PARMS.QV, exists",
    "station sign: MYSTN",
    "reply text: 4 lines; a reply carries 3 of them",
    "reply file size: no reply file yet",
    "log: TARVEN.LOG, does not exist (a run creates it)",
    "messages: 2 in REPLY.IN; 2 would be answered; 0 left unanswered by the loop guard (0 own "
    "station, 0 automatic reply)",
    "result: no problems found",
};
// Tied to the files under TARVEN_SAMPLE_STATION: a new sign, another line of reply text or another
// message in the sample needs the same change here. The list is compared as a whole, so the order
// of the lines counts too.
const std::vector<std::string> kSampleFindings = {
    "command tail: none",
    "input file: REPLY.IN, exists",
    "reply file: REPLY.OUT, does not exist (a run creates it)",
    "reply text file: REPLY.TXT, exists",
    "parameter file: PARMS.QV, exists",
    "station sign: N0XYZ",
    "reply text: 8 lines; a reply carries 7 of them",
    "reply file size: no reply file yet",
    "log: TARVEN.LOG, does not exist (a run creates it)",
    "messages: 3 in REPLY.IN; 3 would be answered; 0 left unanswered by the loop guard (0 own "
    "station, 0 automatic reply)",
    "result: no problems found",
};

// Writes just the parameters, the reply text and the input. REPLY.OUT and TARVEN.LOG are left out,
// which is why the good findings say that a run creates them. A case that wants them present, or
// wants one of the three files changed, does that after this call.
void plantGoodStation(const std::string& dir) {
  writeFile(dir + "/PARMS.QV", kParms);
  writeFile(dir + "/REPLY.TXT", kReplyText);
  writeFile(dir + "/REPLY.IN", kInput);
}

// Keeps the order of the output, which the callers need: they compare the result position by
// position with the problems a case lists.
std::vector<std::string> problemLines(const std::vector<std::string>& lines) {
  std::vector<std::string> problems;
  for (const std::string& line : lines) {
    if (line.starts_with("PROBLEM: ")) problems.push_back(line);
  }
  return problems;
}

// How the check is started: the built program, or the copy in `area` as its runner.
ChildOptions checkOptions(std::vector<std::string> tail, const RunnerArea* area) {
  // The program and the user are set together or not at all. The runner is given the copy of the
  // program inside its own area, so that a user without root's powers need not reach the build
  // directory. With a null `area` both keep the defaults of ChildOptions.
  ChildOptions options;
  // The option goes first and the command tail follows as further arguments, so a tail of
  // {"/XDATA/MSG"} gives "--check /XDATA/MSG".
  options.args = {"--check"};
  options.args.insert(options.args.end(), tail.begin(), tail.end());
  if (area != nullptr) {
    options.program = area->program;
    options.user = area->runner;
  }
  return options;
}

// The check in `dir`, as the runner of `area` when there is one.
ChildOutcome runCheck(const std::string& dir, std::vector<std::string> tail = {},
                      const RunnerArea* area = nullptr) {
  // The tail is this function's own copy and is not used again, so it can be moved on.
  return runChild(dir, checkOptions(std::move(tail), area));
}

// Gives `dir` and everything in it to `user`.
void giveStationTo(const std::string& dir, std::optional<uid_t> user) {
  // The directory needs a call of its own, because the iterator below yields what is inside `dir`
  // but not `dir` itself. Files made after this call keep the owner who made them, so plant the
  // station first.
  giveTo(dir, user);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    giveTo(entry.path().string(), user);
  }
}

// One entry of a directory tree: its kind, mode, size, modification time and content.
struct TreeEntry {
  // The defaulted comparison covers each field, so a field added here is compared in
  // TouchesNothing without further code. The access time is left out, since reading a file may
  // change it and the check has to read.
  fs::file_type type;
  // The full st_mode, which holds the type bits as well as the permissions.
  mode_t mode;
  off_t size;
  // Whole nanoseconds since the epoch, so that two writes within the same second can still be told
  // apart where the file system records them.
  long long modifiedNs;
  std::string content;
  bool operator==(const TreeEntry&) const = default;
};

// Every entry under `root`, the root itself included, by path.
std::map<std::string, TreeEntry> treeOf(const std::string& root) {
  // Paths are kept relative to `root`, so the root itself has the key "." and a file in a
  // subdirectory has a key such as "DATA/MSG". An entry that cannot be looked at throws, rather
  // than being left out of the comparison unnoticed.
  std::map<std::string, TreeEntry> tree;
  auto add = [&](const fs::path& path) {
    struct stat info {};
    // lstat looks at a symbolic link itself, not at its target, in step with symlink_status on the
    // next line. Following a link would record the target's mode and times under the link's name.
    if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path.string());
    fs::file_type type = fs::symlink_status(path).type();
    // The content is read from regular files alone: a directory has none to read, and opening a
    // FIFO could block the test.
    std::string content = type == fs::file_type::regular ? readFile(path.string()) : "";
    // The factor is a long long so that the product is computed in at least 64 bits: a present-day
    // time of about 1.7 billion seconds becomes about 1.7e18, far beyond 32 bits.
    long long ns = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    tree[fs::relative(path, root).string()] = {type, info.st_mode, info.st_size, ns, content};
  };
  // The iterator does not yield the root, so it is added by hand. Its entry matters: a file that
  // is made and deleted again leaves no name behind, but it changes the modification time of the
  // directory it was in.
  add(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
  return tree;
}

// The map is sorted by path, so two of these lists can be compared directly, whatever order the
// directory was read in.
std::vector<std::string> namesIn(const std::map<std::string, TreeEntry>& tree) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : tree) names.push_back(name);
  return names;
}

// The entries of `before` that `after` holds differently.
std::vector<std::string> changedIn(const std::map<std::string, TreeEntry>& before,
                                   const std::map<std::string, TreeEntry>& after) {
  // A path missing from `after` is passed over here, and a path new in `after` is not looked for.
  // Those differences are found by comparing namesIn of the two trees, so a caller needs both
  // comparisons to know that the trees are the same.
  std::vector<std::string> changed;
  for (const auto& [name, entry] : before) {
    auto now = after.find(name);
    if (now != after.end() && !(now->second == entry)) changed.push_back(name);
  }
  return changed;
}

TEST(StationCheck, GoodStationPassesWithItsFindings) {
  ScratchDir dir;
  plantGoodStation(dir.path());

  ChildOutcome check = runCheck(dir.path());

  EXPECT_EQ(check.exitStatus, 0) << check.output;
  // The whole output is compared, not a selection, so an extra line, a missing line or a changed
  // order fails the test.
  EXPECT_EQ(outputLines(check.output), kGoodFindings);
}

TEST(StationCheck, SampleStationPasses) {
  ScratchDir dir;
  // The sample is checked in a copy, so nothing that happens here can alter the shipped files. The
  // scratch directory exists already, so the copy puts the contents of the sample into it instead
  // of making a directory inside it.
  fs::copy(TARVEN_SAMPLE_STATION, dir.path(), fs::copy_options::recursive);

  ChildOutcome check = runCheck(dir.path());

  EXPECT_EQ(check.exitStatus, 0) << check.output;
  EXPECT_EQ(outputLines(check.output), kSampleFindings);
}

// A station that is good but for one thing, and the problems the check must report for it.
struct ProblemCase {
  std::string what;
  std::function<void(const std::string& dir)> spoil;  // applied to a good station
  // What follows "--check" on the command line; when empty, the check works with the REPLY names.
  std::vector<std::string> tail;
  bool unprivileged = false;          // run as a user without root's powers
  std::vector<std::string> problems;  // how each PROBLEM line begins, in order; no others
};

// A case gives just the beginning of a PROBLEM line, so details that follow it may vary. The test
// adds the demands common to all the lines: an instruction after ". To do: " and a full stop at
// the end.
std::vector<ProblemCase> problemCases() {
  // These helpers return functions that are called after problemCases has returned. They therefore
  // capture the name and the bytes by value; references would dangle by then.
  auto write = [](std::string name, std::string bytes) {
    return [=](const std::string& dir) { writeFile(dir + "/" + name, bytes); };
  };
  auto remove = [](std::string name) {
    return [=](const std::string& dir) { fs::remove(dir + "/" + name); };
  };
  auto protect = [](std::string name, mode_t mode) {
    return [=](const std::string& dir) {
      // The good station has no REPLY.OUT and no TARVEN.LOG, so for those a file of 100 bytes is
      // made first, as there would be nothing to protect. REPLY.TXT, PARMS.QV and REPLY.IN exist
      // already and keep their content, which leaves the mode as the one thing wrong with them.
      if (!exists(dir + "/" + name)) writeFile(dir + "/" + name, std::string(100, 'x'));
      setMode(dir + "/" + name, mode);
    };
  };
  // Long enough to go over the limit on one line of text, for which the cases expect failure code
  // 14. It serves in the reply text, the input and the held file; the held file still counts as 3
  // messages with such a line in the second.
  const std::string longLine(40000, 'x');
  return {
      {"no parameter file",
       remove("PARMS.QV"),
       {},
       false,
       {"PROBLEM: no parameter file: neither PARMS.QV nor REPLY.CFG is in the current directory, "
        "so a run would end with \"Can't find REPLY.CFG\" and answer nothing. To do: put "
        "PARMS.QV with a line \"QV_SIGN = \" and the station's call in the directory where "
        "tarven runs."}},
      {"empty sign",
       write("PARMS.QV", crlfText({"QV_ADDR = MYSTN", "QV_SIGN =   "})),
       {},
       false,
       {"PROBLEM: the station sign is empty: PARMS.QV gives no QV_SIGN value"}},
      {"sign that is not a plain call",
       write("PARMS.QV", crlfText({"QV_SIGN = mystn ; home station"})),
       {},
       false,
       {"PROBLEM: the station sign \"MYSTN ; HOME STATION\" is not a plain call (letters and "
        "digits, at most one \"-\" and a number after it)"}},
      {"reply text missing",
       remove("REPLY.TXT"),
       {},
       false,
       {"PROBLEM: REPLY.TXT does not exist: a run would create it empty, and every reply would "
        "have an empty body. To do: write the reply text into REPLY.TXT"}},
      {"reply text empty", write("REPLY.TXT", ""), {}, false, {"PROBLEM: REPLY.TXT is empty"}},
      {"reply text of blank lines only",
       write("REPLY.TXT", crlfText({"", "   ", ""})),
       {},
       false,
       {"PROBLEM: REPLY.TXT holds only blank lines"}},
      {"reply text line beginning with /EX after spaces",
       write("REPLY.TXT", crlfText({"Thanks.", "", "   /ex-members please call", "73", "/EX"})),
       {},
       false,
       {"PROBLEM: line 3 of REPLY.TXT (and 1 more line) begins with \"/EX\": a board takes it "
        "for the end of the message and cuts every reply short there."}},
      {"reply text line over the text limit",
       write("REPLY.TXT", crlfText({"Thanks.", longLine})),
       {},
       false,
       {"PROBLEM: REPLY.TXT cannot be read at line 2 (failure code 14, Out of string space)"}},
      {"reply file not writable",
       protect("REPLY.OUT", 0444),
       {},
       true,
       {"PROBLEM: REPLY.OUT is not writable: a run would fail at the first reply."}},
      {"reply text unreadable", protect("REPLY.TXT", 0000), {}, true, {"PROBLEM: REPLY.TXT"}},
      {"log not writable",
       protect("TARVEN.LOG", 0444),
       {},
       true,
       {"PROBLEM: TARVEN.LOG is not writable: a run would fail when it writes the log."}},
      {"station directory not writable",
       [](const std::string& dir) { setMode(dir, 0555); },
       {},
       true,
       {"PROBLEM: TARVEN.LCK cannot be made in the station directory: a run cannot lock the "
        "station, and does not run (exit status 3)",
        "PROBLEM: REPLY.IN cannot be deleted, as its directory is not writable",
        "PROBLEM: REPLY.OUT cannot be created, as its directory is not writable",
        "PROBLEM: TARVEN.LOG cannot be created, as its directory is not writable"}},
      {"directory of the base name missing",
       [](const std::string&) {},
       {"/XDATA/MSG"},
       false,
       {"PROBLEM: the directory of DATA/MSG.OUT does not exist: a run would fail at the first "
        "reply. To do: create it, or correct the base name.",
        "PROBLEM: the directory of DATA/MSG.TXT does not exist",
        "PROBLEM: DATA/MSG.TXT does not exist"}},
      {"directory where the reply file should be",
       [](const std::string& dir) { fs::create_directory(dir + "/REPLY.OUT"); },
       {},
       false,
       {"PROBLEM: REPLY.OUT is a directory or another non-file"}},
      {"parameter file unreadable",
       protect("PARMS.QV", 0000),
       {},
       true,
       {"PROBLEM: PARMS.QV cannot be read (failure code 75, Path/File access error), so a run "
        "would end with \"Can't find PARMS.QV\""}},
      {"input unreadable",
       protect("REPLY.IN", 0000),
       {},
       true,
       {"PROBLEM: REPLY.IN cannot be read (failure code 75, Path/File access error): a run "
        "would end quietly and answer nothing."}},
      {"input line over the text limit",
       write("REPLY.IN", messageText("CALLA", "", "FIRST") + longLine + "\r\n"),
       {},
       false,
       {"PROBLEM: the scan of REPLY.IN stops after 1 message (failure code 14, Out of string "
        "space), at line 5: a run would handle those"}},
      {"header on the last line",
       write("REPLY.IN", messageText("CALLA", "", "FIRST") + "SP ALL @ BOARD < CALLB\r\n"),
       {},
       false,
       {"PROBLEM: the scan of REPLY.IN stops after 1 message (failure code 62, Input past end "
        "of file), in the message at line 5 (no subject read): a run would handle those"}},
      {"routing line naming no board",
       write("REPLY.IN",
             messageText("CALLA", "", "FIRST") +
                 crlfText({"SP ALL @ BOARD < CALLB", "SECOND", "R:240101/1200 @ ", "Body", "/EX"})),
       {},
       false,
       {"PROBLEM: the scan of REPLY.IN stops after 1 message (failure code 5, Illegal function "
        "call), in the message at line 5 (subject \"SECOND\"): a run would handle those"}},
      {"messages held by a failed run",
       write("REPLY.HLD", messageText("CALLA", "", "FIRST") + "SP ALL < CALLB\r\nSECOND\r\n" +
                              longLine + "\r\n/EX\r\n" + messageText("CALLC", "", "THIRD")),
       {},
       false,
       {"PROBLEM: REPLY.HLD holds 3 unanswered messages from an earlier run. To do: fix the "
        "cause shown in the log, then hand them to a run (rename the file to REPLY.IN)."}},
      {"command tail without a slash",
       [](const std::string&) {},
       {"XMSG1"},
       false,
       {"PROBLEM: command tail 'XMSG1' has no '/': a run uses REPLY.*. To do: put \"/\" and "
        "one further character in front of the base name, as in /XMSG1"}},
      {"command tail ending in its slash",
       [](const std::string&) {},
       {"/"},
       false,
       {"PROBLEM: the command tail gives no file names: a run would stop at once (failure code "
        "5, Illegal function call, exit status 255)."}},
  };
}

TEST(StationCheck, EachProblemIsReportedWithWhatToDo) {
  // The stations must lie where the unprivileged user can reach them, so the test asks for a
  // fitting base directory first. Without one, the whole test is skipped with the reason given.
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);
  int stations = 0;
  for (const ProblemCase& c : problemCases()) {
    SCOPED_TRACE(c.what);
    const std::string dir = area.scratch.file("station" + std::to_string(stations++));
    fs::create_directory(dir);
    plantGoodStation(dir);
    // The owner changes before the station is spoilt, so the modes that `spoil` sets come last and
    // still stand when the check starts. Cases that do not run as the other user keep the owner
    // they were made with.
    if (c.unprivileged) giveStationTo(dir, area.runner);
    c.spoil(dir);

    // Root passes the permission tests on files, so a file of mode 0444 or 0000 would be no
    // problem for a check run as root. The cases built on modes therefore run as the area's user,
    // and the others as whoever runs the tests.
    ChildOutcome check = runCheck(dir, c.tail, c.unprivileged ? &area : nullptr);

    ASSERT_EQ(check.exitStatus, 1) << check.output;
    std::vector<std::string> lines = outputLines(check.output);
    std::vector<std::string> problems = problemLines(lines);
    // The counts must be equal before the loop starts, because it uses one index for both lists.
    // This is also what makes an unexpected extra problem fail the case.
    ASSERT_EQ(problems.size(), c.problems.size()) << check.output;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      EXPECT_TRUE(problems[i].starts_with(c.problems[i])) << problems[i];
      EXPECT_NE(problems[i].find(". To do: "), std::string::npos) << problems[i];
      EXPECT_TRUE(problems[i].ends_with(".")) << problems[i];
    }
    // The result line has a singular form: one problem gives "1 problem found", while the
    // read-only directory, with its four, gives "4 problems found".
    std::string result = c.problems.size() == 1
                             ? "result: 1 problem found"
                             : "result: " + std::to_string(c.problems.size()) + " problems found";
    EXPECT_EQ(lines.back(), result);
    setMode(dir, 0755);  // so that the scratch directory can go
  }
}

// Counts CR LF pairs. The step of 2 goes past the pair just found: for "a\r\nb\r\n" the finds are
// at 1 and 4, the search from 6 finds nothing, and the result is 2. The input's line-end finding
// is worked out from this number.
long long lineEndsOf(const std::string& crLfText) {
  long long ends = 0;
  for (std::size_t at = 0; (at = crLfText.find("\r\n", at)) != std::string::npos; at += 2) ++ends;
  return ends;
}

// The text with its CR LF ends turned into CR LF, LF and CR in turn (a CR alone is always
// followed by a CR LF end, so no CR and LF of two ends meet).
std::string mixedEnds(const std::string& crLfText) {
  // The order matters to the expected counts: of n line ends, number 0 stays CR LF, number 1
  // becomes LF, number 2 becomes CR, and so on round. That leaves (n + 1) / 3 ends in LF and n / 3
  // in CR.
  const char* const kTurns[] = {"\r\n", "\n", "\r"};
  std::string mixed;
  std::size_t from = 0;
  for (int i = 0;; ++i) {
    // The search runs in the original text, not in `mixed`, so ends that were already replaced
    // cannot be found a second time. "A\r\nB\r\nC\r\nD" becomes "A\r\nB\nC\rD".
    std::size_t at = crLfText.find("\r\n", from);
    if (at == std::string::npos) break;
    mixed += crLfText.substr(from, at - from) + kTurns[i % 3];
    from = at + 2;
  }
  // What follows the last line end, which is empty when the text ends in one.
  return mixed + crLfText.substr(from);
}

// What the check reports of a station whose files are all there, in their less common forms.
struct FindingCase {
  std::string what;
  // Called on an empty directory, unlike the `spoil` of a ProblemCase, so it has to make whatever
  // the station needs. The test expects exit status 0, so a case belongs here only if the check
  // finds no problem in it.
  std::function<void(const std::string& dir)> plant;
  std::vector<std::string> tail;
  std::vector<std::string> findings;  // lines the output holds, in order among the others
};

std::vector<FindingCase> findingCases() {
  // An earlier reply for the cases on end-of-file marks. The sizes and offsets they expect are
  // computed from its length, so its wording can change without touching the numbers.
  std::string reply = replyText("CALLA@HOME.AREA", "MYSTN", "EARLIER", {"Thanks."});
  return {
      {"input without extension, files in lower case",
       [](const std::string& dir) {
         // The files are in lower case on disk while the findings name them in upper case, so the
         // case shows that names are matched without regard to case. The input has no extension,
         // so it is found by the second name tried, after REPLY.IN.
         writeFile(dir + "/parms.qv", kParms);
         writeFile(dir + "/reply.txt", kReplyText);
         writeFile(dir + "/reply", kInput);
       },
       {},
       {"input file: REPLY (REPLY.IN does not exist), exists", "reply text file: REPLY.TXT, exists",
        "parameter file: PARMS.QV, exists",
        "messages: 2 in REPLY; 2 would be answered; 0 left unanswered by the loop guard (0 own "
        "station, 0 automatic reply)"}},
      {"base name in a directory, parameters in REPLY.CFG, sign with a number",
       [](const std::string& dir) {
         // The tail "/xdata\\msg1" loses its slash and the one character after it, and the rest is
         // put in upper case: DATA\MSG1. That base has to find the lower-case directory "data"
         // and, inside it, both "msg1.txt" and "MSG1.IN", with the backslash taken as the
         // separator.
         fs::create_directory(dir + "/data");
         // The keyword is in lower case and the sign has a number after it. It is reported as
         // MYSTN-15 and must count as a plain call, or the check would end with status 1.
         writeFile(dir + "/REPLY.CFG", crlfText({"qv_sign = mystn-15"}));
         writeFile(dir + "/data/msg1.txt", crlfText({"Thanks."}));
         writeFile(dir + "/data/MSG1.IN", kInput);
       },
       {"/xdata\\msg1"},
       {"command tail: \"/xdata\\msg1\"", "input file: DATA\\MSG1.IN, exists",
        "reply file: DATA\\MSG1.OUT, does not exist (a run creates it)",
        "reply text file: DATA\\MSG1.TXT, exists",
        "parameter file: REPLY.CFG (PARMS.QV does not exist), exists", "station sign: MYSTN-15",
        "reply text: 1 line; a reply carries 1 of them"}},
      {"reply file with an end-of-file mark, log of earlier runs",
       [=](const std::string& dir) {
         plantGoodStation(dir);
         // Two marks are written after the reply, and the finding must name the first. With a
         // reply of n bytes the file has n + 2 bytes and the next reply is written from offset n,
         // over both marks.
         writeFile(dir + "/REPLY.OUT", reply + "\x1a\x1a");
         writeFile(dir + "/TARVEN.LOG", std::string(1234, 'l'));
       },
       {},
       {"reply file: REPLY.OUT, exists",
        "reply file size: " + std::to_string(reply.size() + 2) +
            " bytes; an end-of-file mark (0x1A) at offset " + std::to_string(reply.size()) +
            ", in its last 128 bytes: the next reply is written from there",
        "log: TARVEN.LOG, exists", "log size: 1234 bytes"}},
      {"end-of-file mark further back than an append looks",
       [=](const std::string& dir) {
         plantGoodStation(dir);
         // The mark is at offset 0 of a file of 2n + 1 bytes. It lies outside the last 128 bytes
         // as long as the two replies together have at least 128 bytes, so a much shorter reply
         // would turn this into the case above.
         writeFile(dir + "/REPLY.OUT", "\x1a" + reply + reply);
       },
       {},
       {"reply file size: " + std::to_string(2 * reply.size() + 1) +
        " bytes; no end-of-file mark (0x1A) in its last 128 bytes"}},
      {"reply text read as a run reads it: leading blanks left out, NUL dropped, 0x1A ends it",
       [](const std::string& dir) {
         plantGoodStation(dir);
         // The length 8 is given because the constructor would otherwise stop at the NUL and keep
         // just "Tha". Of the five lines, the two leading blank ones are left out and three are
         // carried. The "/EX" after the 0x1A would be reported as a problem if it were read, so
         // "no problems found" shows that the reading stops at the mark.
         writeFile(dir + "/REPLY.TXT", crlfText({"", "  ", std::string("Tha\0nks.", 8), "", "73"}) +
                                           "\x1a" + crlfText({"/EX"}));
       },
       {},
       {"reply text: 5 lines; a reply carries 3 of them", "result: no problems found"}},
      {"files with LF and CR line ends are noted, and read as a run reads them",
       [](const std::string& dir) {
         // The constant is copied first, since erase works in place. Taking out each CR leaves the
         // three lines ending in LF alone.
         std::string parms = kParms;
         std::erase(parms, '\r');
         writeFile(dir + "/PARMS.QV", parms);
         std::string text = kReplyText;  // it starts with an empty line
         std::erase(text, '\r');
         writeFile(dir + "/REPLY.TXT", text);
         // With 8 line ends, for instance, the numbers 0, 3 and 6 stay CR LF, 1, 4 and 7 become
         // LF, and 2 and 5 become CR: (8 + 1) / 3 = 3 and 8 / 3 = 2, as the expected finding
         // computes them. The message count must still be 2, so the scan sees the same lines as
         // before.
         writeFile(dir + "/REPLY.IN", mixedEnds(kInput));
       },
       {},
       {"station sign: MYSTN",
        "line ends: PARMS.QV has 3 lines ending in LF alone; a run reads them as lines, as it "
        "does CR LF, and writes CR LF",
        "reply text: 4 lines; a reply carries 3 of them",
        "line ends: REPLY.TXT has 4 lines ending in LF alone; a run reads them as lines, as it "
        "does CR LF, and writes CR LF",
        "messages: 2 in REPLY.IN; 2 would be answered; 0 left unanswered by the loop guard (0 own "
        "station, 0 automatic reply)",
        "line ends: REPLY.IN has " + std::to_string((lineEndsOf(kInput) + 1) / 3) +
            " lines ending in LF alone and " + std::to_string(lineEndsOf(kInput) / 3) +
            " ending in CR alone; a run reads them as lines, as it does CR LF, and writes CR LF",
        "result: no problems found"}},
      {"no input yet",
       [](const std::string& dir) {
         plantGoodStation(dir);
         // An absent input is an ordinary state of a station between batches, so it is a finding
         // and not a problem, and the exit status stays 0.
         fs::remove(dir + "/REPLY.IN");
       },
       {},
       {"input file: REPLY (REPLY.IN does not exist), does not exist, so a run now would end "
        "quietly",
        "messages: no input file, so a run now would end quietly", "result: no problems found"}},
  };
}

TEST(StationCheck, FindingsNameFilesAsTheRunFindsThem) {
  for (const FindingCase& c : findingCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    c.plant(dir.path());

    ChildOutcome check = runCheck(dir.path(), c.tail);

    EXPECT_EQ(check.exitStatus, 0) << check.output;
    std::vector<std::string> lines = outputLines(check.output);
    // The position is kept from one finding to the next, so each search starts at the previous
    // match. A finding that is printed too early is thus reported as missing. Lines between the
    // findings are ignored, so a case can list just those it is about.
    auto at = lines.begin();
    for (const std::string& finding : c.findings) {
      at = std::find(at, lines.end(), finding);
      // This has to end the test at once, because `at` is then the end of the list and the
      // searches for the remaining findings would fail for no reason of their own.
      ASSERT_NE(at, lines.end()) << "missing or out of order: " << finding << "\n" << check.output;
    }
  }
}

// The check's counts against a run that follows it on the same station: the log entries the
// run writes are the messages the check counted, answered and left unanswered, also when the
// scan stops with a failure.
TEST(StationCheck, CountsAgreeWithTheRunThatFollows) {
  struct Batch {
    std::string what;
    std::string input;
    std::string messagesLine;
  };
  // The sender is in lower case and the station sign is MYSTN, so counting this as the station's
  // own message needs a comparison that ignores case.
  const std::string own = messageText("mystn", "", "MY OWN LOG");
  // A message with the subject an automatic reply to this station has. The sender is another
  // station, so it is the subject that makes the loop guard leave it unanswered.
  const std::string automatic = messageText("OTHER", "FAR.AWAY", "Re: Msg. to  MYSTN @ HERE ");
  // In the second batch the last message has a header and a subject but no "/EX", so the scan runs
  // into the end of the file. That message is not counted: the line says 2 before the scan stops,
  // of which 1 would be answered and 1 is the station's own.
  const std::vector<Batch> batches = {
      {"loop guard",
       messageText("CALLA", "HOME.AREA", "FIRST") + own + automatic + messageText("CALLB", "", "B"),
       "messages: 4 in REPLY.IN; 2 would be answered; 2 left unanswered by the loop guard (1 own "
       "station, 1 automatic reply)"},
      {"scan stops in the third message",
       messageText("CALLA", "", "FIRST") + own + crlfText({"SP ALL @ BOARD < CALLC", "CUT"}),
       "messages: 2 in REPLY.IN before the scan stops; 1 would be answered; 1 left unanswered by "
       "the loop guard (1 own station, 0 automatic reply)"},
  };
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.what);
    ScratchDir dir;
    plantGoodStation(dir.path());
    writeFile(dir.file("REPLY.IN"), batch.input);

    // The check goes first, because it must see the input as the run will find it; the run then
    // works on the same directory and writes the log and the replies. The check's promise is thus
    // compared with what was really done.
    ChildOutcome check = runCheck(dir.path());
    ChildOutcome run = runChild(dir.path());

    std::vector<std::string> lines = outputLines(check.output);
    EXPECT_NE(std::find(lines.begin(), lines.end(), batch.messagesLine), lines.end())
        << check.output;
    // The status is 0 for both batches, also for the one whose run is stopped by a failure. The
    // failure itself is told in the log, not in the exit status.
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    std::vector<std::string> log = crlfLines(readFile(dir.file("TARVEN.LOG")));
    // A log entry is recognised by how its line ends, so the date, the names and whatever else
    // comes before the closing words do not matter.
    auto entries = [&](const std::string& end) {
      return std::count_if(log.begin(), log.end(),
                           [&](const std::string& line) { return line.ends_with(end); });
    };
    auto answered = entries("** OK **");
    auto ownEntries = entries("** NOT ANSWERED: OWN STATION **");
    auto automaticEntries = entries("** NOT ANSWERED: AUTOMATIC REPLY **");
    // The log is itself checked against the reply file: an entry marked OK without a reply, or a
    // reply without an entry, would make the counts below worthless.
    EXPECT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).replies.size(),
              static_cast<std::size_t>(answered));
    // The run's counts are put into the check's own wording and compared with the end of the
    // expected line. For the loop-guard batch this gives "2 would be answered; 2 left unanswered
    // by the loop guard (1 own station, 1 automatic reply)". The beginning is left out, as it
    // differs when the scan stops early.
    std::string counts = std::to_string(answered) + " would be answered; " +
                         std::to_string(ownEntries + automaticEntries) +
                         " left unanswered by the loop guard (" + std::to_string(ownEntries) +
                         " own station, " + std::to_string(automaticEntries) + " automatic reply)";
    EXPECT_TRUE(batch.messagesLine.ends_with(counts)) << counts;
  }
}

// Stations in every state the check meets, and the user it runs as: the tree after the check is
// the tree before it, entry for entry, and the console saw no control sequence.
TEST(StationCheck, TouchesNothing) {
  struct Station {
    std::string what;
    // Works on an empty directory. It must do all its writing itself, because the time stamps are
    // set back and the tree is recorded straight after it.
    std::function<void(const std::string& dir)> plant;
    std::vector<std::string> tail;
    bool unprivileged = false;
  };
  const std::vector<Station> stations = {
      {"good station", plantGoodStation, {}, false},
      {"reply text missing",
       [](const std::string& dir) {
         plantGoodStation(dir);
         // A run would create the missing REPLY.TXT empty. The check has to report the file as
         // missing without making it.
         fs::remove(dir + "/REPLY.TXT");
       },
       {},
       false},
      {"reply file, log and a journal left by a killed run",
       [](const std::string& dir) {
         plantGoodStation(dir);
         writeFile(dir + "/REPLY.OUT", "earlier replies\x1a");
         writeFile(dir + "/TARVEN.LOG", "SP MYSTN < MYSTN\r\n");
         // A journal left behind is something a run may act on. The check must leave its bytes and
         // its time stamp as they are, along with the 0x1A at the end of the reply file.
         writeFile(dir + "/TARVEN.JNL", "TARVJNL1 and what a killed run left");
       },
       {},
       false},
      {"base name in a directory, nothing there but the input",
       [](const std::string& dir) {
         fs::create_directory(dir + "/DATA");
         // The input is reached through the second name, without an extension, in a subdirectory.
         // There are no parameters and no reply text, so the check meets several missing files at
         // once and may create none of them.
         writeFile(dir + "/DATA/MSG", kInput);
       },
       {"/XDATA/MSG"},
       false},
      {"input the scan stops in",
       [](const std::string& dir) {
         plantGoodStation(dir);
         writeFile(dir + "/REPLY.IN", crlfText({"SP ALL @ BOARD < CALLA"}));
       },
       {},
       false},
      {"read-only directory, reply text missing, as another user",
       [](const std::string& dir) {
         plantGoodStation(dir);
         fs::remove(dir + "/REPLY.TXT");
         giveStationTo(dir, unprivilegedUser());  // the runner of the test's area
         // The directory is closed last. With 0555 already set, REPLY.TXT could not be deleted by
         // a test that runs without root's powers. Closed like this, the directory also shows how
         // the check behaves when it could not write there even if it tried.
         setMode(dir, 0555);
       },
       {},
       true},
  };
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);
  int made = 0;
  for (const Station& station : stations) {
    SCOPED_TRACE(station.what);
    const std::string dir = area.scratch.file("station" + std::to_string(made++));
    fs::create_directory(dir);
    station.plant(dir);
    // Every time stamp lies in the past, so that a write during the check would show even
    // within the file system's clock resolution.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::hours(1));
    }
    // The directory comes after its entries and by itself, as the iterator does not yield it. Its
    // own time stamp is what gives away a file made in it and removed again.
    fs::last_write_time(dir, fs::last_write_time(dir) - std::chrono::hours(1));
    // Recorded after the time stamps have been set back; taken earlier, the tree would differ from
    // the later one by that hour alone.
    const std::map<std::string, TreeEntry> before = treeOf(dir);

    ChildOptions options = checkOptions(station.tail, station.unprivileged ? &area : nullptr);
    // With the terminal option the check writes as it would to an operator's screen. A program may
    // leave out control sequences when its output goes elsewhere, so the search for ESC below
    // would prove little without it.
    options.terminal = true;
    ChildOutcome check = runChild(dir, options);

    // Some of these stations have problems and some have none, so both statuses are accepted.
    // Status 2 is not, and the "result: " line shows that the check went through to its end
    // instead of stopping before it had touched much.
    EXPECT_TRUE(check.exitStatus == 0 || check.exitStatus == 1) << check.output;
    EXPECT_NE(check.output.find("result: "), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find('\x1b'), std::string::npos) << check.output;
    const std::map<std::string, TreeEntry> after = treeOf(dir);
    // Two comparisons are needed: the names show entries that were made or removed, and changedIn
    // shows entries that kept their name but not their state. Both print the paths concerned when
    // they fail.
    EXPECT_EQ(namesIn(after), namesIn(before));
    EXPECT_EQ(changedIn(before, after), std::vector<std::string>{});
    setMode(dir, 0755);  // so that the scratch directory can go
  }
}

// While a run holds the station, the check says so at once, without waiting for the run, and
// finds the rest as it would otherwise.
TEST(StationCheck, SaysWhenARunHoldsTheStation) {
  ScratchDir dir;
  plantGoodStation(dir.path());
  int held = lockStationOf(dir.path(), true);  // as a run holds it
  ASSERT_GE(held, 0);
  // Recorded once the lock is held, so that whatever taking the lock does to the directory is not
  // blamed on the check.
  const std::map<std::string, TreeEntry> before = treeOf(dir.path());

  ChildOutcome check = runCheck(dir.path());
  // The descriptor stays open until the check has ended, so the station is held during all of the
  // check's work. Closing it earlier would let the check find a free station.
  close(held);

  EXPECT_EQ(check.exitStatus, 0) << check.output;
  std::vector<std::string> expected = kGoodFindings;
  // The line on the lock comes second, after "command tail: none" and before the findings on
  // files, which it warns may change. Everything else must match the good station's findings, and
  // the status stays 0: a working run is not a problem.
  expected.insert(expected.begin() + 1,
                  "station lock: held by a run now: what follows may change as it works, and a "
                  "run started now waits for it to end (up to 10 minutes)");
  EXPECT_EQ(outputLines(check.output), expected);
  EXPECT_EQ(treeOf(dir.path()), before);
}

// Findings that cannot be written (a full disk under standard output) are no passed check.
TEST(StationCheck, UnwritableFindingsMakeStatus2) {
  ScratchDir dir;
  plantGoodStation(dir.path());
  // The error output goes to a directory of its own, so that the station holds nothing but its own
  // files.
  ScratchDir errors;
  const std::string errPath = errors.file("err");
  // execv takes pointers to writable characters, so the path is held in a string and the option in
  // an array. Both must live until the exec in the child, and the argument list must end with a
  // null pointer.
  std::string program = programPath();
  char check[] = "--check";
  char* argv[] = {program.data(), check, nullptr};
  // The child is started by hand here because its standard output has to be /dev/full, a device on
  // Linux whose writes fail with "No space left on device".
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int full = open("/dev/full", O_WRONLY);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed set-up ends with 120 and a failed exec with 127, both different from the expected
    // 2. _exit is used so that the child does not run the destructors it shares with the test,
    // which would delete the scratch directories, and does not flush buffered output a second
    // time.
    if (full < 0 || err < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
    dup2(full, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(program.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);

  // The exit status has a meaning only if the child ended by itself, so this is asserted before it
  // is read. A child killed by a signal fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  // The message is compared whole, including the system's text for the error. The reason thus has
  // to reach standard error, the one stream that still works.
  EXPECT_EQ(readFile(errPath),
            "tarven: the station check could not run: its findings cannot be written: No space "
            "left on device\n");
}

// A station whose story a run or a --serve call has written, and the problems the check then
// tells of it, clock texts masked, "STATION" and "BOARD" standing for the directories.
struct StoryCase {
  // Shown in the trace, and named in the skip message when the small file system cannot be
  // mounted.
  std::string what;
  // Brings the good station in `dir` to the state, the board's files in `board`.
  std::function<void(const std::string& dir, const std::string& board)> tell;
  std::vector<std::string> problems;  // each PROBLEM line, in order; no others
  bool smallDisk = false;  // the station lies on a file system of 64 KB (mounted as root)
};

ChildOutcome serveCall(const std::string& dir, const std::string& board, const std::string& import,
                       const std::string& message = messageText("CALLD", "", "SERVED")) {
  // The message file is written anew for each call, since a call that succeeds takes its file
  // away. This lets one story make several calls on the same board. `import` is relative to the
  // board, so "missing/import" names a file in a directory that does not exist.
  writeFile(board + "/incoming", message);
  ChildOptions options;
  options.args = {"--serve", board + "/incoming", board + "/" + import};
  return runChild(dir, options);
}

std::vector<StoryCase> storyCases() {
  // The first message can be answered. The second has a routing line with nothing after the "@",
  // which stops the run with failure code 5. One message is therefore answered and one is held, as
  // the first story expects.
  const std::string failing =
      messageText("CALLA", "", "FIRST") +
      crlfText({"SP ALL @ BOARD < CALLB", "SECOND", "R:240101/1200 @ ", "Body", "/EX"});
  auto failedRun = [=](const std::string& dir) {
    writeFile(dir + "/REPLY.IN", failing);
    // The status is 0 although the run was stopped, so a caller that looks at the status alone
    // learns nothing of the failure. That is why the check has to read it from the log.
    EXPECT_EQ(runChild(dir).exitStatus, 0);
  };
  return {
      {"a run stopped by a failure, its rest held",
       [=](const std::string& dir, const std::string&) { failedRun(dir); },
       {"PROBLEM: the newest failure in TARVEN.LOG, after the entry of ##-##-#### ##:##:##, "
        "stopped a run with failure code 5, Illegal function call (a routing line named no "
        "board); it kept the messages it did not answer in REPLY.HLD, and no message has been "
        "answered since. To do: correct the cause (see DIAGNOSTICS in tarven(1)), then let a run "
        "answer what waits.",
        "PROBLEM: REPLY.HLD holds 1 unanswered message from an earlier run. To do: fix the cause "
        "shown in the log, then hand them to a run (rename the file to REPLY.IN)."}},
      {"a failure that an answered message follows",
       [=](const std::string& dir, const std::string&) {
         failedRun(dir);
         // The held file would be a problem of its own, so it is removed to leave the log as the
         // one trace of the failure. The next run then answers two messages, which makes the older
         // failure no longer worth reporting: no problems are expected.
         fs::remove(dir + "/REPLY.HLD");
         writeFile(dir + "/REPLY.IN", kInput);
         EXPECT_EQ(runChild(dir).exitStatus, 0);
       },
       {}},
      {"a failed hand-over",
       [](const std::string& dir, const std::string& board) {
         // The message is answered but its reply cannot be delivered, so it stays in REPLY.OUT.
         // The check reports this as undelivered replies, with no separate line for the failure in
         // the log.
         EXPECT_EQ(serveCall(dir, board, "missing/import").exitStatus, 1);
       },
       {"PROBLEM: REPLY.OUT holds ### bytes of replies that a failed hand-over left, at "
        "##-##-#### ##:##:##: the replies cannot be handed over to BOARD/missing/import: the "
        "import file cannot be opened (failure code 53, File not found); they stay in "
        "REPLY.OUT, "
        "to go with the next call's. To do: correct the import path in the board's wrapper (or "
        "what the entry names); the next tarven --serve call hands them over with its own."}},
      {"a failed hand-over that the next call made good",
       [](const std::string& dir, const std::string& board) {
         EXPECT_EQ(serveCall(dir, board, "missing/import").exitStatus, 1);
         // The second call hands over the replies of both calls, so REPLY.OUT is empty and an
         // answered message follows the failure. Neither of the two reports applies any longer.
         EXPECT_EQ(serveCall(dir, board, "import").exitStatus, 0);
       },
       {}},
      {"a served batch left for want of a parameter file",
       [](const std::string& dir, const std::string& board) {
         // Without parameters the call takes the message in but cannot answer it. Two problems
         // follow: the missing file itself, found in the directory, and the failed call, found in
         // the log.
         fs::remove(dir + "/PARMS.QV");
         EXPECT_EQ(serveCall(dir, board, "import").exitStatus, 1);
       },
       {"PROBLEM: no parameter file: neither PARMS.QV nor REPLY.CFG is in the current "
        "directory, "
        "so a run would end with \"Can't find REPLY.CFG\" and answer nothing. To do: put "
        "PARMS.QV "
        "with a line \"QV_SIGN = \" and the station's call in the directory where tarven runs.",
        "PROBLEM: the newest failure in TARVEN.LOG, at ##-##-#### ##:##:##, is a --serve "
        "call's: "
        "there is no parameter file (neither PARMS.QV nor REPLY.CFG), so the batch stays in "
        "REPLY.IN, to be answered by the first call that finds one, and no message has been "
        "answered since. To do: correct what the entry names; the next call goes on."}},
      {"less free space than the batch needs",
       [](const std::string& dir, const std::string&) {
         // The input has at least 40000 bytes. The estimate starts with twice the input, so 80000
         // bytes or more, which is above the 65536 bytes of the whole file system. The problem is
         // thus certain before the log and the replies are added, and it does not depend on how
         // much the other files take.
         std::string input;
         while (input.size() < 40000) input += kInput;
         writeFile(dir + "/REPLY.IN", input);
       },
       {"PROBLEM: the station's file system has ### bytes free, less than the ### bytes the "
        "waiting batch may need (twice its input, a log entry a message and a reply an answered "
        "one): a run could stop with failure code 61, Disk full (the disk was full). To do: "
        "free "
        "space on that file system, or move the station to a larger one."},
       true},
      {"a run that filled the disk",
       [](const std::string& dir, const std::string&) {
         // The input takes at least 40000 of the 65536 bytes, which leaves less than 25536 for the
         // replies, the log and whatever else the run writes. It therefore answers some messages
         // and then runs out of space. The numbered callers make the messages distinct.
         std::string input;
         for (int i = 0; input.size() < 40000; ++i) {
           input += messageText("CALL" + std::to_string(i), "HOME.AREA", "SUBJECT",
                                std::string(200, 'b'));
         }
         writeFile(dir + "/REPLY.IN", input);
         // The run ends with status 0 here too, although it stopped with failure code 61. The
         // unanswered messages stay in REPLY.IN, so the check still finds a batch too large for
         // the space left and reports that before the failure.
         EXPECT_EQ(runChild(dir).exitStatus, 0);
       },
       {"PROBLEM: the station's file system has ### bytes free, less than the ### bytes the "
        "waiting batch may need (twice its input, a log entry a message and a reply an answered "
        "one): a run could stop with failure code 61, Disk full (the disk was full). To do: free "
        "space on that file system, or move the station to a larger one.",
        "PROBLEM: the newest failure in TARVEN.LOG, after the entry of ##-##-#### ##:##:##, "
        "stopped a run with failure code 61, Disk full (the disk was full); the messages not yet "
        "answered are still in REPLY.IN, which the next run answers, and no message has been "
        "answered since. To do: correct the cause (see DIAGNOSTICS in tarven(1)), then let a run "
        "answer what waits."},
       true},
  };
}

// `line` with its clock texts masked, every run of digits after "holds " or "has " or "the " and
// before " bytes" as "###", and the board's directory as "BOARD".
std::string maskedStory(std::string line, const std::string& board) {
  // The path is replaced first, before the clock texts and the numbers are masked: digits in a
  // scratch directory's name could otherwise be altered, and the path would no longer be found.
  // The loop ends because "BOARD" does not contain the path.
  for (std::size_t at; (at = line.find(board)) != std::string::npos;)
    line.replace(at, board.size(), "BOARD");
  line = maskClockTexts(line);
  for (std::size_t at = 0; (at = line.find(" bytes", at)) != std::string::npos; at += 6) {
    // The number is found by walking back from " bytes" over the digits. In "holds 312 bytes" the
    // space is at 9 and the walk stops at 6, so characters 6 to 8 become "###".
    std::size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    // No digit stands before the word, so there is nothing to mask; the search goes on after it.
    if (start == at) continue;
    line.replace(start, at - start, "###");
    // The replacement may change the length of the line, so the position is set again to the space
    // after "###". For "has 65536 bytes" it moves from 9 to 7; adding 6 then leads just past "
    // bytes", and nothing is skipped or found twice.
    at = start + 3;
  }
  return line;
}

// What the log and the station tell of earlier runs and calls is told by the check: the newest
// failure no answered message follows, the replies a failed hand-over left, free space short
// of what the batch needs.
TEST(StationCheck, TellsTheStationsStory) {
  std::vector<std::string> notRun;
  for (const StoryCase& c : storyCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ScratchDir board;
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + dir.path() + "' 2>/dev/null";
    // The mount is tried just for the cases that need it. Where it fails, as it does for a user
    // who may not mount, the case is noted and passed over, and the remaining stories are still
    // told.
    if (c.smallDisk && std::system(mount.c_str()) != 0) {
      notRun.push_back(c.what);
      continue;
    }
    // The station is planted after the mount, because a mount hides what the directory held
    // before.
    plantGoodStation(dir.path());
    c.tell(dir.path(), board.path());

    ChildOutcome check = runCheck(dir.path());
    if (c.smallDisk) {
      // Unmounted once the check has ended and before the ScratchDir goes at the end of this turn,
      // since a directory cannot be removed while a file system is mounted on it.
      EXPECT_EQ(std::system(("umount '" + dir.path() + "'").c_str()), 0);
    }

    std::vector<std::string> problems = problemLines(outputLines(check.output));
    for (std::string& line : problems) line = maskedStory(line, board.path());
    // The whole lists are compared, so a story with an empty list also proves that the check stays
    // silent about things that have been put right.
    EXPECT_EQ(problems, c.problems) << check.output;
    EXPECT_EQ(check.exitStatus, c.problems.empty() ? 0 : 1) << check.output;
  }
  // The skip comes after the loop, so the other stories have been judged by then. It names the
  // first of those that could not be run.
  if (!notRun.empty())
    GTEST_SKIP() << "needs root to mount a small file system: not run: " << notRun.front();
}

// The code points of UTF-8 `text`; a byte that does not decode is -1.
std::vector<long> codePointsOf(std::string_view text) {
  // Used to look at characters instead of bytes: 0x9B is a control character on its own but an
  // ordinary part of many UTF-8 sequences, so a search through the bytes could not tell the two
  // apart.
  std::vector<long> points;
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    // The first byte gives the length of the sequence. The values 0x80 to 0xC1 cannot begin one:
    // they are continuation bytes, or would encode a character in more bytes than it needs, so
    // they get length 0.
    std::size_t length = byte < 0x80    ? 1
                         : byte >= 0xF0 ? 4
                         : byte >= 0xE0 ? 3
                         : byte >= 0xC2 ? 2
                                        : 0;
    // A byte that cannot begin a sequence, or a sequence cut off by the end of the text, gives -1.
    // The decoding then moves on by a single byte, so one bad byte does not hide what follows.
    if (length == 0 || at + length > text.size()) {
      points.push_back(-1);
      ++at;
      continue;
    }
    // The shift leaves the payload bits of the first byte: 0x1F for length 2, 0x0F for 3 and 0x07
    // for 4. For C2 9B this gives 2, and the next byte adds six bits: 2 << 6 | 0x1B = 0x9B.
    long point = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) point = point << 6 | (text[at + i] & 0x3F);
    points.push_back(point);
    at += length;
  }
  return points;
}

// Control bytes in a subject, C0 and C1, raw and UTF-8 encoded, reach the operator as the glyphs
// a run's console shows for them, and no control character reaches the terminal.
TEST(StationCheck, ShowsStationTextAsARunShowsIt) {
  ScratchDir dir;
  plantGoodStation(dir.path());
  // ESC, a raw CSI (0x9B), a CSI in UTF-8 (C2 9B) and a raw NEL (0x85); the routing line that
  // names no board makes the check and the run name the message by its subject.
  const std::string subject =
      "A\x1b[2J\x9b"
      "31M\xc2\x9b"
      "0M\x85Z";
  // Each byte of the subject has its own glyph, so the UTF-8 form C2 9B becomes two glyphs and not
  // one control character. The printable "[2J" and "31M" stay as they are. The literals are split
  // before digits because a \x escape takes in every hexadecimal digit that follows it.
  const std::string shown =
      "A\xe2\x86\x90[2J\xc2\xa2"
      "31M\xe2\x94\xac\xc2\xa2"
      "0M\xc3\xa0Z";
  writeFile(dir.file("REPLY.IN"),
            crlfText({"SP ALL @ BOARD < CALLB", subject, "R:240101/1200 @ ", "Body", "/EX"}));

  // The check runs before the run, as in the test of the counts, so both meet the same input and
  // name the same subject.
  ChildOutcome check = runCheck(dir.path());
  ChildOutcome run = runChild(dir.path());

  EXPECT_EQ(check.exitStatus, 1) << check.output;
  EXPECT_NE(check.output.find("(subject \"" + shown + "\")"), std::string::npos) << check.output;
  EXPECT_NE(run.output.find("> Subject " + shown), std::string::npos) << run.output;
  for (long point : codePointsOf(check.output)) {
    // The line feed is the one control character allowed. DEL and the range 0x80 to 0x9F are
    // refused along with those below 0x20, and the -1 of a byte that did not decode fails as well,
    // so this also demands valid UTF-8.
    EXPECT_TRUE(point == '\n' ||
                (point >= 0x20 && point != 0x7F && !(point >= 0x80 && point <= 0x9F)))
        << "code point " << point << " in " << check.output;
  }
}

TEST(PlainCall, LettersAndDigitsWithOneNumberedSuffix) {
  // The forms at the edge of the rule: a digit in first place, a suffix of more than one digit, a
  // suffix of zero, and lower case, which the function accepts by itself without relying on the
  // sign having been put in upper case.
  for (std::string sign : {"N0XYZ", "MYSTN", "9A1AA", "N0XYZ-15", "K6BBB-0", "a1"}) {
    EXPECT_TRUE(isPlainCall(sign)) << sign;
  }
  // Each sign breaks the rule in one place: nothing at all, a hyphen without a number or without a
  // call, a second hyphen, a letter in the suffix, and characters other than letters, digits and
  // the hyphen. The byte 0xC4 checks that a letter means an ASCII letter, whatever a wider
  // character set would say.
  for (std::string sign : {"", "N0XYZ-", "-15", "N0XYZ-1-2", "N0XYZ-A", "N0XYZ--1", "N0 XYZ",
                           "N0XYZ/P", "N0XYZ;", "N0\xc4XYZ", "N0XYZ.#NCA"}) {
    EXPECT_FALSE(isPlainCall(sign)) << sign;
  }
}

}  // namespace
}  // namespace tarven::testing
