// The state of one run: its file set, station parameters, saved cursor, current subject and
// most recent log entry. Owned by the run sequence, which lives above this folder; it sits
// here, beside the station parameters it holds, because the activity log records the most
// recent entry in it and the failure response reads the subject and that entry from it.
#pragma once

#include <cstdint>
#include <string>

#include "config/station_config.h"
#include "host/console_device.h"

namespace tarven {

// The three files of a run, as DOS names.
struct FileSet {
  std::string replyPath = "REPLY.OUT";
  std::string inputPath = "REPLY.IN";
  std::string textPath = "REPLY.TXT";
};

struct RunState {
  FileSet files;
  StationConfig config;
  CursorPosition savedCursor;
  std::string subject;    // of the message being processed; empty until the first
  std::string lastEntry;  // the most recent log entry; empty until the first
  // Where the input's unanswered part starts: the header of the message in hand, else the next
  // unread line. A failure keeps the input from here on in the held file.
  std::int64_t unansweredFrom = 0;
  // Where the log ends after the run's last entry.
  std::int64_t logEnd = 0;
  // Whether the log's next entry is sure to go at logEnd (text/text_channel.h's
  // nextAppendAtEnd after the run's last entry).
  bool logNextAtEnd = false;
  bool entryLogged = false;  // an entry of this run is in the log
};

}  // namespace tarven
