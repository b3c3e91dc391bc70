// DOS file names: the checks a DOS name must pass, its split into host spelling, and DOS
// wildcard matching. Shared by every platform; nothing here calls the host.
//
// A drive prefix "X:" is split off, "\" and "/" both separate directories, and a leading
// separator makes the name absolute: "C:\BBS\MSG" is drive C, directory "/BBS", leaf "MSG", and
// "C:MSG" is "MSG" in the current directory. A host with one file tree (POSIX) has no use for
// the drive; matching the spelling against what is on disk is the host file layer's job.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/host_error.h"

namespace tarven {

// Whether a name is being opened (no wildcards at all) or searched for (wildcards "*" and
// "?" allowed in its last component).
enum class NameUse { open, search };

// A checked DOS name in host spelling, not yet matched against the disk.
struct HostName {
  char drive = 0;         // the drive letter in upper case, or 0 when the name gives none
  std::string directory;  // "" for the current directory; otherwise "/"-separated
  std::string leaf;       // the file name itself
};

// Checks `dosName` and splits it into `name`. Gives emptyName for an empty name and badName
// for a control character, one of " | + , : ; < = > [ ], a wildcard where `use` forbids it, a
// misplaced dot, an empty component, or a name over 129 characters; `name` is then unchanged.
HostError mapDosName(std::string_view dosName, NameUse use, HostName& name);

// The last few names mapped for opening. A run opens the same few names for every message,
// and the mapping depends on the name alone.
class RecentNames {
 public:
  // As mapDosName for opening; `name` points into the cache until the next call.
  HostError map(std::string_view dosName, const HostName*& name);

 private:
  struct Mapping {
    std::string dosName;
    HostName name;
  };
  std::array<Mapping, 4> recent_;
  std::size_t next_ = 0;
};

bool hasWildcards(std::string_view name);

// DOS 8.3 wildcard matching, case-insensitive: "*" matches the rest of the name or of the
// extension, "?" one character or nothing at the end of either.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// ASCII letters compared without regard to case, every other byte exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tarven
