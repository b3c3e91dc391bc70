// The reply composer: appends one automatic reply to the reply file.
//
// A reply is itself a message: "SP" back to the sender, signed with the station sign, a
// "RE:" and a "Subject" line, the body of the reply text file (read afresh for every reply,
// its leading blank lines left out), an empty line, the identification line, an empty line
// and "/EX". The reply reaches the reply file whole or not at all: it is written in one piece
// at the append position, and a failed write puts the file back as it was before the reply
// (a reply file that the failed reply created is removed again).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_file.h"
#include "host/host_services.h"

namespace tarven {

class ChannelTable;
class TextChannel;
struct FileSet;
struct ScannedMessage;

// Storage a run keeps from reply to reply, so that composing one costs no allocation, and
// where the reply file ended after the last reply.
struct ReplyStorage {
  std::string head;  // the reply's first lines, up to its first body line
  std::string line;
  std::int64_t replyEnd = 0;
  bool nextAtEnd = false;  // the next reply is sure to go at replyEnd (nextAppendAtEnd)
};

// Reads the reply text, open for reading, up to the first line a reply carries, into `line`
// (its storage is reused): the first line that is not blank, else the last line read when all
// are blank, else "" for an empty file. Every line after it is carried too.
void firstBodyLine(TextChannel& text, std::string& line);

// Appends the reply to `message` and returns the log entry text for it ("** OK **"), stamped
// once the reply is written; `storage.replyEnd` is then where the reply file ends. The reply
// text file is only read; it is created empty when it is
// missing. The files are opened in `channels`. Raises the channel's failure codes (61 for a
// full disk).
std::string composeReply(const ScannedMessage& message, std::string_view sign, const FileSet& files,
                         ChannelTable& channels, const HostServices& host, ReplyStorage& storage);

// Whether the reply file `replies` holds from `at` on the reply composeReply would append to
// `message` now, the reply text read afresh; `storage.replyEnd` is then where it ends. Nothing is
// written (the reply text file is made empty when it is missing, as for a reply).
bool replyFoundAt(const ScannedMessage& message, std::string_view sign, const FileSet& files,
                  ChannelTable& channels, HostFile& replies, std::int64_t at,
                  ReplyStorage& storage);

}  // namespace tarven
