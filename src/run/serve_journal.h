// The serve journal "TARVEN.SRV" in the station directory: the one record of what a
// `tarven --serve` call has under way that a kill could leave half done, the intake of its
// message or the hand-over of its replies (never both at once). A record is a few short lines,
// each ended by an LF, written over the journal's start in one write, so that a kill leaves it
// whole or not at all; it is removed when what it describes is over. Like the append journal
// it guards against kills, which leave what was written in the host's cache, and is not
// synced. A record that does not read as one is no record: nothing is done on its word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

class ChannelTable;

inline constexpr std::string_view kServeJournalName = "TARVEN.SRV";

// The record's lines; empty when there is no journal. An error when it is there but cannot be
// read.
HostError readServeRecord(ChannelTable& channels, std::vector<std::string>& lines);

// Makes `lines` the record.
HostError writeServeRecord(ChannelTable& channels, const std::vector<std::string>& lines);

// Puts the record, and the journal's name, on disk.
HostError syncServeRecord(ChannelTable& channels);

// Removes the journal; a missing one is no error.
HostError removeServeRecord(ChannelTable& channels);

// Fields of a record.
std::string identityText(const FileIdentity& identity);
bool parseIdentity(std::string_view text, FileIdentity& identity);
bool parseCount(std::string_view text, std::int64_t& count);

}  // namespace tarven
