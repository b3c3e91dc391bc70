// The message scanner: recognises a message in the input and takes what a reply needs.
//
// A header line holds a "<" at position 4 or later and a sender call starting two characters
// after it. The line after the header is the subject. Routing lines hold "R:" (case-sensitive)
// and, after "@", the board that forwarded the message; they start at the first non-blank line
// when that line holds both, and run to the first line without "R:". Any other first line
// (a mail address, "Meeting @ 5pm") is the body's first line. The home board is taken from
// the last routing line before the body. The message ends with a line starting "/EX" (any
// case, after spaces).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarven {

class TextChannel;

struct ScannedMessage {
  std::string senderAddress;  // the call, and "@" + home board when one was found
  std::string toField;        // the header from position 3 to before the "<", untrimmed
  std::string subject;        // the line after the header, upper-cased, untrimmed
};

// The lines the scanner reads past the subject, in storage its caller keeps from message to
// message.
struct ScanLines {
  std::string current;
  std::string homeLine;
};

// Whether `line` ends a message: its first three characters after any leading spaces are
// "/EX" in any case. Boards take such a line for the end of any message, a reply included.
bool isEndLine(std::string_view line);

// Whether `line` is a header line, as scanMessage decides it, without failing on any line.
bool isHeaderLine(std::string_view line);

// Decides whether `line` (just read from `input`) is a header. When it is not, returns nothing
// and reads nothing more. When it is, reads the rest of the message up to and including its
// "/EX" line, and returns the message. Raises 62 when the header or the subject is the last
// line, and 5 when the home board comes out empty.
std::optional<ScannedMessage> scanMessage(std::string_view line, TextChannel& input);
// The same into `message`, whose storage is reused as is that of `lines`; gives whether `line`
// was a header. On a false result `message` is left as it was. On a failure its subject is the
// new message's once that was read whole, else still the one it held.
bool scanMessage(std::string_view line, TextChannel& input, ScannedMessage& message,
                 ScanLines& lines);

}  // namespace tarven
