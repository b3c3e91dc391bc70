// Header test, routing scan and skip to the end of a message.
#include "messages/message_scanner.h"

#include "text/failure_code.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// The two items of a header line, as parts of that line.
struct Header {
  std::string_view toField;
  std::string_view call;
};

// The header is read as if one space followed it, so that a call at the end of the line is
// ended like any other; such a line must therefore leave room for that space.
void requireRoomForSpace(std::string_view line) {
  if (line.size() + 1 > kMaxTextLength) raise(FailureCode::illegalFunctionCall);
}

// Where the word starting at `from` ends: at the next space, else at the end of the line.
std::size_t wordEnd(std::string_view line, std::size_t from) {
  std::size_t space = line.find(' ', from);
  return space == std::string_view::npos ? line.size() : space;
}

std::optional<Header> parseHeader(std::string_view line) {
  requireRoomForSpace(line);
  long lt = findText(line, "<");
  if (lt == 0 || lt + 2 < 6) return std::nullopt;
  auto from = static_cast<std::size_t>(lt + 1);  // past "<" and one space
  if (from > line.size()) return std::nullopt;
  std::size_t end = wordEnd(line, from);
  if (end == from) return std::nullopt;
  return Header{line.substr(2, static_cast<std::size_t>(lt - 3)), line.substr(from, end - from)};
}

bool hasAt(std::string_view line) { return findText(line, "@") != 0; }

// "R:" exactly, upper-case R, anywhere in the line.
bool hasRoutingMark(std::string_view line) { return findText(line, "R:") != 0; }

// A routing line names a board after "@" and carries the "R:" mark.
bool isRoutingLine(std::string_view line) { return hasAt(line) && hasRoutingMark(line); }

// The board after the first "@" of the home line, without a leading ":" and without trailing
// bytes not above 0x20.
std::string_view homeBoard(std::string_view homeLine) {
  requireRoomForSpace(homeLine);
  auto from = static_cast<std::size_t>(findText(homeLine, "@"));  // just past the "@"
  std::string_view home = homeLine.substr(from, wordEnd(homeLine, from) - from);
  if (!home.empty() && home.front() == ':') home.remove_prefix(1);
  for (;;) {
    if (home.empty()) raise(FailureCode::illegalFunctionCall);
    if (static_cast<unsigned char>(home.back()) > 0x20) return home;
    home.remove_suffix(1);
  }
}

// Reads past blank lines after the subject into `current`; at least one line is read.
void firstLine(TextChannel& input, std::string& current) {
  do {
    input.readLine(current);
    if (input.atEnd()) break;
  } while (!startsVisible(current));
}

// Reads the routing lines that follow `current`, the first of them. Ends with the line before
// the body in `homeLine` and the first body line in `current`; gives false when the input
// ended first.
bool scanRouting(TextChannel& input, std::string& current, std::string& homeLine) {
  homeLine = current;
  while (!input.atEnd()) {
    std::swap(homeLine, current);
    input.readLine(current);
    if (isEndLine(current) || !hasRoutingMark(current)) return true;
  }
  return false;
}

void skipToEnd(TextChannel& input, std::string& line) {
  while (!isEndLine(line) && !input.atEnd()) input.readLine(line);
}

}  // namespace

bool isEndLine(std::string_view line) {
  std::string_view start = trimLeft(line).substr(0, 3);
  return start.size() == 3 && start[0] == '/' && (start[1] == 'E' || start[1] == 'e') &&
         (start[2] == 'X' || start[2] == 'x');
}

bool isHeaderLine(std::string_view line) {
  return line.size() + 1 <= kMaxTextLength && parseHeader(line).has_value();
}

bool scanMessage(std::string_view line, TextChannel& input, ScannedMessage& message,
                 ScanLines& lines) {
  std::optional<Header> header = parseHeader(line);
  if (!header) return false;
  message.senderAddress.assign(header->call);
  message.toField.assign(header->toField);
  std::string& current = lines.current;
  std::string& homeLine = lines.homeLine;
  input.readLine(current);  // the subject takes the message's only once it is read whole
  makeUpperCase(current);
  message.subject.swap(current);
  firstLine(input, current);
  if (!isRoutingLine(current)) {
    skipToEnd(input, current);
    return true;
  }
  bool bodyFollows = scanRouting(input, current, homeLine);
  if (hasAt(homeLine)) {
    std::string_view home = homeBoard(homeLine);
    message.senderAddress.clear();
    appendJoined(message.senderAddress, {header->call, "@", home});
  }
  if (bodyFollows) skipToEnd(input, current);
  return true;
}

std::optional<ScannedMessage> scanMessage(std::string_view line, TextChannel& input) {
  ScannedMessage message;
  ScanLines lines;
  if (!scanMessage(line, input, message, lines)) return std::nullopt;
  return message;
}

}  // namespace tarven
