// The open channels of one run, and what the run's file operations keep between calls: the
// recent name mappings, one spare read buffer, spare storage for writing and the append journal.
//
// A run owns its table from start to end. While a table exists, the channels constructed
// meanwhile join it (the newest table, when tables are nested; they go in the reverse order
// they came), and a channel never outlives the table it joined. Channels made outside any run,
// by tests and tools, join a table the process keeps for them. `closeAll` closes what a table
// holds; when the table goes it closes its channels and its journal, which is removed when it
// holds no record.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/append_journal.h"
#include "host/dos_name.h"
#include "host/host_file.h"

namespace tarven {

class TextChannel;

class ChannelTable {
 public:
  ChannelTable();
  ~ChannelTable();
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // The table that channels join now.
  static ChannelTable& current();

  // Closes every open channel of the table, writing out what they hold.
  void closeAll();

  // Whether a channel of the table has the file at `hostPath` open for writing or appending,
  // whatever the spelling it was opened by (the file itself is compared).
  bool openForWriting(const std::string& hostPath);

 private:
  friend class TextChannel;

  // A table that is not made the newest: the one for channels outside any run.
  explicit ChannelTable(bool becomesNewest);
  void add(TextChannel& channel);
  void remove(TextChannel& channel);
  bool anotherWriter(const TextChannel* except) const;
  bool writerOf(const FileIdentity& file, const TextChannel* except);

  // A read buffer of `size` bytes: the one kept from a channel that went away when it fits.
  // The reply text is read through a new channel for every message.
  std::unique_ptr<char[]> takeBuffer(std::size_t size);
  void keepBuffer(std::unique_ptr<char[]> buffer, std::size_t size);

  // Storage for what a writing channel holds until it goes out: the one kept from a channel
  // that closed, so that the reply file and the log are written without an allocation each.
  std::string takeText();
  void keepText(std::string&& text);

  ChannelTable* previous_;
  bool becomesNewest_;
  TextChannel* first_ = nullptr;  // the open channels, newest first
  RecentNames names_;
  AppendJournal journal_;
  std::unique_ptr<char[]> spareBuffer_;
  std::size_t spareSize_ = 0;
  std::string spareText_;
};

}  // namespace tarven
