// The progress record: how far a run has got through its input, kept beside the input
// ("REPLY.PRG" for "REPLY.IN") so that a rerun after a kill goes on where it stopped.
//
// After each message whose reply and log entry are appended, the run records the input offset
// after it, a checksum of the input up to there, and the sizes of the reply file and the log
// right then; with them a rerun tells, for the message that follows, whether its reply or its
// entry reached the files before the kill. The record also names the input (its identity and
// its size when the recording run began) and the boot it was written in. It costs a few stores
// a message: the record file is mapped into memory and flushed to disk only when a run stops
// on request.
//
// A rerun believes the record for the same input only: the same identity, at least the
// recorded size (an input that has only grown is the same input), the same bytes up to the
// recorded offset. It believes it only within the same boot, unless the record was flushed
// when the run stopped on request: after a power cut the page cache may have lost replies the
// record claims, and answering twice is better than not at all. The record goes with its
// input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/run_state.h"
#include "host/host_file.h"
#include "text/channel_table.h"

namespace tarven {

// One point of progress.
struct ProgressPoint {
  std::int64_t offset = 0;     // the input offset after the last message done
  std::uint64_t checksum = 0;  // of the input's bytes before it
  std::int64_t replyEnd = 0;   // the reply file's size then
  std::int64_t logEnd = 0;     // the log's size then
};

// The input a record is about.
struct RecordedInput {
  FileIdentity identity;
  std::int64_t size = 0;  // when the recording run began
};

// What a record says, read without touching anything (for the station check too).
struct RecordReading {
  std::uint64_t sequence = 0;  // the newer of the two slots has the higher number
  RecordedInput input;
  ProgressPoint point;
  std::uint64_t bootStamp = 0;
  bool flushed = false;  // flushed to disk by a run that stopped on request
};

inline constexpr std::string_view kProgressExtension = ".PRG";

// Reads the record at `dosName`; nothing when there is none or it does not check out.
std::optional<RecordReading> readProgressRecord(ChannelTable& channels, std::string_view dosName);

// Whether `reading` may be believed for `input` now: the same input, grown or not, and the
// same boot unless the record was flushed. (The input's bytes are compared by the run.)
bool recordApplies(const RecordReading& reading, const RecordedInput& input,
                   std::uint64_t bootStamp);

// A record being written by this run.
class ProgressRecord {
 public:
  // Takes the record file `dosName` of `system`, made when missing, and maps it. Gives false
  // when it cannot be had: the run then goes on without one.
  bool open(ChannelTable& channels, std::string_view dosName);
  // What the record held when it was taken; nothing for a new or spoilt one.
  std::optional<RecordReading> reading() const;
  // Starts recording for `input`, from `sequence` on (0: a fresh record, its slots emptied).
  void begin(const RecordedInput& input, std::uint64_t bootStamp, std::uint64_t sequence = 0);
  bool active() const { return view_.isMapped(); }

  // Records `point`: a few stores into the mapped file.
  void record(const ProgressPoint& point);

  // Marks the last point flushed and writes the record to disk (a run stopping on request).
  void flush();

  // Removes the record with its input.
  void remove();

  std::uint64_t sequence() const { return sequence_; }

 private:
  void write(const ProgressPoint& point, bool flushed);

  HostFileSystem* system_ = nullptr;
  HostFile file_;
  FileView view_;
  std::string hostPath_;
  RecordedInput input_;
  std::uint64_t bootStamp_ = 0;
  std::uint64_t sequence_ = 0;
  ProgressPoint last_;
};

}  // namespace tarven
