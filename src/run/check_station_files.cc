// The station check's findings on files put in a run's way.
#include "run/check_station_files.h"

#include <optional>
#include <vector>

#include "host/dos_name.h"
#include "host/file_look.h"
#include "host/host_file.h"
#include "log/activity_log.h"
#include "recovery/append_journal.h"
#include "run/one_file_one_name.h"
#include "text/channel_table.h"
#include "text/failure_code.h"
#include "text/host_failure.h"

namespace tarven {

namespace {

// Shared by the three problems in which a run does not act on the record: an unusable journal, one
// not believed and one set aside. A journal that cannot be read has its own advice, since that one
// stops the run.
constexpr std::string_view kToDoJournal =
    "find out who wrote it; a run never acts on such a record, and the file may be deleted";

std::optional<HostName> hostName(std::string_view dosName) {
  HostName name;
  if (mapDosName(dosName, NameUse::open, name) != HostError::none) return std::nullopt;
  return name;
}

// Gives nothing both for a name that does not map to a host name and for a look that fails; the
// callers then pass over that name without a word.
std::optional<FileLook> lookAt(CheckReport& report, std::string_view dosName) {
  std::optional<HostName> name = hostName(dosName);
  FileLook look;
  if (!name || report.channels.system().look(*name, look) != HostError::none) return std::nullopt;
  return look;
}

// What a run does with a file that another user's link stands in for; empty for none.
std::string linkOutcome(const FileSet& files, std::string_view name, const FileLook& look) {
  // Names are compared by value in a fixed order, so a name that is both the reply file and the
  // reply text gets the answer for the reply file.
  if (name == files.replyPath || name == kLogName) {
    return "a run does not write through it and fails as for a file it may not write";
  }
  if (name == files.textPath) {
    return look.danglingLink ? "a run does not create the reply text through it and fails at "
                               "the first reply"
                             : "a run does not read through it and fails at the first reply";
  }
  // What is left is the input file, the last of the four names checkLinks asks about. A name added
  // to its list needs a case of its own above, or it is described as the input.
  return "a run does not read through it and ends quietly, answering nothing";
}

// Another user's symbolic links, which a run follows in no part of a path: in a file's place,
// or on the way to it.
void checkLinks(CheckReport& report, const FileSet& files) {
  const std::string_view names[] = {files.inputPath, files.textPath, files.replyPath, kLogName};
  // Set at the first name found behind such a link, so that one linked directory holding all four
  // files is told once, under the first name, and not as four problems.
  bool onTheWay = false;
  for (std::string_view name : names) {
    std::optional<FileLook> look = lookAt(report, name);
    if (!look) continue;
    if (look->foreignLinkOnTheWay && !onTheWay) {
      onTheWay = true;
      reportProblem(report,
                    std::string(name) +
                        " lies in a directory reached through a symbolic link of another user: "
                        "a run follows no such link, and fails as for a file it may not open",
                    "put the directory itself in the link's place (a link of the user who runs "
                    "tarven is followed)");
    }
    // This test and the one for the way to the file stand before the symbolic link test, whose
    // "continue" ends the work on a name. One name can therefore yield more than one problem.
    if (look->foreignHardLink) {
      reportProblem(report,
                    std::string(name) +
                        " is another user's file with a second name (a hard link): " +
                        linkOutcome(files, name, *look),
                    "remove that name");
    }
    if (!look->foreignLink) continue;
    std::string what = std::string(name) + " is a symbolic link of another user";
    // Only for the reply text does linkOutcome tell a link to no file from other links, so only
    // there is it worth naming.
    if (name == files.textPath && look->danglingLink) what += " to no file";
    reportProblem(report, what + ": " + linkOutcome(files, name, *look),
                  name == files.textPath && look->danglingLink
                      ? "remove the link"
                      : "remove the link (a link of the user who runs tarven is followed)");
  }
}

void checkInputs(CheckReport& report, const FileSet& files, const std::string& namedInput) {
  std::vector<std::string> inputs = {namedInput};
  // After the fallback the two names differ, for example "NAME.IN" as named and "NAME" as used,
  // and something in the way of either is told. Without the fallback they are equal, and the name
  // is listed once so that one obstacle is not counted as two problems.
  if (files.inputPath != namedInput) inputs.push_back(files.inputPath);
  for (const std::string& name : inputs) {
    std::optional<FileLook> look = lookAt(report, name);
    if (!look || !look->inTheWay) continue;
    reportProblem(report,
                  name +
                      " is no regular file (a directory, a FIFO, a device or the like): a run "
                      "does not read it and ends quietly, answering nothing",
                  "move it out of the way");
  }
}

// The files of a run that are one file under two names.
void checkOneFileOneName(CheckReport& report, const FileSet& files) {
  const std::vector<NamedFile> named = runFiles(files);
  std::optional<SharedFile> shared = twoNamesOfOneFile(report.channels, named);
  // At most one shared pair is told in a check; when more names share a file, another pair can
  // show only once this one is put right.
  if (!shared) return;
  reportProblem(report,
                oneFileText(*shared) + ": a run refuses it before anything is written (" +
                    codeText(FailureCode::fileAlreadyOpen) + ") and leaves the input as it is",
                "give each of them a file of its own");
}

void checkJournal(CheckReport& report, const FileSet& files) {
  std::vector<std::string> targets;
  // The journal is judged against the host paths of the reply file and the log. A name that does
  // not map adds no target.
  for (std::string_view name : {std::string_view(files.replyPath), kLogName}) {
    if (std::optional<HostName> host = hostName(name)) {
      targets.push_back(report.channels.system().pathOf(*host, report.channels.directoryNames()));
    }
  }
  JournalFinding finding;
  // The finding is looked at only when the judging itself succeeded, and at most one branch of
  // this chain reports. A usable journal with any other verdict passes in silence.
  if (HostError error = judgeJournal(report.channels.system(), targets, finding);
      error != HostError::none) {
    reportProblem(report,
                  std::string(kJournalName) + " cannot be read: a run would stop at once (" +
                      codeText(failureCodeFor(error)) + ", exit status 255)",
                  "let the user who runs tarven read it, or remove it");
  } else if (finding.unusable) {
    reportProblem(report,
                  std::string(kJournalName) +
                      " is no regular file of the user who runs tarven (a link, a directory, a "
                      "FIFO, or another user's file): a run does not use it and sets it aside as " +
                      kSetAsideJournalName,
                  kToDoJournal);
  } else if (finding.verdict == JournalVerdict::notBelieved) {
    reportProblem(report,
                  std::string(kJournalName) + " holds a record a run would not believe (" +
                      finding.why + "): a run sets it aside as " + kSetAsideJournalName +
                      " and cuts or writes nothing",
                  kToDoJournal);
  } else if (finding.verdict == JournalVerdict::torn) {
    // A finding and not a problem: the next run mends this by itself, so the count of problems
    // stays as it is.
    reportFinding(report, "journal",
                  std::string(kJournalName) + " holds an append to " + finding.hostPath +
                      " that a killed run left half-written; a run puts the file back first");
  }
  // Looked at whatever the chain above found, since a record set aside earlier can lie beside a
  // new journal, and then both are reported.
  std::optional<HostName> setAside = hostName(kSetAsideJournalName);
  FileLook look;
  // Whatever stands under the name counts, be it a regular file, a directory or the like, or
  // another user's link.
  if (setAside && report.channels.system().look(*setAside, look) == HostError::none &&
      (look.exists || look.inTheWay || look.foreignLink)) {
    reportProblem(report,
                  std::string(kSetAsideJournalName) +
                      " holds a journal record an earlier run did not believe and set aside; "
                      "nothing was cut or written",
                  kToDoJournal);
  }
}

}  // namespace

// The four checks share only the report, and none of them stops the next, so their order decides
// just the order of the lines the operator reads.
void checkStationFiles(CheckReport& report, const FileSet& files, const std::string& namedInput) {
  checkInputs(report, files, namedInput);
  checkLinks(report, files);
  checkOneFileOneName(report, files);
  checkJournal(report, files);
}

}  // namespace tarven
