// A plain reading of the station parameter file, from the key-line rules, to hold the
// program's reader against (and to know the station sign a whole run must use).
#pragma once

#include <string>

namespace tarven::fuzzing {

struct ReferenceStation {
  std::string sign;
  std::string address;
  std::string hierAddress;
};

// Reads at most three key lines from the file's bytes; throws ReferenceFailure as the line
// reader does.
ReferenceStation referenceStation(const std::string& bytes);

}  // namespace tarven::fuzzing
