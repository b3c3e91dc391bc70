// Checking and splitting DOS names, the cache of recent ones, DOS wildcard matching.
#include "host/dos_name.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tarven {

namespace {

// Turns a DOS name into drive, directory and leaf, and matches names against wildcard patterns.
// mapDosName() checks length and characters, splits the rest at its separators, checks each
// component and fills the result last. RecentNames puts a small ring of finished mappings in front
// of it, so a repeated name skips that work. matchesWildcard() stands apart from both and compares
// base and extension separately.
constexpr std::size_t kMaxNameLength = 129;
constexpr std::string_view kForbidden = "\"|+,:;<=>[]";

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDrive(std::string_view name) {
  // A colon counts as a drive mark only after a letter. In "1:MSG" it stays in the path, where the
  // character check refuses it.
  if (name.size() < 2 || name[1] != ':') return false;
  char letter = foldCase(name[0]);
  return letter >= 'A' && letter <= 'Z';
}

// Whether each byte value may stand in a name: no control bytes, none of kForbidden.
constexpr std::array<bool, 256> kAllowed = [] {
  std::array<bool, 256> allowed{};
  // Separators and wildcards pass this table as well, because mapDosName() deals with them later,
  // by component and by use.
  for (std::size_t byte = 0x20; byte < allowed.size(); ++byte) allowed[byte] = true;
  for (char c : kForbidden) allowed[static_cast<unsigned char>(c)] = false;
  return allowed;
}();

bool charactersAllowed(std::string_view path) {
  return std::all_of(path.begin(), path.end(),
                     [](char c) { return kAllowed[static_cast<unsigned char>(c)]; });
}

// Gives one part more than there are separators, so the result is never empty and the caller may
// take its last part. Empty parts are kept on purpose: "BBS//MSG" gives "BBS", "" and "MSG", and
// checkComponent() then refuses the name.
std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    parts.emplace_back(path.substr(start, i - start));
    start = i + 1;
  }
  parts.emplace_back(path.substr(start));
  return parts;
}

// A component other than "." and ".." has at most one dot, not at its start. A trailing dot
// means "no extension", as on DOS, and is dropped.
bool checkComponent(std::string& component) {
  if (component.empty()) return false;
  if (component == "." || component == "..") return true;
  if (std::count(component.begin(), component.end(), '.') > 1 || component.front() == '.') {
    return false;
  }
  // Something is always left here, since "." alone has already returned: "MSG." becomes "MSG".
  if (component.back() == '.') component.pop_back();
  return true;
}

bool matchPart(std::string_view pattern, std::string_view part) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (i >= part.size()) {
      if (pattern[i] != '?') return false;
      continue;
    }
    if (pattern[i] != '?' && foldCase(pattern[i]) != foldCase(part[i])) return false;
  }
  // Without a "*" the pattern must cover the whole part, so "MSG" does not match "MSG1".
  return part.size() <= pattern.size();
}

void splitExtension(std::string_view name, std::string_view& base, std::string_view& ext) {
  // The last dot divides the name: "A.B.C" has base "A.B" and extension "C". Without a dot the
  // extension is empty, which a "*" still matches, so "*.*" finds "README" while "*" alone does
  // not find "A.TXT".
  std::size_t dot = name.rfind('.');
  base = dot == std::string_view::npos ? name : name.substr(0, dot);
  ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string joinDirectories(const std::vector<std::string>& directories, bool absolute) {
  std::string joined = absolute ? "/" : "";
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(directories[i]);
  }
  return joined;
}

}  // namespace

bool hasWildcards(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

HostError mapDosName(std::string_view dosName, NameUse use, HostName& name) {
  if (dosName.empty()) return HostError::emptyName;
  if (dosName.size() > kMaxNameLength) return HostError::badName;
  bool drive = hasDrive(dosName);
  // For "C:" nothing is left, and the empty leaf makes the result badName, not emptyName.
  std::string_view path = drive ? dosName.substr(2) : dosName;
  if (!charactersAllowed(path)) return HostError::badName;
  bool absolute = !path.empty() && isSeparator(path.front());
  std::vector<std::string> parts;  // the directories on the way, when the name gives any
  std::string leaf;
  if (std::none_of(path.begin(), path.end(), isSeparator)) {
    leaf = path;  // a name in the current directory, as a station's names are: nothing to split
  } else {
    // The leading separator is taken off first, or it would yield an empty first component and
    // fail the check. "\BBS\MSG" becomes "BBS" and "MSG", and joinDirectories() puts the slash
    // back.
    parts = splitComponents(absolute ? path.substr(1) : path);
    leaf = std::move(parts.back());
    parts.pop_back();
  }
  for (std::string& directory : parts) {
    if (hasWildcards(directory) || !checkComponent(directory)) return HostError::badName;
  }
  if ((use == NameUse::open && hasWildcards(leaf)) || !checkComponent(leaf)) {
    return HostError::badName;
  }
  name.drive = drive ? foldCase(dosName[0]) : '\0';
  name.directory = joinDirectories(parts, absolute);
  name.leaf = std::move(leaf);
  return HostError::none;
}

HostError RecentNames::map(std::string_view dosName, const HostName*& name) {
  for (const Mapping& mapping : recent_) {
    // An empty key marks a free slot. Without this test an empty name would match one and return
    // none instead of emptyName.
    if (!mapping.dosName.empty() && mapping.dosName == dosName) {
      name = &mapping.name;
      return HostError::none;
    }
  }
  // Slots are refilled in turn, 0 to 3 and then 0 again. A hit does not move next_, so the oldest
  // mapping goes first, however often it was used.
  Mapping& slot = recent_[next_];
  next_ = (next_ + 1) % recent_.size();
  // The key is cleared before mapping and set only on success, so a refused name leaves a free
  // slot and not an old key beside a changed value.
  slot.dosName.clear();
  if (HostError error = mapDosName(dosName, NameUse::open, slot.name); error != HostError::none) {
    return error;
  }
  slot.dosName = dosName;
  name = &slot.name;
  return HostError::none;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  std::string_view patternBase, patternExt, nameBase, nameExt;
  splitExtension(pattern, patternBase, patternExt);
  splitExtension(name, nameBase, nameExt);
  return matchPart(patternBase, nameBase) && matchPart(patternExt, nameExt);
}

}  // namespace tarven
