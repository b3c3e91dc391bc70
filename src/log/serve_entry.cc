// Writing and reading the log entry of a failed `tarven --serve` call.
#include "log/serve_entry.h"

#include <algorithm>

#include "config/run_state.h"
#include "config/station_config.h"
#include "log/activity_log.h"
#include "text/clock_text.h"
#include "text/failure_code.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// "MM-DD-YYYY HH:MM:SS" and the two spaces after it.
constexpr std::size_t kWhenSize = 19;
constexpr std::string_view kAfterWhen = "  ";

struct KindText {
  ServeFailure failure;
  std::string_view text;
};
constexpr KindText kKinds[] = {
    {ServeFailure::intake, "message not taken in: "},
    {ServeFailure::batch, "batch not answered: "},
    {ServeFailure::handOver, "hand-over failed: "},
};

std::string_view kindText(ServeFailure failure) {
  return std::find_if(std::begin(kKinds), std::end(kKinds),
                      [&](const KindText& kind) { return kind.failure == failure; })
      ->text;
}

// The text with every control byte as "?": the entry stays one line of the log.
std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

// The station parameters for the log's header, as a run reads them; none when they cannot be.
StationConfig headerConfig(ChannelTable& channels) {
  StationConfig config;
  if (failureIn([&] { config = readStationConfig(channels, stationConfigName(channels)); })) {
    return StationConfig{};
  }
  return config;
}

}  // namespace

std::string serveFailureEntry(ServeFailure failure, std::string_view text,
                              const ClockReading& now) {
  std::string head =
      joinText({dateText(now), " ", timeText(now), kAfterWhen, kServeEntryMark, kindText(failure)});
  return head + std::string(cutToFit(oneLine(text), head.size()));
}

void logServeFailure(ChannelTable& channels, const HostServices& host, ServeFailure failure,
                     std::string_view text) {
  ensureLog(headerConfig(channels), channels, host);  // the parameters are read on failure only
  RunState state;  // the entry is written as a run writes one; nothing else of a run is here
  writeEntry(channels, state, serveFailureEntry(failure, text, host.now()));
}

std::optional<ServeEntryReading> readServeEntry(std::string_view line) {
  if (line.size() < kWhenSize || line.substr(kWhenSize, kAfterWhen.size()) != kAfterWhen) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(kWhenSize + kAfterWhen.size());
  if (!rest.starts_with(kServeEntryMark)) return std::nullopt;
  rest.remove_prefix(kServeEntryMark.size());
  for (const KindText& kind : kKinds) {
    if (!rest.starts_with(kind.text)) continue;
    return ServeEntryReading{kind.failure, std::string(line.substr(0, kWhenSize)),
                             std::string(rest.substr(kind.text.size()))};
  }
  return std::nullopt;
}

}  // namespace tarven
