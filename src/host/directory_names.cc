// The directory listings a run keeps, and what it learns of its own files.
#include "host/directory_names.h"

#include <algorithm>

namespace tarven {

namespace {

// Holds one entry per listed directory in a vector that is searched from the front, with the
// directory's spelling as the key. Both ways of writing the current directory are folded to the
// empty string before a lookup or an insertion, so they share one entry. keep() fills or replaces
// an entry and find() reads it, while added() and removed() split a path and edit the entry of its
// directory.
std::string_view currentIsEmpty(std::string_view directory) {
  return directory == "." ? std::string_view() : directory;
}

// The directory part of a host path ("" for a bare name) and its last component.
void splitPath(std::string_view path, std::string_view& directory, std::string_view& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    directory = {};
    name = path;
    return;
  }
  // The root keeps its slash: "/MSG" gives "/" and "MSG", since an empty directory would mean the
  // current one. "BBS/MSG" gives "BBS" and "MSG".
  directory = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  name = path.substr(slash + 1);
}

}  // namespace

DirectoryNames::Listing* DirectoryNames::listingOf(std::string_view directory) {
  directory = currentIsEmpty(directory);
  auto found = std::find_if(listings_.begin(), listings_.end(),
                            [&](const Listing& listing) { return listing.directory == directory; });
  return found == listings_.end() ? nullptr : &*found;
}

const std::vector<std::string>* DirectoryNames::find(std::string_view directory) const {
  directory = currentIsEmpty(directory);
  for (const Listing& listing : listings_) {
    if (listing.directory == directory) return &listing.names;
  }
  return nullptr;
}

const std::vector<std::string>& DirectoryNames::keep(std::string_view directory,
                                                     std::vector<std::string> names) {
  if (Listing* listing = listingOf(directory)) {
    listing->names = std::move(names);
    return listing->names;
  }
  // Growing the vector may move every entry, so what find() or keep() returned earlier holds only
  // until another directory is kept.
  listings_.push_back({std::string(currentIsEmpty(directory)), std::move(names)});
  return listings_.back().names;
}

void DirectoryNames::added(std::string_view path) {
  std::string_view directory, name;
  splitPath(path, directory, name);
  Listing* listing = listingOf(directory);
  if (listing == nullptr) return;  // not listed yet: the listing will hold it
  // A file made again under a listed name must not be entered twice. The comparison is exact, so
  // "msg" and "MSG" are two entries.
  if (std::find(listing->names.begin(), listing->names.end(), name) == listing->names.end()) {
    listing->names.emplace_back(name);
  }
}

void DirectoryNames::removed(std::string_view path) {
  std::string_view directory, name;
  splitPath(path, directory, name);
  if (Listing* listing = listingOf(directory)) std::erase(listing->names, name);
}

}  // namespace tarven
