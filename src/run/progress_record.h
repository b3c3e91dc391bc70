// The progress record: how far a run has got through its input, kept beside the input
// ("REPLY.PRG" for "REPLY.IN") so that a rerun after a kill goes on where it stopped.
//
// After a message whose reply and log entry are appended, the run records the input offset
// after it, a checksum of the input up to there, and the sizes of the reply file and the log
// right then; from them a rerun finds which of the messages that follow had their reply or
// their entry reach the files before the kill. The record also names the input (its identity, birth
// time included where the host gives one, and its size when the recording run began) and the
// boot it was written in. It is one record of the recovery layer's format in a record file of
// the station's own (recovery/record_file.h), written over itself at the file's start with one
// positional write; nothing is mapped, so a file shortened or a disk that is full under a run
// costs the record, never the run. The run writes it after some messages only, and notes the
// others' points for its next write (run/resume_check.h says how a rerun finds the messages
// after it). It is synced only when a run stops on request or marks a hold.
// A second record further on in the file, written once as a batch begins and synced with the
// file's name, holds the input and the sizes the reply file and the log had then: the writes at
// the file's start never reach it, so a power cut leaves it whole whatever it does to them.
//
// A rerun believes the record for the same input only: the same identity, at least the
// recorded size (an input that has only grown is the same input), the same bytes up to the
// recorded offset. It believes it only within the same boot, unless the record was flushed
// when the run stopped on request: after a power cut the page cache may have lost replies the
// record claims. A rerun that does not believe it, for the batch the start record names, cuts
// the reply file and the log back to the sizes they had as the batch began, which were on disk
// then, and answers the batch from its start: a batch cut short by a power cut is answered
// whole once, never in part twice, and nothing it wrote has left the station (replies are
// handed over only once a batch has ended). The record goes with its
// input: once a run has deleted the input it answered, it marks the record finished and removes
// it. A finished record applies to no input; one a kill left behind before that names a file
// that is gone, and a new input is another file by its birth time where the host keeps one.
// A run that finds no input removes a record left beside it. A failed run marks the record before
// it holds the rest of the input, so that a rerun after a kill or a power cut between the hold
// and the input's deletion finds the rest held and holds it no second time: that mark is synced
// after the replies and the log, and believed after a restart as a flushed record is. A rerun
// that believes a record written in another boot cuts the reply file and the log back to the
// sizes it records, which were on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/run_state.h"
#include "host/host_file.h"
#include "recovery/record_file.h"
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

// The states a record is written in, as its payload's state field holds them.
enum class ProgressState : std::uint64_t { running, flushed, finished, holding };

// What a record says, read without touching anything (for the station check too).
struct RecordReading {
  std::uint64_t sequence = 0;  // the newer of the two slots has the higher number
  RecordedInput input;
  ProgressPoint point;
  std::uint64_t bootStamp = 0;
  bool flushed = false;   // flushed to disk by a run that stopped on request
  bool finished = false;  // written as its input was answered whole: it applies to no input
  // Written by a failed run before it held the input's rest from `heldFrom` on: a rerun that
  // finds that rest at the held file's end only deletes the input.
  bool holding = false;
  std::int64_t heldFrom = 0;
  std::int64_t heldSize = 0;  // the held file's size before that hold
};

// What the start record holds: the batch's input and the files' sizes as it began, and where
// the input's first message ends with a checksum of the input up to there: a new input on the
// old one's file number (where the host keeps no birth time) begins with other bytes.
struct BatchStart {
  RecordedInput input;
  std::int64_t replySize = 0;
  std::int64_t logSize = 0;
  std::int64_t firstEnd = 0;
  std::uint64_t firstChecksum = 0;
};

inline constexpr std::string_view kProgressExtension = ".PRG";

// Reads the record at `dosName`; nothing when there is none or it does not check out.
std::optional<RecordReading> readProgressRecord(ChannelTable& channels, std::string_view dosName);

// Whether `reading` may be believed for `input` now: not finished, the same input, grown or
// not, and the same boot unless the record was flushed or marked holding. (The input's bytes are
// compared by the run.)
bool recordApplies(const RecordReading& reading, const RecordedInput& input,
                   std::uint64_t bootStamp);

// A record being written by this run.
class ProgressRecord {
 public:
  // Takes the record file `dosName`, made when missing, and reads what it holds. Gives false
  // when it cannot be had: the run then goes on without one.
  bool open(ChannelTable& channels, std::string_view dosName);
  // What the record held when it was taken; nothing for a new or spoilt one.
  std::optional<RecordReading> reading() const { return found_; }
  // The start record it held when it was taken; nothing when there is none that checks out.
  std::optional<BatchStart> batchStart() const { return start_; }
  // Starts recording for `input`, from `sequence` on (0: a fresh record).
  void begin(const RecordedInput& input, std::uint64_t bootStamp, std::uint64_t sequence = 0);
  bool active() const { return file_.isOpen(); }

  // Writes the start record for a batch answered from its start, once its first message is
  // read and before anything of the batch is written, and puts it on disk with the file's name
  // (the file and its directory synced). A record whose start record cannot be had is given
  // up, as for any failed write.
  void startBatch(const BatchStart& start);

  // Records `point`: one positional write. A record that cannot be written is given up, and
  // its file removed, so that it claims nothing it does not know.
  void record(const ProgressPoint& point);
  // Takes `point` as the last point without writing it: the next write of the record, whatever
  // its state, carries it.
  void note(const ProgressPoint& point) { last_ = point; }

  // Marks the last point flushed and writes the record to disk (a run stopping on request).
  void flush();

  // Marks the record finished: its input is answered and deleted.
  void finish();

  // Marks that the input's rest from `from` on is about to go to the held file, of `heldSize`
  // bytes until then, and writes the record to disk (the replies and the log are on disk
  // before it, as for flush).
  void holding(std::int64_t from, std::int64_t heldSize);

  // Removes the record with its input.
  void remove();

  std::uint64_t sequence() const { return sequence_; }

 private:
  void write(ProgressState state, std::int64_t heldFrom = 0, std::int64_t heldSize = 0);

  HostFileSystem* system_ = nullptr;
  RecordFile file_;
  std::string hostPath_;
  std::optional<RecordReading> found_;
  std::optional<BatchStart> start_;
  RecordedInput input_;
  std::uint64_t bootStamp_ = 0;
  std::uint64_t sequence_ = 0;
  ProgressPoint last_;
};

// Removes the record file `dosName` a run left when its input is gone; nothing is raised.
void removeStaleProgressRecord(ChannelTable& channels, std::string_view dosName);

}  // namespace tarven
