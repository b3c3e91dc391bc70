// The file names of a run, worked out from the command tail.
#pragma once

#include <string_view>

#include "config/run_state.h"

namespace tarven {

class ChannelTable;

// "/" plus one further character plus a base name gives base + ".OUT", ".IN" and ".TXT"; any
// other tail gives the "REPLY" names. The tail is taken up to its CR, without leading spaces,
// in upper case. A "/" as the last character fails with code 5.
FileSet fileSetFromTail(std::string_view tail);

// When the input file named does not exist, the name without its last 3 characters
// ("NAME.IN" becomes "NAME") is used instead.
void applyInputFallback(ChannelTable& channels, FileSet& files);

}  // namespace tarven
