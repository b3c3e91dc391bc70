// The reference message scanner. Positions in the comments are 1-based, as the rules count
// them; the code uses 0-based indexes.
#include "reference_scanner.h"

namespace tarven::fuzzing {

namespace {

constexpr int kIllegalFunctionCall = 5;

// Joining texts to 32768 bytes or more fails with 5.
std::string joined(const std::string& a, const std::string& b) {
  if (a.size() + b.size() > kReferenceMaxText) throw ReferenceFailure{kIllegalFunctionCall};
  return a + b;
}

bool endLine(const std::string& line) {
  return referenceUpper(withoutLeadingSpaces(line).substr(0, 3)) == "/EX";
}

struct Header {
  std::string toField;
  std::string call;
};

std::optional<Header> header(const std::string& line) {
  std::string padded = joined(line, " ");
  std::size_t lt = padded.find('<');
  if (lt == std::string::npos) return std::nullopt;
  long q = static_cast<long>(lt) + 1;  // position of "<"
  if (q + 2 < 6) return std::nullopt;
  Header found;
  found.toField = padded.substr(2, static_cast<std::size_t>(q - 3));
  long s = q + 2;  // where the call begins
  auto sIndex = static_cast<std::size_t>(s - 1);
  std::size_t space = sIndex < padded.size() ? padded.find(' ', sIndex) : std::string::npos;
  long spacePosition = space == std::string::npos ? 0 : static_cast<long>(space) + 1;
  long n = spacePosition - s;
  if (n < 1) return std::nullopt;
  found.call = padded.substr(sIndex, static_cast<std::size_t>(n));
  return found;
}

// The board after the first "@" of the home line.
std::string homeBoard(const std::string& homeLine) {
  std::size_t at = homeLine.find('@');
  std::string padded = joined(homeLine, " ");
  std::size_t from = at + 1;
  std::size_t space = padded.find(' ', from);
  std::string home = padded.substr(from, space - from);
  if (!home.empty() && home.front() == ':') home.erase(0, 1);
  for (;;) {
    if (home.empty()) throw ReferenceFailure{kIllegalFunctionCall};
    if (static_cast<unsigned char>(home.back()) > 0x20) return home;
    home.pop_back();
  }
}

}  // namespace

std::optional<ReferenceMessage> referenceScan(const std::string& line, ReferenceReader& input,
                                              std::string& subject) {
  std::optional<Header> head = header(line);
  if (!head) return std::nullopt;
  ReferenceMessage message;
  message.toField = head->toField;
  message.senderAddress = head->call;
  message.subject = referenceUpper(input.readLine());
  subject = message.subject;

  // Skip blank lines; at least one line is read.
  std::string current;
  std::string previous;
  for (;;) {
    if (referenceVisible(current)) break;
    current = input.readLine();
    previous = current;
    if (input.atEnd()) break;
  }

  // The first line starts the routing lines only when it holds both "@" and "R:".
  std::optional<std::string> body;
  if (previous.find('@') == std::string::npos || previous.find("R:") == std::string::npos) {
    body = previous;
  } else {
    while (!input.atEnd()) {
      previous = current;
      current = input.readLine();
      if (endLine(current) || current.find("R:") == std::string::npos) {
        body = current;
        break;
      }
    }
    if (previous.find('@') != std::string::npos) {
      message.senderAddress = joined(joined(head->call, "@"), homeBoard(previous));
    }
  }

  if (body) {
    std::string b = *body;
    while (!endLine(b) && !input.atEnd()) b = input.readLine();
  }
  return message;
}

}  // namespace tarven::fuzzing
