// The held file: the messages a failed run could not answer, kept beside the input for a later
// run ("REPLY.HLD" for "REPLY.IN", "MSG1.HLD" for "MSG1.IN").
//
// When a failure ends a run through the termination sequence, the input's bytes from the
// message the failure struck in (or from the next unread line, between messages) to the end
// are appended to the held file unchanged, whole or not at all, and flushed to disk before the
// input is deleted. A held file from an earlier run is appended to. The bytes are copied from
// the input file the run has open, never from the input's name opened again: whatever that
// name has come to stand for meanwhile, what is held is the rest of what the run was reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/run_state.h"
#include "host/host_file.h"
#include "text/channel_table.h"

namespace tarven {

// The input's base name (without its ".IN") with `extension` added.
std::string besideInput(const FileSet& files, std::string_view extension);

inline std::string heldName(const FileSet& files) { return besideInput(files, ".HLD"); }

enum class HeldOutcome {
  nothingToHold,  // the failure struck after the input's last byte
  kept,           // the unanswered bytes are in the held file, on disk
  notKept,        // they could not be written: the held file is as it was, the input must stay
};

// What holding did, and how to take it back.
struct HeldAppend {
  HeldOutcome outcome = HeldOutcome::nothingToHold;
  std::string hostPath;         // the held file, when it was written to
  std::int64_t sizeBefore = 0;  // its size before (0 when the append made it)
  bool created = false;
};

// Appends the bytes of `input`, the input as the run has it open, from offset `from` to its end
// to the held file. When the run has no input open, nothing is known to be the input and
// nothing is kept: the input must stay.
HeldAppend holdUnanswered(ChannelTable& channels, const FileSet& files, HostFile& input,
                          std::int64_t from);

// Takes a kept append back, when the run ends without deleting the input after all: the
// messages stay in the input only, never in both. Does nothing for other outcomes.
void takeBackHeld(ChannelTable& channels, const HeldAppend& held) noexcept;

}  // namespace tarven
