// One file, one name: no two of a run's files (the input, the reply text, the reply file, the
// log, the held file, and for a board's call the import) may be one file, whatever names lead
// to it: another spelling, a symbolic link, a hard link. Each file is known by its identity
// (its volume and file number), so the files are compared as themselves. A run refuses such a
// station before any reply is written, with code 55 as for two writers of one file; the
// station check reports it; a board's call refuses an import that is one of the station's files,
// or lies in the station directory, where any name may be a station file's one day.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_state.h"

namespace tarven {

class ChannelTable;

// A file of a run by its name: a DOS name in the station, or a host path as given (the import).
struct NamedFile {
  std::string name;
  bool hostPath = false;
};

// Two of a run's files that are one file, by their names.
struct SharedFile {
  std::string first;
  std::string second;
};

// The files of a run with the file set `files` (its input's fallback applied): the input, the
// reply text, the reply file, the log and the held file.
std::vector<NamedFile> runFiles(const FileSet& files);

// The first two of `files` that are one file; none when each file that is there is a file of
// its own (a file that is not there is no other file yet).
std::optional<SharedFile> twoNamesOfOneFile(ChannelTable& channels,
                                            std::span<const NamedFile> files);

// The files of the station a board's call uses: those of a run with the REPLY names, the
// parameter file, the journals, the progress record and the lock file.
std::vector<NamedFile> stationFiles(ChannelTable& channels);

// The name among `files` of the file `file` is, when it is one of them.
std::optional<std::string> sameFileAmong(ChannelTable& channels, const NamedFile& file,
                                         std::span<const NamedFile> files);

// The station's file that the import at the host path `importPath` is, when it is one of them:
// a hand-over to it would write the replies into that file.
std::optional<std::string> stationFileOfImport(ChannelTable& channels,
                                               const std::string& importPath);

// Whether the import at the host path `importPath` is, or would be made, in the station
// directory (the directory of a board's call's file set too), a link at its end followed: a
// hand-over there could write the replies into a station file that is not there yet. False
// when that directory cannot be reached (yet).
bool importInStation(ChannelTable& channels, const std::string& importPath);

// The line that says so: "REPLY.TXT and REPLY.OUT are one file".
std::string oneFileText(const SharedFile& shared);

// Why a board's call with the import at `importPath` may not touch the station, in words: two
// of a run's files are one (the hand-over would take the other file's bytes for replies and
// empty it), the import is a file of the station, or it leads into the station directory. None
// when it may.
std::optional<std::string> sharedFileOfCall(ChannelTable& channels, const std::string& importPath);

}  // namespace tarven
