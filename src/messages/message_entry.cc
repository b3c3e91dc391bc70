// The log line for one message.
#include "messages/message_entry.h"

#include "messages/message_scanner.h"
#include "text/clock_text.h"
#include "text/text_value.h"

namespace tarven {

std::string messageEntry(const ScannedMessage& message, std::string_view status,
                         const ClockReading& now) {
  std::string entry;
  // Both halves of the stamp come from the one reading `now`, so they cannot disagree across
  // midnight, and the temporaries last until the call has copied them.
  appendJoined(entry, {dateText(now), " ", timeText(now), "  ", message.senderAddress, " ",
                       message.subject, " ** ", status, " **"});
  return entry;
}

}  // namespace tarven
