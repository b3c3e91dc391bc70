// The serve journal "TARVEN.SRV" in the station directory: the one record of what a
// `tarven --serve` call has under way that a kill or a power cut could leave half done, the
// intake of its message (run/message_intake.h) or the hand-over of its replies
// (run/hand_over.h), never both at once. Whoever takes the station next, a call or a plain run,
// finishes what a record describes before it does anything else (run/serve_record.h).
//
// The journal is a record file of the recovery layer (recovery/record_file.h): its one record
// format and its one trust rule. Anything of that name the rule refuses (a link, a FIFO, a
// directory, a device, another user's file, a file of two names) is set aside as "TARVEN.SRX"
// for the operator, and the station goes on without it; bytes that hold no record that checks
// out (a journal cut short) are no record, and the journal is removed. A call makes the journal
// for its first record and keeps it open from step to step: a step that is over clears its
// record (the journal then holds none), and the journal is removed when the call is done with
// it, unless a record is left in it for whoever comes next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/host_file.h"
#include "recovery/record_file.h"
#include "recovery/record_format.h"

namespace tarven {

inline constexpr std::string_view kServeJournalName = "TARVEN.SRV";
inline constexpr std::string_view kSetAsideServeJournalName = "TARVEN.SRX";

// What reading the journal found.
enum class ServeJournalState { none, record, setAside };

struct ServeRecord {
  ServeJournalState state = ServeJournalState::none;
  RecordFrame frame;    // for a record: its kind and payload, a view into `storage`
  std::string storage;  // the bytes read
  // The journal's second record, which marks a step of the first done without writing over
  // it (a write cut short by a power cut would take both): empty when there is none.
  std::string_view secondPayload;
  std::string secondStorage;
};

// The journal's record; what the trust rule refuses is set aside first (setAside). An error
// when the journal is there and cannot be read or set aside.
HostError readServeRecord(HostFileSystem& system, ServeRecord& record);

// The same without changing anything, for the station check: setAside for a journal a call or
// run would set aside.
void lookAtServeJournal(HostFileSystem& system, ServeRecord& record);

// Removes the journal; a missing one is no error.
HostError removeServeJournal(HostFileSystem& system);

// The journal as one call writes it.
class ServeJournal {
 public:
  explicit ServeJournal(HostFileSystem& system) : system_(system) {}
  ~ServeJournal();  // removes the journal when it holds no record
  ServeJournal(const ServeJournal&) = delete;
  ServeJournal& operator=(const ServeJournal&) = delete;

  // Makes `fields` the record, of `kind`. With `durable`, the record is on disk when this
  // returns (and the journal's name, when it was made now).
  HostError write(RecordKind kind, const RecordFields& fields, bool durable);
  // Writes `fields` as the journal's second record, of `kind`, leaving the first as it is; it
  // goes with the first when that is cleared or the journal removed.
  HostError writeSecond(RecordKind kind, const RecordFields& fields);
  // The step the record described is over: the record is cleared, the journal kept for the
  // call's next record (and removed when this goes, holding none).
  HostError clear();
  // The call's last step is over: the journal is removed.
  HostError remove();
  // Whether the last write put the station directory on disk too (with every name made in it
  // before).
  bool syncedDirectory() const { return syncedDirectory_; }

 private:
  HostFileSystem& system_;
  RecordFile file_;
  bool made_ = false;     // opened (and most likely made) by this call: its name not yet synced
  bool pending_ = false;  // a record is in it
  bool syncedDirectory_ = false;
};

// Fields of a record: a file's identity.
void addIdentity(RecordFields& fields, const FileIdentity& identity);
bool readIdentity(FieldReader& fields, FileIdentity& identity);

}  // namespace tarven
