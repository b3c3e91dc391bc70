// The log line for one message.
#include "log/log_entry.h"

#include "text/clock_text.h"
#include "text/text_value.h"

namespace tarven {

std::string messageEntry(std::string_view senderAddress, std::string_view subject,
                         std::string_view status, const ClockReading& now) {
  std::string entry;
  appendJoined(entry, {dateText(now), " ", timeText(now), "  ", senderAddress, " ", subject, " ** ",
                       status, " **"});
  return entry;
}

std::string answeredEntry(std::string_view senderAddress, std::string_view subject,
                          const ClockReading& now) {
  return messageEntry(senderAddress, subject, "OK", now);
}

std::string unansweredEntry(std::string_view senderAddress, std::string_view subject,
                            std::string_view reason, const ClockReading& now) {
  return messageEntry(senderAddress, subject, joinText({"NOT ANSWERED: ", reason}), now);
}

}  // namespace tarven
