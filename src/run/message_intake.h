// Taking a served message in: the message file's bytes appended, whole, to the station's input
// file, which is synced, and only then the message file deleted, once across kills.
//
// The append is a text channel's (so a kill that cuts it short leaves a record in the append
// journal, and the next run takes the torn bytes away). Before it, the serve journal
// (run/serve_journal.h) is given the message file's path, identity and size and the input
// file's size; the record is removed once the message file is deleted. A call given the same
// message file (the board hands it over again) that finds such a record deletes the file,
// without taking it in, when the input file ends in exactly its bytes, appended where the
// record says: the kill fell after the append and before the deletion. Otherwise it takes the
// message in as usual. A record naming another file is passed over: the journal lies in the
// station directory, and no file but the one this call was given is deleted on its word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"

namespace tarven {

class ChannelTable;

// Whether the serve journal's record is an intake's.
bool isIntakeRecord(const std::vector<std::string>& lines);

// Finishes the intake of `messagePath` that the record describes, as above; `done` tells
// whether the message is in the input file (its message file is then gone). An error that
// stops it is given back. A torn append must have been put back first.
HostError finishIntake(ChannelTable& channels, const std::vector<std::string>& lines,
                       std::string_view inputName, const std::string& messagePath, bool& done);

// Takes the message in; raises the failure that stops it, and the message file stays.
void takeMessageIn(ChannelTable& channels, const std::string& messagePath,
                   std::string_view inputName);

}  // namespace tarven
