// Creating, appending to and dropping the activity log.
#include "log/activity_log.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "config/run_state.h"
#include "config/station_config.h"
#include "text/clock_text.h"
#include "text/failure_code.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {
constexpr std::size_t kEchoPadding = 40;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `found` has the shape of as many bytes of `expected`: a digit where it has a digit
// (a date or a time), the same byte elsewhere.
bool shapedLike(std::string_view found, std::string_view expected) {
  if (found.size() > expected.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (isDigit(expected[i]) ? !isDigit(found[i]) : found[i] != expected[i]) return false;
  }
  return true;
}

// The header: "SP sign < sign", "TARVEN log >" date and time, an empty line.
std::string logHeader(std::string_view sign, const ClockReading& now) {
  return joinText({"SP ", sign, " < ", sign, "\r\nTARVEN log >", dateText(now), " ", timeText(now),
                   "\r\n\r\n"});
}
}  // namespace

// Whether the log is missing or holds nothing (its header lost to a full disk when a run made
// it), found by opening it for reading: a run opens regular files only. `size` is its size when
// it could be read. A log that is there but cannot be read is left as it is, as one that holds
// entries. A log that begins with a NUL byte, or that is the start of a header cut short, holds
// no whole header either (`torn`): a power cut left only its size, or part of what was written.
bool logMissingOrEmpty(ChannelTable& channels, std::string_view header, bool& missing, bool& torn,
                       std::optional<std::int64_t>& size) {
  HostFile log;
  HostError error = openStationFile(channels, kLogName, FileAccess::read, log);
  missing = error == HostError::missingFile || error == HostError::missingDirectory;
  std::int64_t bytes = 0;
  if (error == HostError::none && log.size(bytes) == HostError::none) size = bytes;
  if (error != HostError::none) return missing || !fileExists(channels, kLogName);
  std::array<char, 128> start{};
  std::size_t got = 0;
  if (size > 0 && log.readAt(0, start.data(), std::min(start.size(), header.size()), got) ==
                      HostError::none && got > 0) {
    const std::string_view found(start.data(), got);
    torn = found[0] == '\0' ||
           (*size < static_cast<std::int64_t>(header.size()) && shapedLike(found, header));
  }
  return size == 0 || torn;
}

std::optional<std::int64_t> ensureLog(const StationConfig& config, ChannelTable& channels,
                                      const HostServices& host) {
  bool missing = false;
  bool torn = false;
  std::optional<std::int64_t> size;
  if (!logMissingOrEmpty(channels, logHeader(config.sign, ClockReading{}), missing, torn, size)) {
    return size;
  }
  TextChannel log(channels);
  if (missing || torn) {  // made, or emptied, for the header
    log.openWrite(kLogName);
  } else {
    log.openAppend(kLogName);
  }
  log.writeText(logHeader(config.sign, host.now()));
  log.close();
  return log.endOfWrites();
}

// The entry is kept in storage that lasts the run, so that a message costs no allocation here.
void writeEntry(ChannelTable& channels, RunState& state, std::string_view entry) {
  std::string& last = state.lastEntry;
  last.assign(entry);
  TextChannel log(channels);
  log.openAppend(kLogName);
  log.writeLine(entry);
  log.writeLine(kSeparatorLine);
  log.close();
  state.logEnd = log.endOfWrites();
  state.logNextAtEnd = log.nextAppendAtEnd();
  state.entryLogged = true;
  // The padding stops at the text limit: an entry that long is recorded cut, keeping its start.
  std::size_t room = last.size() >= kMaxTextLength ? 0 : kMaxTextLength - last.size();
  last.append(std::min(kEchoPadding, room), ' ');
}

bool entryFoundAt(HostFile& log, std::int64_t at, std::string_view entry, std::int64_t& end) {
  const std::size_t stamp = std::min(entry.find("  "), entry.size());
  std::string written;
  appendJoined(written, {entry, "\r\n", kSeparatorLine, "\r\n"});
  std::string found(written.size(), '\0');
  std::size_t got = 0;
  if (log.readAt(at, found.data(), found.size(), got) != HostError::none || got != found.size() ||
      !shapedLike(std::string_view(found).substr(0, stamp), entry.substr(0, stamp)) ||
      std::string_view(found).substr(stamp) != std::string_view(written).substr(stamp)) {
    return false;
  }
  end = at + static_cast<std::int64_t>(written.size());
  return true;
}

void dropIfEmpty(ChannelTable& channels, const RunState& state) {
  if (state.entryLogged) return;
  TextChannel log(channels);
  log.openRead(kLogName);
  if (log.fileSize() >= kLogKeptFrom) return;
  log.close();
  deleteFile(channels, kLogName);
}

}  // namespace tarven
