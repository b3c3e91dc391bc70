// Taking a served message in: the message file's bytes appended to the station's input file,
// which is synced, and only then the message file deleted, once across kills and power cuts.
//
// The message file is streamed into the input file in pieces of at most 64 KiB, so a message
// of any size takes no more memory. The append begins where any append to a text file begins
// (at a 0x1A among the input's last 128 bytes, else at its end); the input is made to end in a
// line end first, and a message without a final line end gets one, so that no message is glued
// to the next. Before the append, the serve journal (run/serve_journal.h) is given what undoing
// it needs, not a copy of it: the message file's path, identity and size, the input's identity,
// where the append begins and where it will end, the input's size before and the at most 128
// bytes the append writes over; the record is on disk before the input is written. The message
// file's deletion is on disk before the record is cleared.
//
// Whoever takes the station next finishes a record a kill or a power cut left, whatever message
// it brings. While the message file is still there (the same file, by identity and size), the
// input is put back as it was before the append: the board hands the file over again, and it
// is taken in once then. Once the message file is gone, the message is in, whole: the deletion
// comes only after the input was synced (an input that does not end where the record says is
// put back all the same, as the board took the file away itself).
#pragma once

#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

class ChannelTable;
class ServeJournal;

// Finishes the intake the record's payload describes, as above. An error that stops it is
// given back, and the record stays.
HostError finishIntake(ChannelTable& channels, std::string_view payload,
                       std::string_view inputName);

// What the record says is under way, in words for the station check; empty when it does not
// read as an intake's.
std::string describeIntake(std::string_view payload);

// Takes in the message file open as `message` (at the host path `messagePath`, of the identity
// `identity`), with `journal` holding its record; `inputPath` is then the input's host path
// (empty when there was nothing to append). Raises the failure that stops it. After a failure
// the input is as it was and the message file stays, unless putting the input back failed as
// well: the record then stays for whoever comes next.
void takeMessageIn(ChannelTable& channels, ServeJournal& journal, HostFile& message,
                   const std::string& messagePath, const FileIdentity& identity,
                   std::string_view inputName, std::string& inputPath);

}  // namespace tarven
