// The station check's weighing of the free space on the station's file system against what the
// waiting batch needs, so that a disk that would fill during the run (failure code 61) shows
// before it. The need is judged from the scan of the input: twice the input's size (the held
// file may take all of it, and the replies and log entries repeat the subjects and addresses),
// kEntryRoom bytes for every message's log entry, and for every message to be answered the
// reply text and kReplyRoom bytes of a reply's own lines. A problem when less is free; nothing
// is said otherwise, nor when the host cannot tell.
#pragma once

#include "run/check_contents.h"
#include "run/check_report.h"

namespace tarven {

inline constexpr long long kEntryRoom = 256;
inline constexpr long long kReplyRoom = 256;

// What the batch in the input `tally` describes needs, with a reply text of `replyTextSize`.
long long batchNeed(const InputTally& tally, long long replyTextSize);

void checkFreeSpace(CheckReport& report, const InputTally& tally, long long replyTextSize);

}  // namespace tarven
