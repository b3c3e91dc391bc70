// The hand-over of the replies to the board's import file, and its record in the serve journal.
#include "run/hand_over.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_name.h"
#include "host/host_file.h"
#include "host/lock_retry.h"
#include "run/check_report.h"
#include "recovery/file_ranges.h"
#include "run/one_file_one_name.h"
#include "recovery/record_format.h"
#include "run/serve_journal.h"
#include "text/channel_table.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

enum class Phase : std::uint64_t { appending = 0, appended = 1 };

struct HandOverRecord {
  Phase phase = Phase::appending;
  std::string importPath;
  FileIdentity import;
  std::int64_t importSize = 0;  // the import's size when the write began
  bool lead = false;            // a line end goes before the replies
  std::int64_t replySize = 0;   // how many bytes of the reply file go to the import
  std::uint64_t boot = 0;       // the host's boot stamp when the record was written

  std::string_view leadBytes() const { return lead ? kLineEnd : std::string_view(); }
  // How many bytes the write puts into the import.
  std::int64_t length() const { return static_cast<std::int64_t>(leadBytes().size()) + replySize; }
};

void fieldsOf(const HandOverRecord& record, RecordFields& fields) {
  fields.number(static_cast<std::uint64_t>(record.phase));
  fields.bytes(record.importPath);
  addIdentity(fields, record.import);
  fields.number(static_cast<std::uint64_t>(record.importSize));
  fields.number(record.lead ? 1 : 0);
  fields.number(static_cast<std::uint64_t>(record.replySize));
  fields.number(record.boot);
}

bool parseRecord(std::string_view payload, HandOverRecord& record) {
  FieldReader fields(payload);
  std::uint64_t phase = 0;
  std::uint64_t lead = 0;
  std::string_view path;
  if (!fields.number(phase) || !fields.bytes(path) || !readIdentity(fields, record.import) ||
      !fields.offset(record.importSize) || !fields.number(lead) ||
      !fields.offset(record.replySize) || !fields.number(record.boot) || !fields.atEnd() ||
      phase > 1 || lead > 1) {
    return false;
  }
  record.phase = static_cast<Phase>(phase);
  record.lead = lead == 1;
  record.importPath = path;
  return !path.empty() && path.find('\0') == std::string_view::npos && record.replySize > 0;
}

HostError writeRecord(ServeJournal& journal, const HandOverRecord& record, bool durable) {
  auto fields = std::make_unique_for_overwrite<RecordFields>();  // its storage not zeroed first
  fieldsOf(record, *fields);
  return journal.write(RecordKind::handOver, *fields, durable);
}

// The mark that the write is done goes in the journal's second record: written over the first,
// which is on disk, a power cut that cut it short would leave neither.
HostError markAppended(ServeJournal& journal, HandOverRecord& record) {
  record.phase = Phase::appended;
  auto fields = std::make_unique_for_overwrite<RecordFields>();
  fieldsOf(record, *fields);
  return journal.writeSecond(RecordKind::handOver, *fields);
}

// The record a journal holds: its first, marked appended when its second is the same hand-over
// marked so.
bool readRecords(std::string_view payload, std::string_view second, HandOverRecord& record) {
  if (!parseRecord(payload, record)) return false;
  HandOverRecord mark;
  if (parseRecord(second, mark) && mark.phase == Phase::appended &&
      mark.importPath == record.importPath && mark.import == record.import &&
      mark.importSize == record.importSize && mark.lead == record.lead &&
      mark.replySize == record.replySize && mark.boot == record.boot) {
    record.phase = Phase::appended;
  }
  return true;
}

// The bytes the write puts into the import, from `from` on, in pieces of at most kChunk: each
// piece is given to `use`, which says whether to go on.
template <typename Use>
HostError eachPiece(HostFile& reply, const HandOverRecord& record, std::int64_t from, Use use) {
  std::string piece;
  piece.reserve(kChunk);
  std::string_view lead = record.leadBytes();
  auto leadSize = static_cast<std::int64_t>(lead.size());
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);  // touched only where read into
  while (from < record.length()) {
    piece.clear();
    if (from < leadSize) piece.append(lead.substr(static_cast<std::size_t>(from)));
    std::int64_t replyAt = std::max<std::int64_t>(from - leadSize, 0);
    auto count = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(kChunk - piece.size()), record.replySize - replyAt));
    std::size_t got = 0;
    if (HostError error = reply.readAt(replyAt, chunk.get(), count, got);
        error != HostError::none) {
      return error;
    }
    if (got != count) return HostError::deviceError;  // the reply file is shorter than it was
    piece.append(chunk.get(), count);
    if (HostError error = use(from, piece); error != HostError::none) return error;
    from += static_cast<std::int64_t>(piece.size());
  }
  return HostError::none;
}

