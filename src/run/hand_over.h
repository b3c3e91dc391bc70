// Handing the replies of a served message over to the board's import file, once across kills.
//
// The import file is only ever appended to: never cut back, never written over. It is opened
// for appending (made when missing) and locked for the hand-over with the exclusive lock of the
// whole file that cooperating writers take too (host/host_file.h: fcntl on POSIX, LockFileEx on
// Windows); the reply file's bytes go to its end in one write (pieces of 64 KiB, one write
// each, for replies longer than that), each landing at the end the host knows at that moment,
// so a program that appends without the lock loses nothing. A line end goes first when the
// import does not end in one. The import is synced, and only then is the reply file emptied.
//
// The serve journal (run/serve_journal.h) holds the hand-over under way: before the write, and
// on disk before it, the import's path and identity, its size, whether a line end goes first,
// how many bytes of the reply file go to it and the host's boot stamp; right after the write,
// that it reached the import. The emptying of the reply file is on disk before the record goes.
//
// Whoever takes the station next finishes what a kill left:
// - appended, in the same boot: the replies are in the import; they are taken out of the reply
//   file (the reply file emptied when it holds just them);
// - appending (or appended in an earlier boot, whose write a power cut may have lost): when the
//   import is still the same file and holds, from where the write began, all the bytes that
//   were to go to it, the replies are in it; when it holds a beginning of them and nothing
//   after, the rest is appended; otherwise (the board took the import in meanwhile, or someone
//   appended after a torn write) the replies stay in the reply file and go with the next
//   hand-over. So a reply reaches the import twice only when a kill falls between its write and
//   the record of it (two system calls apart) and the board takes the import in before the
//   next call; it is never lost.
#pragma once

#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/host_services.h"

namespace tarven {

class ChannelTable;
class ServeJournal;

// What the record (`payload`, with the journal's `second` record, which may mark it done) says
// is under way, in words for the station check; empty when it is none of a hand-over's.
std::string describeHandOver(std::string_view payload, std::string_view second);

// Finishes the hand-over the record describes, as above, to the import file it names.
// `replyName` is the reply file's DOS name. An error that stops it is given back.
HostError finishHandOver(ChannelTable& channels, std::string_view payload,
                         std::string_view second, std::string_view replyName,
                         const HostServices& host);

// Hands the reply file's bytes over to `importPath`, with `journal` holding the record. False
// when that could not be done, and `why` says what failed: the replies then stay in the reply
// file, or, when the import took a beginning of them before the write failed, the record stays
// and the next call appends the rest.
bool handOver(ChannelTable& channels, ServeJournal& journal, const std::string& importPath,
              std::string_view replyName, const HostServices& host, std::string& why);

}  // namespace tarven
