// Finishing what the serve journal's record describes.
#include "run/serve_record.h"

#include "run/hand_over.h"
#include "run/message_intake.h"
#include "text/channel_table.h"
#include "text/host_failure.h"

namespace tarven {

// Reads the journal's record, lets its kind pick finishIntake or finishHandOver, and removes the
// journal last, so a failure raised on the way leaves the record for another try.
ServeJournalState finishServeRecord(ChannelTable& channels, const HostServices& host) {
  ServeRecord record;
  raiseOnError(readServeRecord(channels.system(), record));
  if (record.state != ServeJournalState::record) return record.state;
  if (record.frame.kind == RecordKind::intake) {
    raiseOnError(finishIntake(channels, record.frame.payload, kServeInputName));
  } else if (record.frame.kind == RecordKind::handOver) {
    raiseOnError(finishHandOver(channels, record.frame.payload, record.secondPayload, kServeReplyName, host));
  }
  // A record of neither kind also gets here, with nothing done for it, and is removed.
  raiseOnError(removeServeJournal(channels.system()));
  return record.state;
}

}  // namespace tarven
