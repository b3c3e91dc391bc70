// The files of one run: its open channels, and what the run's file operations keep between
// calls: the file system they go through, the recent name mappings, the listings of the
// directories names were matched in, one spare read buffer, spare storage for writing and the
// append journal.
//
// The run makes its table and hands it to every component that opens a file; a channel is
// made on a table and joins it while it is open. The table outlives every channel made on it:
// channels are made by the components the table is handed to, and go before they return.
// `closeAll` closes what the table holds; the run's endings and the failure response call it,
// no other component does: each closes what it opened. When the table goes it closes its
// channels and its journal, which is removed when it holds no record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/append_journal.h"
#include "host/dos_name.h"
#include "host/host_file.h"

namespace tarven {

class TextChannel;

class ChannelTable {
 public:
  // With `shared`, a table of one of several that work in one station in turn (the steps of a
  // `--serve` call): it takes the listings `shared` holds while it lives, and gives them back,
  // with what it added and took away, when it goes.
  explicit ChannelTable(HostFileSystem& system, DirectoryNames* shared = nullptr);
  ~ChannelTable();
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  HostFileSystem& system() { return system_; }
  AppendJournal& journal() { return journal_; }
  DirectoryNames& directoryNames() { return directoryNames_; }

  // Closes every open channel of the table, writing out what they hold.
  void closeAll();

  // Whether a channel of the table has the file at `hostPath` open for writing or appending,
  // whatever the spelling it was opened by (the file itself is compared).
  bool openForWriting(const std::string& hostPath);

  // As mapDosName for opening, through the recent names; `name` points into the table until
  // the next call.
  HostError mapName(std::string_view dosName, const HostName*& name) {
    return names_.map(dosName, name);
  }

  // A channel is in the table from its opening to its closing.
  void join(TextChannel& channel);
  void leave(TextChannel& channel);

  // Whether a channel but `except` is open for writing; whether one of them has `file` open.
  // Whether a channel but `except` is open (with `writersOnly`, open for writing).
  bool anotherChannel(const TextChannel* except, bool writersOnly) const;
  // Whether a channel but `except` has `file` open (with `writersOnly`, for writing).
  bool holderOf(const FileIdentity& file, const TextChannel* except, bool writersOnly) const;

  // A read buffer of `size` bytes: the one kept from a channel that went away when it fits.
  // The reply text is read through a new channel for every message.
  std::unique_ptr<char[]> takeBuffer(std::size_t size);
  void keepBuffer(std::unique_ptr<char[]> buffer, std::size_t size);

  // Storage for what a writing channel holds until it goes out: the one kept from a channel
  // that closed, so that the reply file and the log are written without an allocation each.
  std::string takeText();
  void keepText(std::string&& text);

 private:
  HostFileSystem& system_;
  std::vector<TextChannel*> open_;  // the open channels, oldest first
  RecentNames names_;
  DirectoryNames directoryNames_;
  DirectoryNames* shared_ = nullptr;  // where the listings go back to
  AppendJournal journal_;
  std::unique_ptr<char[]> spareBuffer_;
  std::size_t spareSize_ = 0;
  std::string spareText_;
};

}  // namespace tarven