// Appends the write's bytes from `from` on to the import; `written` counts those that reached
// it.
HostError appendFrom(HostFile& reply, const HandOverRecord& record, std::int64_t from,
                     HostFile& import, std::int64_t& written) {
  written = 0;
  return eachPiece(reply, record, from, [&](std::int64_t, const std::string& piece) {
    std::size_t done = 0;
    HostError error = import.append(piece, done);
    written += static_cast<std::int64_t>(done);
    return error;
  });
}

// Whether the import holds, from where the write began, its first `count` bytes: the line end
// that went first, then the replies.
bool importHolds(HostFile& reply, const HandOverRecord& record, std::int64_t count,
                 HostFile& import) {
  std::string_view lead = record.leadBytes();
  auto leadPart = std::min<std::int64_t>(count, static_cast<std::int64_t>(lead.size()));
  bool holds = false;
  if (holdsBytes(import, record.importSize, lead.substr(0, static_cast<std::size_t>(leadPart)),
                 holds) != HostError::none ||
      !holds) {
    return false;
  }
  return holdsRange(import, record.importSize + leadPart, reply, 0, count - leadPart, holds) ==
             HostError::none &&
         holds;
}

// Takes the first `handed` bytes out of the reply file: empties it when it holds just them.
HostError dropHandedOver(HostFile& reply, std::int64_t handed) {
  std::int64_t size = 0;
  if (HostError error = reply.size(size); error != HostError::none) return error;
  if (size < handed) return HostError::none;  // not the replies the record was written for
  auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);  // touched only where read into
  for (std::int64_t at = handed; at < size;) {
    std::size_t got = 0;
    std::size_t written = 0;
    if (HostError error = reply.readAt(at, chunk.get(), kChunk, got);
        error != HostError::none) {
      return error;
    }
    if (got == 0) break;
    if (HostError error = reply.writeAt(at - handed, std::string_view(chunk.get(), got), written);
        error != HostError::none) {
      return error;
    }
    at += static_cast<std::int64_t>(got);
  }
  if (HostError error = reply.truncate(size - handed); error != HostError::none) return error;
  return reply.sync();  // on disk before the record goes: else a power cut brings them back
}

// Waits for the import's lock as a run waits for its station. False when another writer kept
// it for the whole wait; a file the host cannot lock is appended to without.
bool lockImport(HostFile& import, const HostServices& host) {
  auto deadline = host.steadyClock.read() + host.stationLockWait;
  return retryLock(
             deadline, [&] { return import.tryLockWhole(); }, host.steadyClock) !=
         LockAttempt::busy;
}

// Finishes the write the record describes when it did not reach the import as a whole.
HostError finishWrite(ChannelTable& channels, HostFile& reply, const HandOverRecord& record,
                      const HostServices& host, bool& done) {
  done = false;
  FileIdentity identity;
  if (!channels.system().identityOfPath(record.importPath, identity) ||
      identity != record.import) {
    return HostError::none;  // the board took the import in
  }
  HostFile import;
  if (HostError error = import.openForAppend(channels.system(), record.importPath.c_str());
      error != HostError::none) {
    return error;
  }
  if (!lockImport(import, host)) return HostError::inUse;
  std::int64_t size = 0;
  if (HostError error = import.size(size); error != HostError::none) return error;
  std::int64_t reached = size - record.importSize;
  if (reached < 0 || !importHolds(reply, record, std::min(reached, record.length()), import)) {
    return HostError::none;
  }
  if (reached < record.length()) {
    std::int64_t written = 0;
    if (HostError error = appendFrom(reply, record, reached, import, written);
        error != HostError::none) {
      return error;
    }
  }
  if (HostError error = import.sync(); error != HostError::none) return error;
  done = true;
  return HostError::none;
}

std::string failed(std::string_view what, HostError error) {
  return std::string(what) + " (" + codeText(failureCodeFor(error)) + ")";
}

}  // namespace

