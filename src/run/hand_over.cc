// The hand-over of the replies to the board's import file, and its journal.
#include "run/hand_over.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/dos_name.h"
#include "host/host_file.h"
#include "run/check_report.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::string_view kKind = "TARVEN HAND-OVER";
// The two phases have the same length, so that the record is written over itself in place.
constexpr std::string_view kAppending = "appending";
constexpr std::string_view kAppended = "appended.";
constexpr std::size_t kChunk = 64 * 1024;

struct HandOverRecord {
  std::string_view phase;
  FileIdentity import;
  std::int64_t importSize = 0;  // the import file's size before the append
  std::int64_t replySize = 0;   // how many bytes of the reply file are handed over
  std::string importPath;
};

HostError writeRecord(ChannelTable& channels, const HandOverRecord& record) {
  return writeServeRecord(channels, {std::string(kKind), std::string(record.phase),
                                     identityText(record.import), std::to_string(record.importSize),
                                     std::to_string(record.replySize), record.importPath});
}

bool parseRecord(const std::vector<std::string>& lines, HandOverRecord& record) {
  if (lines.size() != 6 || lines[0] != kKind) return false;
  if (lines[1] == kAppending) {
    record.phase = kAppending;
  } else if (lines[1] == kAppended) {
    record.phase = kAppended;
  } else {
    return false;
  }
  record.importPath = lines[5];
  return parseIdentity(lines[2], record.import) && parseCount(lines[3], record.importSize) &&
         parseCount(lines[4], record.replySize) && record.replySize > 0 &&
         !record.importPath.empty();
}

// Whether `import` holds from `at` on the first `length` bytes of `reply`.
bool holdsReplies(HostFile& import, std::int64_t at, std::int64_t length, HostFile& reply) {
  std::string ours(kChunk, '\0');
  std::string theirs(kChunk, '\0');
  for (std::int64_t done = 0; done < length;) {
    auto count = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, length - done));
    std::size_t gotOurs = 0;
    std::size_t gotTheirs = 0;
    if (reply.readAt(done, ours.data(), count, gotOurs) != HostError::none ||
        import.readAt(at + done, theirs.data(), count, gotTheirs) != HostError::none ||
        gotOurs != count || gotTheirs != count || ours.compare(0, count, theirs, 0, count) != 0) {
      return false;
    }
    done += static_cast<std::int64_t>(count);
  }
  return true;
}

// Appends the first `length` bytes of `reply` to `import` at `at`.
HostError copyReplies(HostFile& reply, std::int64_t length, HostFile& import, std::int64_t at) {
  std::string chunk(static_cast<std::size_t>(std::min<std::int64_t>(kChunk, length)), '\0');
  for (std::int64_t done = 0; done < length;) {
    auto count = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, length - done));
    std::size_t got = 0;
    if (HostError error = reply.readAt(done, chunk.data(), count, got); error != HostError::none) {
      return error;
    }
    if (got != count) return HostError::deviceError;  // the reply file is shorter than it was
    std::size_t written = 0;
    if (HostError error = import.writeAt(at + done, std::string_view(chunk.data(), count), written);
        error != HostError::none) {
      return error;
    }
    done += static_cast<std::int64_t>(count);
  }
  return import.sync();
}

// Emptied on disk before the record goes or the board imports: a power cut that lost the
// emptying would have the replies handed over again.
HostError emptyReplyFile(HostFile& reply) {
  if (HostError error = reply.truncate(0); error != HostError::none) return error;
  return reply.sync();
}

