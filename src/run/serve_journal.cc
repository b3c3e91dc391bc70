// Reading, writing and removing the serve journal's record, and its fields.
#include "run/serve_journal.h"

#include <charconv>

#include "host/dos_name.h"
#include "text/channel_table.h"

namespace tarven {

namespace {

constexpr std::size_t kLongestRecord = 8192;

template <typename Number>
bool parseNumber(std::string_view text, Number& number) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

HostError readServeRecord(ChannelTable& channels, std::vector<std::string>& lines) {
  lines.clear();
  HostFile journal;
  std::string name(kServeJournalName);
  if (HostError error = journal.openPath(channels.system(), name.c_str(), FileAccess::read, false);
      error != HostError::none) {
    return error == HostError::missingFile ? HostError::none : error;
  }
  std::string bytes(kLongestRecord, '\0');
  std::size_t got = 0;
  if (HostError error = journal.readAt(0, bytes.data(), bytes.size(), got);
      error != HostError::none) {
    return error;
  }
  bytes.resize(got);
  std::string_view rest(bytes);
  std::vector<std::string> read;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return HostError::none;  // cut short: no record
    read.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  lines = std::move(read);
  return HostError::none;
}

HostError writeServeRecord(ChannelTable& channels, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  HostFile journal;
  std::string name(kServeJournalName);
  if (HostError error = journal.openPath(channels.system(), name.c_str(), FileAccess::write, true);
      error != HostError::none) {
    return error;
  }
  std::size_t written = 0;
  if (HostError error = journal.writeAt(0, bytes, written); error != HostError::none) return error;
  return journal.truncate(static_cast<std::int64_t>(bytes.size()));
}

HostError syncServeRecord(ChannelTable& channels) {
  return channels.system().syncPath(std::string(kServeJournalName));
}

HostError removeServeRecord(ChannelTable& channels) {
  HostError error = channels.system().remove(std::string(kServeJournalName));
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

bool parseCount(std::string_view text, std::int64_t& count) {
  return parseNumber(text, count) && count >= 0;
}

}  // namespace tarven
