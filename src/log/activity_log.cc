// Creating, appending to and dropping the activity log.
#include "log/activity_log.h"

#include <string>

#include "config/run_state.h"
#include "config/station_config.h"
#include "console/status_line.h"
#include "text/clock_text.h"
#include "text/failure_code.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {
constexpr long long kDropBelow = 60;
constexpr std::size_t kEchoPadding = 40;

bool logReadable() {
  try {
    TextChannel log;
    log.openRead(kLogName);
    log.close();
    return true;
  } catch (const Failure&) {
    return false;
  }
}
}  // namespace

void ensureLog(const StationConfig& config, const HostServices& host) {
  if (logReadable() || fileExists(kLogName)) return;
  TextChannel log;
  log.openWrite(kLogName);
  log.writeLine(joinText({"SP ", config.sign, " < ", config.sign}));
  ClockReading now = host.now();
  log.writeLine(joinText({"TARVEN log >", dateText(now), " ", timeText(now)}));
  log.writeLine("");
  log.close();
}

// The entry is kept in storage that lasts the run, so that a message costs no allocation here.
void writeEntry(RunContext& run, std::string_view entry) {
  std::string& last = run.state.lastEntry;
  last.assign(entry);
  TextChannel log;
  log.openAppend(kLogName);
  log.writeLine(entry);
  log.writeLine(kSeparatorLine);
  log.close();
  if (last.size() + kEchoPadding > kMaxTextLength) raise(FailureCode::illegalFunctionCall);
  last.append(kEchoPadding, ' ');
  run.console.echoEntry(last);
}

void dropIfEmpty() {
  TextChannel log;
  log.openRead(kLogName);
  if (log.fileSize() >= kDropBelow) return;
  log.close();
  deleteFile(kLogName);
}

}  // namespace tarven
