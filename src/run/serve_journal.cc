// Reading, writing, clearing and removing the serve journal, and the fields of its records.
#include "run/serve_journal.h"

namespace tarven {

namespace {

std::string journalName() { return std::string(kServeJournalName); }

// The second record's payload, when it is of the first's kind.
std::string_view secondOf(const RecordLook& look) {
  return look.secondFound && look.second.kind == look.frame.kind ? look.second.payload
                                                                 : std::string_view();
}

}  // namespace

void lookAtServeJournal(HostFileSystem& system, ServeRecord& record) {
  RecordLook look = lookAtRecordFile(system, journalName(), record.storage, &record.secondStorage);
  record.frame = look.frame;
  record.secondPayload = secondOf(look);
  record.state = look.state == RecordFileState::record     ? ServeJournalState::record
                 : look.state == RecordFileState::unusable ? ServeJournalState::setAside
                                                           : ServeJournalState::none;
}

HostError readServeRecord(HostFileSystem& system, ServeRecord& record) {
  RecordLook look = lookAtRecordFile(system, journalName(), record.storage, &record.secondStorage);
  if (look.error != HostError::none) return look.error;
  record.frame = look.frame;
  record.secondPayload = secondOf(look);
  record.state = ServeJournalState::none;
  if (look.state == RecordFileState::record) record.state = ServeJournalState::record;
  if (look.state == RecordFileState::noRecord) return removeServeJournal(system);  // cut short
  if (look.state != RecordFileState::unusable) return HostError::none;
  record.state = ServeJournalState::setAside;
  return system.rename(journalName(), std::string(kSetAsideServeJournalName));
}

HostError removeServeJournal(HostFileSystem& system) {
  return removeRecordFile(system, journalName());
}

ServeJournal::~ServeJournal() {
  if (!file_.isOpen()) return;
  file_.close();
  if (!pending_) (void)removeServeJournal(system_);  // a record left stays for the next taker
}

HostError ServeJournal::write(RecordKind kind, const RecordFields& fields, bool durable) {
  if (!fields.fits()) return HostError::badName;  // a path too long for a record
  if (!file_.isOpen()) {
    // Opened in one call, made when missing. Whoever took the station before this call removed
    // or set aside any journal there was, so it is taken for made now: its name is synced with
    // its first record (once more than needed, for a journal that was there after all).
    HostError error = file_.open(system_, journalName(), FileAccess::readWrite, true);
    if (error != HostError::none) return error;
    made_ = true;
  }
  pending_ = true;
  syncedDirectory_ = false;
  if (HostError error = file_.write(kind, fields.payload()); error != HostError::none) {
    return error;
  }
  if (!durable) return HostError::none;
  if (made_) {
    made_ = false;
    syncedDirectory_ = true;
    return file_.syncWithName(journalName());  // the record and the journal's name
  }
  return file_.sync();
}

HostError ServeJournal::writeSecond(RecordKind kind, const RecordFields& fields) {
  if (!fields.fits()) return HostError::badName;
  if (!file_.isOpen()) return HostError::badName;  // there is no first record
  return file_.write(kind, fields.payload(), kSecondRecordAt);
}

HostError ServeJournal::clear() {
  if (!file_.isOpen()) return HostError::none;
  if (HostError error = file_.clear(); error != HostError::none) return error;
  pending_ = false;
  return HostError::none;
}

HostError ServeJournal::remove() {
  if (!file_.isOpen()) return HostError::none;
  file_.close();
  if (HostError error = removeServeJournal(system_); error != HostError::none) return error;
  pending_ = false;
  return HostError::none;
}

void addIdentity(RecordFields& fields, const FileIdentity& identity) {
  fields.number(identity.volume);
  fields.number(identity.number);
  fields.number(identity.numberHigh);
  fields.number(identity.birth);
}

bool readIdentity(FieldReader& fields, FileIdentity& identity) {
  return fields.number(identity.volume) && fields.number(identity.number) &&
         fields.number(identity.numberHigh) && fields.number(identity.birth);
}

}  // namespace tarven
