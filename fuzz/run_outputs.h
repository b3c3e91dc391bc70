// Recognising what a run writes: complete replies in the reply file, and entries and failure
// blocks in the activity log, for the whole-run fuzz target.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"

namespace tarven::fuzzing {

inline constexpr std::string_view kCrLf = "\r\n";
inline constexpr std::string_view kSeparator =
    "------------------------------------------------------------------";
// The first lines of a failure block, up to the failure's text.
inline constexpr std::string_view kBlockStart =
    "*** TARVEN   *** Execution error ( Error #7 is out of memory )\r\n"
    "You may probably continue if you kill this message # below or reboot\r\n"
    "Type of error > ";
// The texts of the failures a whole run can log in a block: 5 and 62 (a message the scanner
// cannot take) by their numbers, 14 (a line longer than a text value) by its own text.
inline constexpr std::string_view kBlockFailures[] = {
    "Probable fatal Error , Contact MORVE with this number > 5",
    "Probable fatal Error , Contact MORVE with this number > 62",
    "System out of STRING SPACE",
};

// The clock the whole-run target gives a run, and how dates and times then read.
inline constexpr ClockReading kFixedClock{2024, 3, 5, 14, 7, 9, 30};
inline constexpr std::string_view kStamp = "03-05-2024 14:07:09";

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool hasLowerCase(std::string_view text);

// The lines, each followed by CR LF.
std::string joinLines(std::initializer_list<std::string_view> lines);

// The end of every reply for a reply text file holding `replyText`: the body, an empty line,
// the identification line, an empty line and "/EX". Nothing when the text cannot be read.
std::optional<std::string> replyTail(const std::string& replyText);

// The sender address of `unit` when it is one complete reply signed `sign` and ending in
// `tail`, with a subject free of a-z; nothing otherwise.
std::optional<std::string> replySender(std::string_view unit, std::string_view sign,
                                       std::string_view tail);

// What a log unit is: an entry of the fixed clock, "OK" for a reply or "NOT ANSWERED: " and
// the reason for a message left unanswered, or a failure block naming failure 5, 14 or 62.
struct LogUnit {
  bool failureBlock = false;
  std::string failureText;  // a failure block's text, one of kBlockFailures
  std::string sender;       // an entry's sender address
  std::string subject;      // an entry's subject, free of a-z
  std::string status;       // an entry's status
};

// The unit recognised, or nothing for anything else.
std::optional<LogUnit> logUnit(std::string_view unit);

// Whether the rules that leave a message unanswered agree with `entry`'s status for station
// `sign`: the call before the first "@" upper-cased is the sign, or the subject begins
// "RE: MSG. TO ".
bool statusFitsGuard(const LogUnit& entry, std::string_view sign);

}  // namespace tarven::fuzzing
