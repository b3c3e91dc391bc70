// Header test, routing scan and skip to the end of a message.
#include "messages/message_scanner.h"

#include "config/run_state.h"
#include "text/failure_code.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

struct Header {
  std::string toField;
  std::string call;
};

std::optional<Header> parseHeader(std::string_view line) {
  std::string padded = joinText({line, " "});
  long lt = findText(padded, "<");
  if (lt == 0 || lt + 2 < 6) return std::nullopt;
  Header header;
  header.toField = midText(padded, 3, lt - 3);
  long start = lt + 2;  // "<" and one space
  long length = findText(padded, " ", start) - start;
  if (length < 1) return std::nullopt;
  header.call = midText(padded, start, length);
  return header;
}

bool hasAt(std::string_view line) { return findText(line, "@") != 0; }

// "R:" exactly, upper-case R, anywhere in the line.
bool hasRoutingMark(std::string_view line) { return findText(line, "R:") != 0; }

// A routing line names a board after "@" and carries the "R:" mark.
bool isRoutingLine(std::string_view line) { return hasAt(line) && hasRoutingMark(line); }

// The board after the first "@" of the home line, without a leading ":" and without trailing
// bytes not above 0x20.
std::string homeBoard(std::string_view homeLine) {
  long start = findText(homeLine, "@") + 1;
  std::string padded = joinText({homeLine, " "});
  std::string home = midText(padded, start, findText(padded, " ", start) - start);
  if (!home.empty() && home.front() == ':') home.erase(0, 1);
  for (;;) {
    if (home.empty()) raise(FailureCode::illegalFunctionCall);
    if (static_cast<unsigned char>(home.back()) > 0x20) return home;
    home.pop_back();
  }
}

// Reads past blank lines after the subject; at least one line is read.
std::string firstLine(TextChannel& input) {
  std::string current;
  while (!startsVisible(current)) {
    input.readLine(current);
    if (input.atEnd()) break;
  }
  return current;
}

struct RoutingScan {
  std::string homeLine;                 // the line before the body
  std::optional<std::string> bodyLine;  // none when the input ended first
};

RoutingScan scanRouting(TextChannel& input, std::string first) {
  RoutingScan scan{first, std::nullopt};
  std::string current = std::move(first);
  while (!input.atEnd()) {
    scan.homeLine = current;
    input.readLine(current);
    if (isEndLine(current) || !hasRoutingMark(current)) {
      scan.bodyLine = current;
      break;
    }
  }
  return scan;
}

void skipToEnd(TextChannel& input, std::string line) {
  while (!isEndLine(line) && !input.atEnd()) input.readLine(line);
}

}  // namespace

bool isEndLine(std::string_view line) {
  std::string_view start = trimLeft(line).substr(0, 3);
  return start.size() == 3 && start[0] == '/' && (start[1] == 'E' || start[1] == 'e') &&
         (start[2] == 'X' || start[2] == 'x');
}

std::optional<ScannedMessage> scanMessage(std::string_view line, TextChannel& input,
                                          RunState& state) {
  std::optional<Header> header = parseHeader(line);
  if (!header) return std::nullopt;
  ScannedMessage message{header->call, header->toField, upperCase(input.readLine())};
  state.subject = message.subject;
  std::string first = firstLine(input);
  if (!isRoutingLine(first)) {
    skipToEnd(input, first);
    return message;
  }
  RoutingScan scan = scanRouting(input, first);
  if (hasAt(scan.homeLine)) {
    message.senderAddress = joinText({header->call, "@", homeBoard(scan.homeLine)});
  }
  if (scan.bodyLine) skipToEnd(input, *scan.bodyLine);
  return message;
}

}  // namespace tarven
