// DOS file names on a POSIX host: the checks a DOS name must pass and its host spelling.
//
// A drive prefix "X:" names the host's one file tree, "\" and "/" both separate directories,
// and a leading separator makes the name absolute: "C:\BBS\MSG" is "/BBS/MSG" and "C:MSG" is
// "MSG" in the current directory. Matching of the spelling against what is on disk (case
// insensitive) is the file layer's job; this file only checks and splits.
#pragma once

#include <string>
#include <string_view>

namespace tarven {

// Whether a name is being opened (no wildcards at all) or searched for (wildcards "*" and
// "?" allowed in its last component).
enum class NameUse { open, search };

// A checked DOS name in host spelling, not yet matched against the disk.
struct HostName {
  std::string directory;  // "" for the current directory; otherwise "/"-separated
  std::string leaf;       // the file name itself
};

// Checks `dosName` and splits it. Raises 52 for an empty name and 64 for a control character,
// one of " | + , : ; < = > [ ], a wildcard where `use` forbids it, a misplaced dot, an empty
// component, or a name over 129 characters.
HostName mapDosName(std::string_view dosName, NameUse use);

bool hasWildcards(std::string_view name);

// DOS 8.3 wildcard matching, case-insensitive: "*" matches the rest of the name or of the
// extension, "?" one character or nothing at the end of either.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// ASCII letters compared without regard to case, every other byte exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tarven