std::string describeHandOver(std::string_view payload, std::string_view second) {
  HandOverRecord record;
  if (!readRecords(payload, second, record)) return "";
  std::string what = "a hand-over of " + counted(record.replySize, "byte") +
                     " of replies to " + record.importPath + " that a killed call left ";
  if (record.phase == Phase::appended) {
    return what +
           "after they reached it: whoever takes the station next (a call or a run) takes them "
           "out of the reply file";
  }
  return what +
         "part way: whoever takes the station next (a call or a run) appends what of them did "
         "not reach the import file, or, when the board has taken that file in meanwhile, "
         "leaves them in the reply file for the next hand-over";
}

HostError finishHandOver(ChannelTable& channels, std::string_view payload,
                         std::string_view second, std::string_view replyName,
                         const HostServices& host) {
  HandOverRecord record;
  if (!readRecords(payload, second, record) || !fileExists(channels, replyName)) {
    return HostError::none;
  }
  HostFile reply;
  if (HostError error = openStationFile(channels, replyName, FileAccess::readWrite, reply);
      error != HostError::none) {
    return error;
  }
  bool done = record.phase == Phase::appended && record.boot == host.bootStamp();
  if (!done) {
    if (HostError error = finishWrite(channels, reply, record, host, done);
        error != HostError::none) {
      return error;
    }
  }
  return done ? dropHandedOver(reply, record.replySize) : HostError::none;
}

bool handOver(ChannelTable& channels, ServeJournal& journal, const std::string& importPath,
              std::string_view replyName, const HostServices& host, std::string& why) {
  if (!fileExists(channels, replyName)) return true;
  HostFile reply;
  HandOverRecord record{Phase::appending, importPath, {}, 0, false, 0, host.bootStamp()};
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
  if (importInStation(channels, importPath)) {  // its directory made or linked since the call began
    why = "it leads into the station directory";
    return false;
  }
  FileIdentity before;
  bool existed = channels.system().identityOfPath(importPath, before);
  HostFile import;
  if (HostError error = import.openForAppend(channels.system(), importPath.c_str());
      error != HostError::none) {
    why = failed("the import file cannot be opened", error);
    return false;
  }
  if (!lockImport(import, host)) {
    why = "another program kept the import file locked";
    return false;
  }
  char last = '\n';
  std::size_t got = 0;
  if (HostError error = import.size(record.importSize); error != HostError::none) {
    why = failed("the import file cannot be read", error);
    return false;
  }
  if (HostError error = import.identity(record.import); error != HostError::none) {
    why = failed("the import file cannot be read", error);
    return false;
  }
  if (record.importSize > 0) {
    if (HostError error = import.readAt(record.importSize - 1, &last, 1, got);
        error != HostError::none) {
      why = failed("the import file cannot be read", error);
      return false;
    }
  }
  record.lead = got == 1 && last != '\n' && last != '\r';
  // On disk before the replies are appended: else a power cut after the import's sync and
  // before the emptying of the reply file leaves no record, and they are handed over again.
  if (HostError error = writeRecord(journal, record, true); error != HostError::none) {
    why = failed("the hand-over journal cannot be written", error);
    (void)journal.clear();
    return false;
  }
  std::int64_t written = 0;
  if (HostError error = appendFrom(reply, record, 0, import, written);
      error != HostError::none) {
    if (written == 0) {
      (void)journal.clear();
      why = failed("the replies cannot be appended to the import file", error);
    } else {
      why = failed("the replies reached the import file only in part", error) +
            "; the next call appends the rest";
    }
    return false;
  }
  // Believed only in this boot, so it needs no sync; without it the next call finds the write
  // whole all the same.
  (void)markAppended(journal, record);
  if (HostError error =
          existed ? import.sync() : import.syncWithName(importPath);  // its name too
      error != HostError::none) {
    why = failed("the import file cannot be flushed", error);
    return false;  // the record stays: the next call takes the replies out of the reply file
  }
  import.close();  // and its lock with it
  if (HostError error = dropHandedOver(reply, record.replySize); error != HostError::none) {
    why =
        failed("the replies reached the import file, but the reply file cannot be emptied", error);
    return false;  // the record stays: the next call empties it
  }
  if (HostError error = journal.remove(); error != HostError::none) {
    why = failed("the hand-over journal cannot be cleared", error);
    return false;
  }
  return true;
}

}  // namespace tarven
