// The order of the station check: the file set and what the host says of each file, the
// parameter file, the files' contents, the log, the input, and the result.
#include "run/station_check.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "config/run_state.h"
#include "host/dos_name.h"
#include "host/file_look.h"
#include "host/host_file.h"
#include "host/process.h"
#include "host/station_lock.h"
#include "log/activity_log.h"
#include "run/check_byte_order_mark.h"
#include "run/check_contents.h"
#include "run/check_free_space.h"
#include "run/check_log_story.h"
#include "run/check_report.h"
#include "run/check_station_files.h"
#include "run/file_set.h"
#include "run/held_file.h"
#include "run/progress_record.h"
#include "run/serve_check.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::string_view kToDoFile = "let the user who runs tarven write to it";
constexpr std::string_view kToDoDirectory = "let the user who runs tarven write to that directory";

// What the host says of the three files of the run; nothing for a file it cannot look at.
struct FileSetLook {
  std::optional<FileLook> input;
  std::optional<FileLook> reply;
  std::optional<FileLook> text;
};

// The file set of a run, and the input name the tail gave before the fallback.
struct NamedFileSet {
  FileSet files;
  std::string namedInput;
};

// A tail without "/" names no files: a run takes the default names, which its writer hardly
// meant.
void checkTailSlash(CheckReport& report, std::string_view tail) {
  if (tail.empty() || tail.find('/') != std::string_view::npos) return;
  reportProblem(report, "command tail '" + std::string(tail) + "' has no '/': a run uses REPLY.*",
                "put \"/\" and one further character in front of the base name, as in /XMSG1, "
                "or give no tail for the REPLY files");
}

std::optional<NamedFileSet> checkFileSet(CheckReport& report, std::string_view tail) {
  reportFinding(report, "command tail", tail.empty() ? "none" : quoted(tail));
  checkTailSlash(report, tail);
  NamedFileSet named;
  if (auto code = failureIn([&] {
        named.files = fileSetFromTail(tail);
        named.namedInput = named.files.inputPath;
        applyInputFallback(report.channels, named.files);
      })) {
    reportProblem(report,
                  "the command tail gives no file names: a run would stop at once (" +
                      codeText(*code) + ", exit status 255)",
                  "correct the base name the board's server passes after \"/\" and one further "
                  "character, as in /XMSG1 (see OPTIONS and DOS FILE NAMES in " +
                      std::string(manualName()) + ")");
    return std::nullopt;
  }
  return named;
}

// "exists", or why not; `missing` follows "does not exist".
std::string presence(const FileLook& look, std::string_view missing) {
  if (look.exists) return "exists";
  if (look.inTheWay) return "is not a file";
  return "does not exist" + std::string(missing);
}

// Reports "label: name, exists" (or why not), the name followed by `note`.
std::optional<FileLook> lookAt(CheckReport& report, std::string_view label, std::string_view name,
                               std::string_view note, std::string_view missing) {
  FileLook look;
  if (auto code = failureIn([&] {
        HostName hostName;
        raiseOnError(mapDosName(name, NameUse::open, hostName));
        raiseOnError(report.channels.system().look(hostName, look));
      })) {
    reportFinding(report, label, std::string(name) + ", cannot be looked at");
    reportProblem(report,
                  std::string(name) + " is not a name a run can open (" + codeText(*code) + ")",
                  "correct the base name the board's server passes (see DOS FILE NAMES in " +
                      std::string(manualName()) + ")");
    return std::nullopt;
  }
  reportFinding(report, label,
                std::string(name) + std::string(note) + ", " + presence(look, missing));
  return look;
}

// The problem, if any, that keeps a run from creating the file `name` when it is missing;
// `fails` says when the run would fail. False when there is one.
bool checkCreatable(CheckReport& report, std::string_view name, const FileLook& look,
                    const std::string& fails) {
  if (look.inTheWay) {
    reportProblem(report, std::string(name) + " is a directory or another non-file" + fails,
                  "move it out of the way");
  } else if (!look.directoryExists) {
    reportProblem(report, "the directory of " + std::string(name) + " does not exist" + fails,
                  "create it, or correct the base name");
  } else if (!look.exists && !look.directoryWritable) {
    reportProblem(
        report, std::string(name) + " cannot be created, as its directory is not writable" + fails,
        kToDoDirectory);
  } else {
    return true;
  }
  return false;
}

// The problem, if any, that keeps a run from writing the file `name` (creating it when it is
// missing); `when` says when the run would fail.
void checkWritable(CheckReport& report, std::string_view name, const FileLook& look,
                   std::string_view when) {
  std::string fails = ": a run would fail " + std::string(when);
  if (checkCreatable(report, name, look, fails) && look.exists && !look.writable) {
    reportProblem(report, std::string(name) + " is not writable" + fails, kToDoFile);
  }
}

void checkDeletable(CheckReport& report, std::string_view name, const FileLook& look) {
  if (!look.exists || look.directoryWritable) return;
  reportProblem(report,
                std::string(name) +
                    " cannot be deleted, as its directory is not writable: a run would answer "
                    "the batch, fail at its end and leave the input to be answered again",
                kToDoDirectory);
}

