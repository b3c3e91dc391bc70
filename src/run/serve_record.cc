// Finishing what the serve journal's record describes.
#include "run/serve_record.h"

#include <string>
#include <vector>

#include "run/hand_over.h"
#include "run/message_intake.h"
#include "text/channel_table.h"
#include "text/host_failure.h"

namespace tarven {

FinishedRecord finishServeRecord(ChannelTable& channels, const HostServices& host) {
  FinishedRecord finished;
  std::vector<std::string> lines;
  raiseOnError(readServeRecord(channels.system(), lines, finished.found));
  if (finished.found != ServeJournalState::record) return finished;
  if (isIntakeRecord(lines)) {
    raiseOnError(finishIntake(channels, lines, kServeInputName, finished.messageRemoved,
                              finished.message));
  } else if (isHandOverRecord(lines)) {
    raiseOnError(finishHandOver(channels, lines, kServeReplyName, host));
  }
  raiseOnError(removeServeJournal(channels.system()));
  return finished;
}

}  // namespace tarven
