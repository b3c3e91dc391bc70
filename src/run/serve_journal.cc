// Reading, writing and removing the serve journal's record, and its fields.
#include "run/serve_journal.h"

#include <charconv>

namespace tarven {

namespace {

// A record is written in one write within the journal's first page.
constexpr std::size_t kLongestRecord = 4096;
constexpr std::string_view kSumPrefix = "sum ";
constexpr char kHexDigits[] = "0123456789abcdef";

template <typename Number>
bool parseNumber(std::string_view text, Number& number, int base = 10) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// FNV-1a over the record's lines.
std::uint64_t checksumOf(std::string_view bytes) {
  std::uint64_t sum = 14695981039346656037ULL;
  for (char byte : bytes) {
    sum ^= static_cast<unsigned char>(byte);
    sum *= 1099511628211ULL;
  }
  return sum;
}

std::string sumLine(std::string_view lines) {
  std::uint64_t sum = checksumOf(lines);
  std::string text(kSumPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) text += kHexDigits[(sum >> shift) & 0xF];
  return text + "\n";
}

// The lines of the record `bytes` hold, checksum checked; false when they hold none.
bool parseRecord(std::string_view bytes, std::vector<std::string>& lines) {
  lines.clear();
  std::size_t sumAt = bytes.rfind(kSumPrefix);
  if (sumAt == std::string_view::npos || (sumAt != 0 && bytes[sumAt - 1] != '\n')) return false;
  std::string_view body = bytes.substr(0, sumAt);
  if (bytes.substr(sumAt) != sumLine(body)) return false;
  while (!body.empty()) {
    std::size_t end = body.find('\n');
    lines.emplace_back(body.substr(0, end));
    body.remove_prefix(end + 1);
  }
  return !lines.empty();
}

std::string journalName() { return std::string(kServeJournalName); }

// The journal's bytes, up to the longest record and one more; what opening it gave.
HostError readJournal(HostFileSystem& system, std::string& bytes) {
  HostFile journal;
  if (HostError error = journal.openPath(system, journalName().c_str(), FileAccess::read, false,
                                         PathRule::ownFileOnly);
      error != HostError::none) {
    return error;
  }
  bytes.assign(kLongestRecord + 1, '\0');
  std::size_t got = 0;
  HostError error = journal.readAt(0, bytes.data(), bytes.size(), got);
  bytes.resize(got);
  return error;
}

}  // namespace

ServeJournalState lookAtServeJournal(HostFileSystem& system, std::vector<std::string>& lines) {
  lines.clear();
  FileIdentity any;
  if (!system.identityOfPath(journalName(), any)) return ServeJournalState::none;
  std::string bytes;
  HostError error = readJournal(system, bytes);
  if (error == HostError::missingFile) return ServeJournalState::none;
  if (error == HostError::none && bytes.empty()) return ServeJournalState::none;
  if (error == HostError::none && parseRecord(bytes, lines)) return ServeJournalState::record;
  return ServeJournalState::setAside;
}

HostError readServeRecord(HostFileSystem& system, std::vector<std::string>& lines,
                          ServeJournalState& state) {
  lines.clear();
  state = ServeJournalState::none;
  std::string bytes;
  HostError error = readJournal(system, bytes);
  if (error == HostError::missingFile) return HostError::none;
  if (error == HostError::none && bytes.empty()) return removeServeJournal(system);
  if (error == HostError::none && parseRecord(bytes, lines)) {
    state = ServeJournalState::record;
    return HostError::none;
  }
  if (error != HostError::none && error != HostError::accessDenied) return error;
  // Not the running user's own regular file, or not a record.
  state = ServeJournalState::setAside;
  return system.rename(journalName(), std::string(kSetAsideServeJournalName));
}

HostError ServeJournal::write(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  bytes += sumLine(bytes);
  if (bytes.size() > kLongestRecord) return HostError::badName;  // a path too long for it
  if (!file_.isOpen()) {
    if (HostError error = file_.openPath(system_, journalName().c_str(), FileAccess::readWrite,
                                         true, PathRule::ownFileOnly);
        error != HostError::none) {
      return error;
    }
    std::int64_t size = 0;
    if (HostError error = file_.size(size); error != HostError::none) return error;
    written_ = static_cast<std::size_t>(size);
  }
  std::size_t done = 0;
  if (HostError error = file_.writeAt(0, bytes, done); error != HostError::none) return error;
  if (written_ > bytes.size()) {
    if (HostError error = file_.truncate(static_cast<std::int64_t>(bytes.size()));
        error != HostError::none) {
      return error;
    }
  }
  written_ = bytes.size();
  return HostError::none;
}

HostError ServeJournal::remove() {
  file_.close();
  written_ = 0;
  return removeServeJournal(system_);
}

HostError removeServeJournal(HostFileSystem& system) {
  HostError error = system.remove(journalName());
  return error == HostError::missingFile ? HostError::none : error;
}

std::string identityText(const FileIdentity& identity) {
  return std::to_string(identity.volume) + " " + std::to_string(identity.number) + " " +
         std::to_string(identity.numberHigh) + " " + std::to_string(identity.birth);
}

bool parseIdentity(std::string_view text, FileIdentity& identity) {
  std::uint64_t* const parts[] = {&identity.volume, &identity.number, &identity.numberHigh,
                                  &identity.birth};
  for (std::uint64_t* part : parts) {
    std::size_t end = part == parts[3] ? text.size() : text.find(' ');
    if (end == std::string_view::npos || !parseNumber(text.substr(0, end), *part)) return false;
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  return true;
}

bool parsePhase(std::string_view text, std::string_view& phase) {
  if (text != kPhaseUnderWay && text != kPhaseDone) return false;
  phase = text == kPhaseUnderWay ? kPhaseUnderWay : kPhaseDone;
  return true;
}

bool parseCount(std::string_view text, std::int64_t& count) {
  return parseNumber(text, count) && count >= 0;
}

bool parseStamp(std::string_view text, std::uint64_t& stamp) { return parseNumber(text, stamp); }

std::string hexText(std::string_view bytes) {
  if (bytes.empty()) return "-";
  std::string text;
  for (char byte : bytes) {
    auto value = static_cast<unsigned char>(byte);
    text += kHexDigits[value >> 4];
    text += kHexDigits[value & 0xF];
  }
  return text;
}

bool parseHex(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text == "-") return true;
  if (text.size() % 2 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    unsigned value = 0;
    if (!parseNumber(text.substr(at, 2), value, 16)) return false;
    bytes += static_cast<char>(value);
  }
  return true;
}

}  // namespace tarven
