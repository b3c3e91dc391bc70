// Taking a served message in: the message file's bytes appended to the station's input file,
// which is synced, and only then the message file deleted, once across kills.
//
// The message file is streamed into the input file in pieces of at most 64 KiB, so a message
// of any size takes no more memory. The append begins where any append to a text file begins
// (at a 0x1A among the input's last 128 bytes, else at its end); the input is made to end in a
// line end first, and a message without a final line end gets one, so that no message is glued
// to the next. The serve journal (run/serve_journal.h) holds what undoing the append needs, not
// a copy of it: the message file's path, identity and size, the input's identity, where the
// append begins, the input's size before and the at most 128 bytes the append writes over. The
// record's phase says how far the intake came: "appending" until the input is synced, then
// "appended" until the message file is deleted.
//
// Whoever takes the station next finishes a record a kill left, whatever message it brings:
// - appending: the input is put back as it was before the append (the message file is still
//   there, and the board hands it over again);
// - appended: the message is in; the message file is deleted when it is still there, the same
//   file (by identity and size) the record was written for, as the killed call would have.
// So a message the board hands over again after a kill is in the input once: it is either put
// back and taken in afresh, or its file is gone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

class ChannelTable;
class ServeJournal;

// Whether the serve journal's record is an intake's.
bool isIntakeRecord(const std::vector<std::string>& lines);

// What the record says is under way, in words for the station check; empty when it is none of
// an intake's.
std::string describeIntake(const std::vector<std::string>& lines);

// Finishes the intake the record describes, as above. `removed` tells whether a message file
// was deleted, and `message` then holds its identity. An error that stops it is given back, and
// the record stays.
HostError finishIntake(ChannelTable& channels, const std::vector<std::string>& lines,
                       std::string_view inputName, bool& removed, FileIdentity& message);

// Takes in the message file open as `message` (at the host path `messagePath`, of the identity
// `identity`), with `journal` holding its record; raises the failure that stops it. After a
// failure the input is as it was and the message file stays, unless putting the input back
// failed as well: the record then stays for whoever comes next.
void takeMessageIn(ChannelTable& channels, ServeJournal& journal, HostFile& message,
                   const std::string& messagePath, const FileIdentity& identity,
                   std::string_view inputName);

}  // namespace tarven