// Finishes the hand-over `record` describes; an error stops it and keeps the journal.
HostError finish(ChannelTable& channels, const HandOverRecord& record, std::string_view replyName) {
  if (!fileExists(channels, replyName)) return HostError::none;
  HostFile reply;
  if (HostError error = openStationFile(channels, replyName, FileAccess::readWrite, reply);
      error != HostError::none)
    return error;
  std::int64_t replySize = 0;
  if (HostError error = reply.size(replySize); error != HostError::none) return error;
  if (record.phase == kAppending) {
    FileIdentity identity;
    if (!channels.system().identityOfPath(record.importPath, identity) ||
        identity != record.import) {
      return HostError::none;  // not the import file the record was written for
    }
    HostFile import;
    if (import.openPath(channels.system(), record.importPath.c_str(), FileAccess::readWrite,
                        false) != HostError::none) {
      return HostError::none;
    }
    std::int64_t size = 0;
    if (HostError error = import.size(size); error != HostError::none) return error;
    std::int64_t appended = size - record.importSize;
    if (appended < 0 || appended > record.replySize || appended > replySize ||
        !holdsReplies(import, record.importSize, appended, reply)) {
      return HostError::none;  // the board took the import file, or it changed
    }
    if (appended < record.replySize) {
      if (HostError error = import.truncate(record.importSize); error != HostError::none) {
        return error;
      }
      return import.sync();
    }
  }
  if (replySize != record.replySize) return HostError::none;
  return emptyReplyFile(reply);
}

std::string failed(std::string_view what, HostError error) {
  return std::string(what) + " (" + codeText(failureCodeFor(error)) + ")";
}

}  // namespace

bool isHandOverRecord(const std::vector<std::string>& lines) {
  return !lines.empty() && lines[0] == kKind;
}

HostError finishHandOver(ChannelTable& channels, const std::vector<std::string>& lines,
                         const std::string& importPath, std::string_view replyName) {
  HandOverRecord record;
  if (!parseRecord(lines, record) || record.importPath != importPath) return HostError::none;
  return finish(channels, record, replyName);
}

bool handOver(ChannelTable& channels, const std::string& importPath, std::string_view replyName,
              std::string& why) {
  HostFile import;
  if (HostError error =
          import.openPath(channels.system(), importPath.c_str(), FileAccess::readWrite, true);
      error != HostError::none) {
    why = failed("the import file cannot be opened", error);
    return false;
  }
  if (!fileExists(channels, replyName)) return true;
  HostFile reply;
  HandOverRecord record{kAppending, {}, 0, 0, importPath};
  if (HostError error = openStationFile(channels, replyName, FileAccess::readWrite, reply);
      error != HostError::none) {
    why = failed("the reply file cannot be opened", error);
    return false;
  }
  if (HostError error = reply.size(record.replySize); error != HostError::none) {
    why = failed("the reply file cannot be read", error);
    return false;
  }
  if (record.replySize == 0) return true;
  if (HostError error = import.size(record.importSize); error != HostError::none) {
    why = failed("the import file cannot be read", error);
    return false;
  }
  if (HostError error = import.identity(record.import); error != HostError::none) {
    why = failed("the import file cannot be read", error);
    return false;
  }
  // On disk before the replies reach the import: after a power cut it tells that they did.
  if (HostError error = writeRecord(channels, record);
      error != HostError::none || (error = syncServeRecord(channels)) != HostError::none) {
    why = failed("the hand-over journal cannot be written", error);
    (void)removeServeRecord(channels);
    return false;
  }
  // The import's name on disk too, when the append made it.
  HostError copied = copyReplies(reply, record.replySize, import, record.importSize);
  if (copied == HostError::none) copied = channels.system().syncPath(importPath);
  if (HostError error = copied; error != HostError::none) {
    why = failed("the replies cannot be appended to the import file", error);
    // Put the import file back; the journal stays when that fails, for the next call.
    if (import.truncate(record.importSize) == HostError::none && import.sync() == HostError::none) {
      (void)removeServeRecord(channels);
    }
    return false;
  }
  record.phase = kAppended;
  (void)writeRecord(channels,
                    record);  // without it the next call finds the append whole all the same
  if (HostError error = emptyReplyFile(reply); error != HostError::none) {
    why =
        failed("the replies reached the import file, but the reply file cannot be emptied", error);
    return false;  // the journal stays: the next call empties it
  }
  if (HostError error = removeServeRecord(channels); error != HostError::none) {
    why = failed("the hand-over journal cannot be removed", error);
    return false;
  }
  return true;
}

}  // namespace tarven
