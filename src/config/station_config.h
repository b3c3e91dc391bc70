// The station parameter file: where the station sign comes from.
//
// "PARMS.QV" is read when it exists, else "REPLY.CFG". A key line is one whose text, after its
// leading spaces, begins with "QV_SIGN", "QV_ADDR" or "QV_HIER_ADDR" in any case; its value
// is the upper-cased line from after the first "=", at most 60 characters, trimmed of spaces.
// Reading stops after three key lines, whatever they are.
#pragma once

#include <string>
#include <string_view>

namespace tarven {

class ChannelTable;
class StatusLine;

struct StationConfig {
  std::string sign;
  std::string address;
  std::string hierAddress;
};

// The parameter file the run reads: "PARMS.QV" when it exists, else "REPLY.CFG".
std::string stationConfigName(ChannelTable& channels);

// Reads the station parameters from `fileName`; raises the channel's failure codes.
StationConfig readStationConfig(ChannelTable& channels, std::string_view fileName);

// The parameter-file response's words: the bell, then the operator is told that `fileName`
// cannot be found. The run sequence then ends the run without touching the input file or the
// log.
void reportParameterFileFailure(std::string_view fileName, StatusLine& console);

}  // namespace tarven
