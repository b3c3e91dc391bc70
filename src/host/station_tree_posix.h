// The station as a POSIX host holds it: the station directory opened once, every other
// directory a run reaches opened once on the way there and held, and every path resolved from
// those descriptors (openat and its family), component by component, following a symbolic link
// only when the running user or the system (root) owns it. Someone who can write a directory on
// the way can then neither swap a directory under the run nor lead it elsewhere by a link of
// their own. Used by the POSIX host's files, looks, kinds and locks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarven {

// Whether a symbolic link of `owner` may be followed: the running user's own, or the system's.
bool trustedLinkOwner(uid_t owner);

class StationTree {
 public:
  StationTree() = default;
  ~StationTree();
  StationTree(const StationTree&) = delete;
  StationTree& operator=(const StationTree&) = delete;

  // Holds `station` (relative to the process's current directory, or absolute) as the directory
  // relative paths are resolved in; what was held before is let go. 0, or an errno value.
  int hold(const std::string& station);

  // The held descriptor of the directory `path` ("" or "." for the station, relative to it, or
  // absolute), opened the first time it is asked for; -1 with errno set when there is none.
  int directory(std::string_view path);

  // The held directory the last component of `path` lies in, and that component in `leaf`;
  // -1 with errno set.
  int parent(std::string_view path, std::string& leaf);

  // Opens `path` with `flags` (and mode 0666 when it makes the file). A link at its end is
  // followed only when `follow` holds and its owner is trusted. -1 with errno set: ELOOP for a
  // link not followed, EACCES for another user's link anywhere on the way.
  int open(std::string_view path, int flags, bool follow);

  // stat(2) of `path`, a link at its end followed as by `open`; false with errno set.
  bool stat(std::string_view path, struct stat& info, bool follow);

  // A descriptor of the directory the file at `path` is in, or would be made in by `open` with
  // O_CREAT: a trusted link at its end followed, whether or not its target is there; -1 with
  // errno set. `owned`: a new descriptor, for the caller to close; else one the tree holds.
  int fileDirectory(std::string_view path, bool& owned);

  // A descriptor of the directory `path` open for reading (listing, flushing), opened the first
  // time it is asked for and held with the directory; with `fromStart`, put back at the start of
  // its entries when it was listed before. Not to be closed; -1 with errno set.
  int readable(std::string_view path, bool fromStart);

#ifdef __linux__
  // statx(2) of the directory the tree holds as `fd` (with the fields `mask` asks for), looked
  // at once: what a held directory is does not change while it is held. False with errno set;
  // a descriptor the tree does not hold is looked at afresh.
  bool describeHeld(int fd, unsigned mask, struct statx& info);
#endif

 private:
  struct Readable {
    int fd = -1;
    bool listed = false;  // read from, so that a listing starts it over
  };
#ifdef __linux__
  struct Described {
    unsigned mask = 0;  // what `info` was asked for; 0 while not looked at
    struct statx info {};
  };
#else
  struct Described {};
#endif
  struct Held {
    std::string path;
    int fd = -1;
    Readable reading;
    Described described;
  };

  void release();

  int station_ = -1;
  Readable stationReading_;
  Described stationDescribed_;
  std::vector<Held> held_;  // the directories other than the station, by path as asked for
};

}  // namespace tarven
