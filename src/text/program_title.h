// The program's name and version as its texts show them.
#pragma once

#include <string_view>

namespace tarven {

// Fifteen characters: the name, three spaces, the version. Status rows show it.
inline constexpr std::string_view kProgramTitle = "Tarven   V2.12B";
inline constexpr std::string_view kVersion = "2.12B";

// Closes every reply; begins with the title and is the same for every reply of every run.
inline constexpr std::string_view kIdentificationLine = "Tarven   V2.12B - automatic reply";

}  // namespace tarven
