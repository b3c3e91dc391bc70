// Free space against the waiting batch's need.
#include "run/check_free_space.h"

#include <string>

#include "host/host_file.h"
#include "text/channel_table.h"

namespace tarven {

// A batch of 1000 bytes with 3 messages, 2 of them answered, and a reply text of 500 bytes needs
// 2000 + 3 * 256 + 2 * (500 + 256) = 4280 bytes.
long long batchNeed(const InputTally& tally, long long replyTextSize) {
  return 2 * tally.size + tally.messages * kEntryRoom +
         tally.answered * (replyTextSize + kReplyRoom);
}

void checkFreeSpace(CheckReport& report, const InputTally& tally, long long replyTextSize) {
  long long free = 0;
  if (report.channels.system().freeSpace(free) != HostError::none) return;
  long long need = batchNeed(tally, replyTextSize);
  // Free space equal to the need is enough: with a need of 4280 bytes the problem is reported from
  // 4279 bytes down.
  if (free >= need) return;
  reportProblem(report,
                "the station's file system has " + counted(free, "byte") + " free, less than the " +
                    std::to_string(need) +
                    " bytes the waiting batch may need (twice its input, a log entry a message "
                    "and a reply an answered one): a run could stop with " +
                    codeText(FailureCode::diskFull) + " (the disk was full)",
                "free space on that file system, or move the station to a larger one");
}

}  // namespace tarven
