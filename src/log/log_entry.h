// The activity log's line for one message of the input: when it was handled, who sent it, its
// subject and what became of it.
#pragma once

#include <string>
#include <string_view>

#include "host/clock.h"

namespace tarven {

// Date, time, two spaces, sender address, subject and "** status **":
// "03-07-2024 13:05:02  CALLA@HOME.AREA SUBJECT ** OK **".
std::string messageEntry(std::string_view senderAddress, std::string_view subject,
                         std::string_view status, const ClockReading& now);

// The entry of a message that was answered: status "OK".
std::string answeredEntry(std::string_view senderAddress, std::string_view subject,
                          const ClockReading& now);

// The entry that stands for the reply a message did not get: a reply's entry with
// "NOT ANSWERED: " and the reason ("OWN STATION", "AUTOMATIC REPLY") in place of "OK".
std::string unansweredEntry(std::string_view senderAddress, std::string_view subject,
                            std::string_view reason, const ClockReading& now);

}  // namespace tarven
