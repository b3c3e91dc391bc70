// Handing the replies of a served message over to the board's import file, once across kills.
//
// The reply file's bytes are appended, whole, to the import file (created when missing), the
// import file is synced, and only then is the reply file emptied. The serve journal
// (run/serve_journal.h) holds the hand-over under way: before the append, the import file's
// path and identity, its size before the append and how many bytes go to it; once the append
// is synced, that it reached the import file.
//
// The next call finishes what a kill cut short, before it takes its own message in:
// - the append under way: when the import file (the same file, by identity) holds its old
//   bytes and then a beginning of the reply file's, that beginning is taken away again, or,
//   when it is all of the reply file, the append counts as done;
// - the append done: the reply file is emptied when it still holds just those bytes.
// Anything else (another import file, one the board has taken away or changed) touches no
// file: the replies stay in the reply file and are handed over with the next ones, so a reply
// can be handed over twice but is never lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"

namespace tarven {

class ChannelTable;

// Whether the serve journal's record is a hand-over's.
bool isHandOverRecord(const std::vector<std::string>& lines);

// Finishes or undoes the hand-over to `importPath` (a host path) that the record describes, as
// above. `replyName` is the reply file's DOS name. An error that stops it is given back.
HostError finishHandOver(ChannelTable& channels, const std::vector<std::string>& lines,
                         const std::string& importPath, std::string_view replyName);

// Hands the reply file's bytes over to `importPath`. False when that could not be done: the
// import file is then as it was, the replies stay in the reply file, and `why` says what
// failed.
bool handOver(ChannelTable& channels, const std::string& importPath, std::string_view replyName,
              std::string& why);

}  // namespace tarven
