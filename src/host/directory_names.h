// The names in the directories a run matches DOS names against. A host whose file system tells
// names apart by case (POSIX) finds a name spelt in another case only by listing the directory;
// a run lists each directory it needs once and keeps the listing, to which the files it makes
// are added and from which the files it deletes are taken, so that later lookups in the run
// cost no listing.
//
// A kept name whose file went meanwhile costs nothing: a file is looked at before it is used,
// and a file made by that name gets the same spelling. A file another program makes meanwhile
// in a spelling the run does not try first is not seen until the next run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarven {

class DirectoryNames {
 public:
  // The names kept for the host directory `directory` ("" or "." for the current one), or
  // nullptr when it has not been listed.
  const std::vector<std::string>* find(std::string_view directory) const;

  // Keeps `names` as the listing of `directory`; the kept listing.
  const std::vector<std::string>& keep(std::string_view directory, std::vector<std::string> names);

  // The file at the host path `path` was made, or removed, by the run.
  void added(std::string_view path);
  void removed(std::string_view path);

 private:
  struct Listing {
    std::string directory;
    std::vector<std::string> names;
  };
  Listing* listingOf(std::string_view directory);

  std::vector<Listing> listings_;
};

}  // namespace tarven
