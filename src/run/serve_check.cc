// The check of the serve journal and of a progress record left without its input.
#include "run/serve_check.h"

#include <string>

#include "host/dos_name.h"
#include "host/file_look.h"
#include "run/hand_over.h"
#include "run/held_file.h"
#include "run/message_intake.h"
#include "run/progress_record.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"

namespace tarven {

namespace {

// Looks at what an earlier call or run left in the station directory and reports it, changing
// nothing. The journal is read through lookAtServeJournal, because readServeRecord would remove or
// rename what it finds. checkServeRecords looks at the journal and its set-aside name first, then
// at a progress record without its input, and both checks add to the same report.
constexpr std::string_view kToDoSetAside =
    "find out who put it there; no call or run acts on it, and it may be deleted";

// Whether anything is there by the DOS name, a file or something in a file's place.
bool somethingAt(HostFileSystem& system, std::string_view dosName, bool& isFile) {
  HostName name;
  FileLook look;
  // A name that cannot be mapped or looked at counts as nothing there. isFile is then left
  // untouched, so callers set it to false beforehand.
  if (mapDosName(dosName, NameUse::open, name) != HostError::none ||
      system.look(name, look) != HostError::none) {
    return false;
  }
  // isFile is narrower than the result: a dangling link alone gives true with isFile false. A
  // caller that needs a file must test both.
  isFile = look.exists;
  return look.exists || look.inTheWay || look.foreignLink || look.danglingLink;
}

void checkJournal(CheckReport& report) {
  // The payloads below are views into this object's storage, so it has to outlive their use.
  ServeRecord record;
  lookAtServeJournal(report.channels.system(), record);
  switch (record.state) {
    case ServeJournalState::none: break;
    case ServeJournalState::record: {
      // Every kind but intake goes to describeHandOver, so an empty text has to be handled next.
      std::string what = record.frame.kind == RecordKind::intake
                             ? describeIntake(record.frame.payload)
                             : describeHandOver(record.frame.payload, record.secondPayload);
      // This matches finishServeRecord, which acts on two kinds only and then removes the journal
      // whatever its kind.
      if (what.empty()) what = "a record of no kind a call knows: the next call or run removes it";
      reportFinding(report, "serve journal",
                    std::string(kServeJournalName) + " holds " + what +
                        "; nothing to do but let the next call or run take the station");
      break;
    }
    case ServeJournalState::setAside:
      reportProblem(report,
                    std::string(kServeJournalName) +
                        " is no record file of this station's (a link, a directory, a FIFO, a "
                        "device, another user's file, or a file of two names): the next call or "
                        "run sets it aside as " +
                        std::string(kSetAsideServeJournalName) + " and acts on nothing in it",
                    kToDoSetAside);
      break;
  }
  // Looked for whatever the state above, so one check can report both a refused journal and an
  // older one set aside. isFile is not used here: anything under that name counts.
  bool isFile = false;
  if (somethingAt(report.channels.system(), kSetAsideServeJournalName, isFile)) {
    reportProblem(report,
                  std::string(kSetAsideServeJournalName) +
                      " holds what an earlier call or run found in the serve journal's place "
                      "and set aside; nothing was done on its word",
                  kToDoSetAside);
  }
}

// A progress record whose input is gone (a run killed between deleting the two) applies to no
// input; the check of the input reports one that does.
void checkOrphanedProgress(CheckReport& report, const FileSet& files) {
  std::string record = besideInput(files, kProgressExtension);
  bool isFile = false;
  bool inputIsFile = false;
  HostFileSystem& system = report.channels.system();
  // Goes on only when the record is a file and the input is not. With both files present it
  // returns; with the input name missing, or held by something other than a file, the record is
  // reported.
  if (!somethingAt(system, record, isFile) || !isFile ||
      (somethingAt(system, files.inputPath, inputIsFile) && inputIsFile)) {
    return;
  }
  reportFinding(report, "progress record",
                record + " is left from a run whose input " + files.inputPath +
                    " is gone: it applies to no input the board hands over; it may be deleted "
                    "between runs");
}

}  // namespace

void checkServeRecords(CheckReport& report, const FileSet& files) {
  checkJournal(report);
  checkOrphanedProgress(report, files);
}

}  // namespace tarven
