// The state of one run: its file set, station parameters, saved cursor, current subject and
// most recent log entry. Owned by the run sequence, which lives above this folder, and shared
// with the components it calls; it sits here, beside the station parameters it holds, so that
// every component can read it without reaching up into the driver.
#pragma once

#include <string>

#include "config/station_config.h"
#include "host/console_device.h"
#include "host/host_services.h"

namespace tarven {

class StatusLine;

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
};

// What the components of a run work with: its state, its console and the host's clock and
// free-memory figure.
struct RunContext {
  RunState state;
  StatusLine& console;
  const HostServices& host;
};

}  // namespace tarven
