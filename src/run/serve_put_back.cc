// Handing the held messages back to the input file under the station's turn.
#include "run/serve_put_back.h"

#include <new>
#include <string>

#include "host/station_lock.h"
#include "log/activity_log.h"
#include "run/check_report.h"
#include "run/message_intake.h"
#include "run/run_sequence.h"
#include "run/serve_journal.h"
#include "run/serve_record.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

// Takes the station's turn, settles what was left under way, then passes the held file through the
// same intake as a served message. handBack raises its failures, and putBackHeld turns them into a
// line on `err` and a status. The lock is taken before any station file is opened and is held
// until putBackHeld returns.
constexpr std::string_view kHeldName = "REPLY.HLD";
constexpr int kNotDone = 1;

// Takes the held file in, when there is one; false when there is none.
bool handBack(ChannelTable& channels, ServeJournal& journal, const HostServices& host,
              std::int64_t& size) {
  const std::string_view appendedTo[] = {kServeReplyName, kLogName, kHeldName};
  repairTornAppend(channels, appendedTo);
  // Has to come before takeMessageIn, which writes its own record to the same journal and would
  // otherwise replace one not yet finished.
  finishServeRecord(channels, host);
  // Tested only now because the record just finished may have been the intake of this very file,
  // which ends with its deletion.
  if (!fileExists(channels, kHeldName)) return false;
  const HostName* name = nullptr;
  raiseOnError(channels.mapName(kHeldName, name));
  HostFile held;
  std::string path;
  bool created = false;
  raiseOnError(held.open(channels.system(), *name, FileAccess::read, channels.directoryNames(),
                         path, created));
  FileIdentity identity;
  raiseOnError(held.identity(identity));
  // Read before the intake deletes the file; the caller needs it for its closing message.
  raiseOnError(held.size(size));
  std::string inputPath;
  takeMessageIn(channels, journal, held, path, identity, kServeInputName, inputPath);
  return true;
}

}  // namespace

int putBackHeld(const HostServices& host, ConsoleDevice& device, std::FILE* out, std::FILE* err) {
  device.useClock(host.steadyClock);
  std::string refusal;
  StationLock station;
  // When holdStation fails, takeStation is not tried, and the refusal text is printed below.
  LockAttempt turn = holdStation(host, refusal) ? takeStation(station, host, device, refusal)
                                                : LockAttempt::impossible;
  if (turn == LockAttempt::impossible) {
    std::fprintf(err, "tarven: %s; REPLY.HLD is left as it is\n", printable(refusal).c_str());
    return kStationUnlockable;
  }
  if (turn == LockAttempt::busy) {
    std::fputs("tarven: the station stayed busy; REPLY.HLD is left as it is\n", err);
    return kNotDone;
  }
  ChannelTable channels(*host.files);
  // On return its destructor removes the journal unless a record is still pending, which then
  // stays for the next taker.
  ServeJournal journal(*host.files);
  std::int64_t size = 0;
  bool handed = false;
  std::string failure;
  try {
    handed = handBack(channels, journal, host, size);
  } catch (const Failure& raised) {
    failure = codeText(raised.code);
  } catch (const std::bad_alloc&) {
    failure = codeText(FailureCode::outOfMemory);
  }
  if (!failure.empty()) {
    std::fprintf(err, "tarven: REPLY.HLD cannot be handed back (%s); it stays\n",
                 failure.c_str());
    return kNotDone;
  }
  // The temporary string lives until the whole fputs call ends, so the pointer from c_str() stays
  // valid while it is written.
  std::fputs(handed ? ("REPLY.HLD handed back to REPLY.IN: " + counted(size, "byte") +
                       "; the next call or run answers them\n")
                          .c_str()
                    : "no held file: nothing to hand back\n",
             out);
  return 0;
}

}  // namespace tarven