// An input that another user's link stands in for, or that lies beyond one, is no input to a
// run: it does not read through the link and ends quietly.
void checkInputLink(CheckReport& report, const std::string& input) {
  HostName name;
  FileLook look;
  if (mapDosName(input, NameUse::open, name) != HostError::none ||
      report.channels.system().look(name, look) != HostError::none ||
      (!look.foreignLink && !look.foreignLinkOnTheWay)) {
    return;
  }
  reportProblem(report,
                input + (look.foreignLink ? " is" : " lies beyond") +
                    " a symbolic link of another user: a run does not read through it and ends "
                    "quietly, answering nothing",
                "put the file or directory itself in the link's place (a link of the user who "
                "runs tarven is followed)");
}

FileSetLook lookAtFileSet(CheckReport& report, const NamedFileSet& named) {
  const FileSet& files = named.files;
  std::string fellBack =
      files.inputPath == named.namedInput ? "" : " (" + named.namedInput + " does not exist)";
  FileSetLook looks;
  looks.input =
      lookAt(report, "input file", files.inputPath, fellBack, ", so a run now would end quietly");
  if (looks.input) checkDeletable(report, files.inputPath, *looks.input);
  checkInputLink(report, named.namedInput);
  looks.reply = lookAt(report, "reply file", files.replyPath, "", " (a run creates it)");
  if (looks.reply) checkWritable(report, files.replyPath, *looks.reply, "at the first reply");
  looks.text = lookAt(report, "reply text file", files.textPath, "", "");
  if (looks.text) {
    // A run only reads the reply text (whether it can is the contents check's), and makes it
    // when it is missing.
    checkCreatable(report, files.textPath, *looks.text, ": a run would fail at the first reply");
  }
  return looks;
}

void checkLog(CheckReport& report) {
  std::optional<FileLook> look = lookAt(report, "log", kLogName, "", " (a run creates it)");
  if (!look) return;
  if (look->exists) reportFinding(report, "log size", counted(look->size, "byte"));
  checkWritable(report, kLogName, *look, "when it writes the log");
  if (look->exists && look->size < kLogKeptFrom && !look->directoryWritable) {
    reportProblem(report,
                  std::string(kLogName) +
                      " holds less than 60 bytes and cannot be removed, as the current directory "
                      "is not writable: a run that answers nothing would fail at its end",
                  kToDoDirectory);
  }
}

// Said only when a run holds the station now: its files may change under the check.
void checkRunInProgress(CheckReport& report) {
  if (!stationHeldByAnotherRun(report.channels.system())) return;
  reportFinding(report, "station lock",
                "held by a run now: what follows may change as it works, and a run started now "
                "waits for it to end (up to 10 minutes)");
}

// A lock file a run could not open for writing, or make: such a station is not run at all.
void checkStationLock(CheckReport& report) {
  HostName name;
  FileLook look;
  if (mapDosName(kStationLockName, NameUse::open, name) != HostError::none ||
      report.channels.system().look(name, look) != HostError::none) {
    return;
  }
  bool lockable = look.exists ? look.writable && !look.foreignLink
                              : look.directoryWritable && !look.inTheWay && !look.foreignLink;
  if (lockable) return;
  reportProblem(report,
                std::string(kStationLockName) +
                    (look.exists ? " cannot be opened for writing"
                                 : " cannot be made in the station directory") +
                    ": a run cannot lock the station, and does not run (exit status 3)",
                "let the user who runs tarven write the station directory and its " +
                    std::string(kStationLockName));
}

void checkFiles(CheckReport& report, std::string_view tail) {
  std::optional<NamedFileSet> named = checkFileSet(report, tail);
  checkRunInProgress(report);
  checkStationLock(report);
  FileSetLook looks = named ? lookAtFileSet(report, *named) : FileSetLook{};
  FileSet files = named ? named->files : FileSet{};
  std::optional<StationConfig> config = checkStationConfig(report);
  if (looks.text) checkReplyText(report, files.textPath, *looks.text);
  if (looks.reply) checkReplyEnd(report, files.replyPath, *looks.reply);
  checkLog(report);
  std::optional<InputTally> tally;
  if (looks.input) tally = checkMessages(report, files.inputPath, *looks.input, config);
  if (tally)
    checkFreeSpace(report, *tally, looks.text && looks.text->exists ? looks.text->size : 0);
  if (named) {
    noteByteOrderMarks(report,
                       {stationConfigName(report.channels), files.textPath, files.inputPath});
    checkLogStory(report, files, looks.reply);
    if (looks.input && looks.input->exists) {
      checkProgressRecord(report, besideInput(files, kProgressExtension), files.inputPath);
    }
    checkHeldFile(report, heldName(files), named->namedInput);
    checkStationFiles(report, files, named->namedInput);
    checkServeRecords(report, files);
  }
  reportFinding(
      report, "result",
      report.problems == 0 ? "no problems found" : counted(report.problems, "problem") + " found");
}

int cannotCheck(std::FILE* err, const std::string& why) {
  std::fprintf(err, "tarven: the station check could not run: %s\n", why.c_str());
  return kCheckFailed;
}

}  // namespace

int checkStation(std::string_view tail, HostFileSystem& files, std::FILE* out, std::FILE* err) {
  ChannelTable channels(files);  // the files the check reads, all closed when it ends
  CheckReport report{channels, out};
  try {
    checkFiles(report, tail);
  } catch (const Failure& failure) {
    return cannotCheck(err, codeText(failure.code));
  } catch (const std::bad_alloc&) {
    return cannotCheck(err, codeText(FailureCode::outOfMemory));
  }
  channels.closeAll();
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    return cannotCheck(err, std::string("its findings cannot be written: ") + std::strerror(errno));
  }
  return report.problems == 0 ? kCheckPassed : kCheckFoundProblems;
}

}  // namespace tarven
