// Reading the station parameter file, and what the operator is told when that fails.
#include "config/station_config.h"

#include "console/status_line.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr int kKeyLinesRead = 3;
constexpr long kValueLength = 60;

// The field a key line sets, or nothing when the line holds no key.
std::string* fieldFor(std::string_view line, StationConfig& config) {
  // The prefix alone decides, with nothing checked after it, so "QV_SIGNAL=X" also sets the sign.
  if (upperCase(leftText(line, 7)) == "QV_SIGN") return &config.sign;
  if (upperCase(leftText(line, 7)) == "QV_ADDR") return &config.address;
  if (upperCase(leftText(line, 12)) == "QV_HIER_ADDR") return &config.hierAddress;
  return nullptr;
}

std::string valueOf(std::string_view line) {
  std::string upper = upperCase(line);
  // The 60-character cut comes before the trimming, so spaces right after the "=" use up part of
  // it: with three of them, at most 57 characters of value remain.
  long start = findText(upper, "=") + 1;
  return std::string(trimLeft(trimRight(midText(upper, start, kValueLength))));
}

}  // namespace

std::string stationConfigName(ChannelTable& channels) {
  // REPLY.CFG is returned without a check that it exists; its absence can only show when the file
  // is opened.
  return fileExists(channels, "PARMS.QV") ? "PARMS.QV" : "REPLY.CFG";
}

StationConfig readStationConfig(ChannelTable& channels, std::string_view fileName) {
  StationConfig config;
  TextChannel file(channels);
  file.openRead(fileName);
  int keyLines = 0;
  while (!file.atEnd() && keyLines < kKeyLinesRead) {
    std::string line(trimLeft(file.readLine()));
    if (std::string* field = fieldFor(line, config)) {
      *field = valueOf(line);
      // Lines are counted, not distinct keys: a repeated key overwrites the earlier value and
      // still counts, so two QV_SIGN lines and one QV_ADDR line end the reading with hierAddress
      // empty.
      ++keyLines;
    }
  }
  file.close();
  return config;
}

void reportParameterFileFailure(std::string_view fileName, StatusLine& console) {
  console.bell();
  console.consoleLine("*** TARVEN ERROR *** Can't find " + std::string(fileName) +
                      " Program aborting");
  console.consoleLine("");
}

}  // namespace tarven
