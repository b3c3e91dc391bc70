// The log line for one message.
#include "log/log_entry.h"

#include "text/clock_text.h"
#include "text/text_value.h"

namespace tarven {

std::string messageEntry(std::string_view senderAddress, std::string_view subject,
                         std::string_view status, const ClockReading& now) {
  std::string date = dateText(now);
  std::string time = timeText(now);
  // The sender and then the subject are cut so that the entry, its status included, is a
  // text value: a long subject is answered and logged all the same.
  std::size_t fixed = date.size() + 1 + time.size() + 2 + 1 + 4 + status.size() + 3;
  std::string_view sender = cutToFit(senderAddress, fixed);
  std::string_view cutSubject = cutToFit(subject, fixed + sender.size());
  std::string entry;
  appendJoined(entry, {date, " ", time, "  ", sender, " ", cutSubject, " ** ", status, " **"});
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
