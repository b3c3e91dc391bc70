// Comparing the files of a run as themselves.
#include "run/one_file_one_name.h"

#include "config/station_config.h"
#include "host/dos_name.h"
#include "host/host_file.h"
#include "log/activity_log.h"
#include "recovery/append_journal.h"
#include "run/held_file.h"
#include "run/progress_record.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"

namespace tarven {

namespace {

// The identity of the file `file` names, when there is one. A DOS name is looked for as spelt
// first, which is the file a run opens when there is one of that spelling; only when there is
// none is it matched on disk without regard to case.
std::optional<FileIdentity> identityOf(ChannelTable& channels, const NamedFile& file) {
  HostFileSystem& system = channels.system();
  FileIdentity identity;
  if (file.hostPath) {
    if (!system.identityOfPath(file.name, identity)) return std::nullopt;
    return identity;
  }
  HostName name;
  if (mapDosName(file.name, NameUse::open, name) != HostError::none) return std::nullopt;
  const std::string spelt = system.ownPathOf(name, channels.directoryNames());
  if (system.identityOfPath(spelt, identity)) return identity;
  const std::string path = system.pathOf(name, channels.directoryNames());
  if (path == spelt || !system.identityOfPath(path, identity)) return std::nullopt;
  return identity;
}

}  // namespace

std::vector<NamedFile> runFiles(const FileSet& files) {
  return {{files.inputPath},
          {files.textPath},
          {files.replyPath},
          {std::string(kLogName)},
          {heldName(files)}};
}

std::optional<SharedFile> twoNamesOfOneFile(ChannelTable& channels,
                                            std::span<const NamedFile> files) {
  std::vector<std::optional<FileIdentity>> identities;
  identities.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::optional<FileIdentity> identity = identityOf(channels, files[i]);
    for (std::size_t j = 0; identity && j < i; ++j) {
      if (identities[j] == identity) return SharedFile{files[j].name, files[i].name};
    }
    identities.push_back(identity);
  }
  return std::nullopt;
}

std::vector<NamedFile> stationFiles(ChannelTable& channels) {
  const FileSet files;
  std::vector<NamedFile> named = runFiles(files);
  for (std::string name : {stationConfigName(channels), std::string(kJournalName),
                           std::string(kSetAsideJournalName), std::string(kServeJournalName),
                           besideInput(files, kProgressExtension), std::string(kStationLockName)}) {
    named.push_back({std::move(name)});
  }
  return named;
}

std::optional<std::string> sameFileAmong(ChannelTable& channels, const NamedFile& file,
                                         std::span<const NamedFile> files) {
  std::optional<FileIdentity> identity = identityOf(channels, file);
  if (!identity) return std::nullopt;
  for (const NamedFile& other : files) {
    if (identityOf(channels, other) == identity) return other.name;
  }
  return std::nullopt;
}

std::optional<std::string> stationFileOfImport(ChannelTable& channels,
                                               const std::string& importPath) {
  const std::vector<NamedFile> station = stationFiles(channels);
  return sameFileAmong(channels, {importPath, true}, station);
}

bool importInStation(ChannelTable& channels, const std::string& importPath) {
  FileIdentity station;
  FileIdentity directory;
  // A directory that cannot be reached (not there yet) is not the station's; the hand-over
  // asks again before it opens the import.
  return channels.system().identityOfPath(".", station) &&
         channels.system().directoryIdentityOf(importPath, directory) && directory == station;
}

std::string oneFileText(const SharedFile& shared) {
  return shared.first + " and " + shared.second + " are one file";
}

std::optional<std::string> sharedFileOfCall(ChannelTable& channels, const std::string& importPath) {
  const std::vector<NamedFile> files = runFiles(FileSet{});
  if (std::optional<SharedFile> shared = twoNamesOfOneFile(channels, files)) {
    return oneFileText(*shared);
  }
  if (std::optional<std::string> own = stationFileOfImport(channels, importPath)) {
    return importPath + " is the station's " + *own + ", no import of the board";
  }
  if (importInStation(channels, importPath)) {
    return importPath + " leads into the station directory, no import of the board";
  }
  return std::nullopt;
}

}  // namespace tarven
