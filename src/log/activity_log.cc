// Creating, appending to and dropping the activity log.
#include "log/activity_log.h"

#include <algorithm>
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
}  // namespace

void ensureLog(const StationConfig& config, ChannelTable& channels, const HostServices& host) {
  // A log that is a plain file is found by one look at it, without opening it. Anything else
  // of its name could not be opened for reading either: a run opens regular files only.
  if (fileExists(channels, kLogName)) return;
  TextChannel log(channels);
  log.openWrite(kLogName);
  log.writeLine(joinText({"SP ", config.sign, " < ", config.sign}));
  ClockReading now = host.now();
  log.writeLine(joinText({"TARVEN log >", dateText(now), " ", timeText(now)}));
  log.writeLine("");
  log.close();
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
  state.entryLogged = true;
  // The padding stops at the text limit: an entry that long is recorded cut, keeping its start.
  std::size_t room = last.size() >= kMaxTextLength ? 0 : kMaxTextLength - last.size();
  last.append(std::min(kEchoPadding, room), ' ');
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
