// Recognising complete replies, log entries and failure blocks.
#include "run_outputs.h"

#include <vector>

#include "reference_reader.h"
#include "text/program_title.h"

namespace tarven::fuzzing {

// Recognises replies and log units by matching fixed text at both ends and then checking what lies
// between. replyTail builds the closing part that replySender expects as its tail, and logUnit
// yields the sender, subject and status that statusFitsGuard weighs. An empty optional means the
// text did not fit, or in replyTail that a line was too long to read.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool hasLowerCase(std::string_view text) {
  return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos;
}

std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line);
    text.append(kCrLf);
  }
  return text;
}

std::optional<std::string> replyTail(const std::string& replyText) {
  std::vector<std::string> lines;
  try {
    ReferenceReader reader(replyText);
    while (!reader.atEnd()) lines.push_back(reader.readLine());
  } catch (const ReferenceFailure&) {
    return std::nullopt;
  }
  std::size_t first = 0;
  while (first < lines.size() && !referenceVisible(lines[first])) ++first;
  // When every line is blank the last one is kept, so three blank lines shrink to one.
  if (first == lines.size()) first = lines.empty() ? 0 : lines.size() - 1;
  std::string tail;
  // An empty reply text still puts one blank line ahead of the closing lines.
  if (lines.empty()) tail.append(kCrLf);
  for (std::size_t i = first; i < lines.size(); ++i) tail += lines[i] + std::string(kCrLf);
  tail += joinLines({"", tarven::kIdentificationLine, "", "/EX"});
  return tail;
}

std::optional<std::string> replySender(std::string_view unit, std::string_view sign,
                                       std::string_view tail) {
  if (!startsWith(unit, "SP ") || !endsWith(unit, tail)) return std::nullopt;
  if (unit.find('\x1A') != std::string_view::npos) return std::nullopt;
  std::size_t space = unit.find(' ', 3);
  // The sender starts at index 3, after "SP ", so a space found right there means an empty sender.
  if (space == std::string_view::npos || space == 3) return std::nullopt;
  std::string lead = " < " + std::string(sign) + "\r\nRE: Msg. to ";
  std::string_view rest = unit.substr(space);
  // Both ends were matched separately and could overlap in a short unit; the size test rules that
  // out and keeps the length of middle from wrapping.
  if (!startsWith(rest, lead) || rest.size() < lead.size() + tail.size()) return std::nullopt;
  std::string_view middle = rest.substr(lead.size(), rest.size() - lead.size() - tail.size());
  // middle = toField CR LF "Subject of Msg. " subject CR LF, the subject without a-z.
  constexpr std::string_view kSubject = "\r\nSubject of Msg. ";
  if (!endsWith(middle, kCrLf)) return std::nullopt;
  // The To field may itself contain kSubject, so each occurrence is tried. Since kSubject has
  // lower-case letters, a split that leaves another one in the subject fails, and the last
  // occurrence decides.
  for (std::size_t at = middle.find(kSubject); at != std::string_view::npos;
       at = middle.find(kSubject, at + 1)) {
    std::size_t from = at + kSubject.size();
    if (from + kCrLf.size() > middle.size()) break;
    if (!hasLowerCase(middle.substr(from, middle.size() - kCrLf.size() - from))) {
      return std::string(unit.substr(3, space - 3));
    }
  }
  return std::nullopt;
}

std::optional<LogUnit> logUnit(std::string_view unit) {
  std::string end = std::string(kCrLf) + std::string(kSeparator) + std::string(kCrLf);
  if (!endsWith(unit, end) || unit.find('\x1A') != std::string_view::npos) return std::nullopt;
  // A unit that begins as a failure block is never tried as an ordinary entry, even when no known
  // failure text follows.
  if (startsWith(unit, kBlockStart)) {
    std::string_view told = unit.substr(kBlockStart.size());
    for (std::string_view text : kBlockFailures) {
      if (startsWith(told, std::string(text) + "> Message # >> Subject ")) {
        return LogUnit{.failureBlock = true, .failureText = std::string(text)};
      }
    }
    return std::nullopt;
  }
  std::string lead = std::string(kStamp) + "  ";
  if (!startsWith(unit, lead)) return std::nullopt;
  for (std::string_view status :
       {"OK", "NOT ANSWERED: OWN STATION", "NOT ANSWERED: AUTOMATIC REPLY"}) {
    std::string statusEnd = " ** " + std::string(status) + " **" + end;
    if (!endsWith(unit, statusEnd)) continue;
    std::size_t space = unit.find(' ', lead.size());
    if (space == std::string_view::npos || space == lead.size()) return std::nullopt;
    // The space after the sender must not be the one that opens statusEnd. An empty subject
    // therefore shows two spaces, as in "CALL  ** OK **", and gives length 0 below.
    if (space + 1 + statusEnd.size() > unit.size()) return std::nullopt;
    std::string_view subject = unit.substr(space + 1, unit.size() - statusEnd.size() - space - 1);
    if (hasLowerCase(subject)) return std::nullopt;
    return LogUnit{.sender = std::string(unit.substr(lead.size(), space - lead.size())),
                   .subject = std::string(subject),
                   .status = std::string(status)};
  }
  return std::nullopt;
}

bool statusFitsGuard(const LogUnit& entry, std::string_view sign) {
  // Without "@" find returns npos and the whole sender is the call; "n0call@abc" becomes "N0CALL".
  // The sign is compared as given, so it must already be in upper case, as referenceStation
  // returns it.
  std::string call = entry.sender.substr(0, entry.sender.find('@'));
  for (char& c : call) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The own-station test goes first, so an automatic reply from the station itself must carry the
  // own-station status.
  if (call == sign) return entry.status == "NOT ANSWERED: OWN STATION";
  // The prefix is the reply's "RE: Msg. to " in upper case, because logUnit accepts no subject
  // with a-z.
  if (startsWith(entry.subject, "RE: MSG. TO ")) {
    return entry.status == "NOT ANSWERED: AUTOMATIC REPLY";
  }
  return entry.status == "OK";
}

}  // namespace tarven::fuzzing
