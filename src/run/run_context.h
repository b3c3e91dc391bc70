// What one run works with, made by the driver when the run starts and handed down: its state,
// its files (the open channels, the name cache, the append journal and the spare buffers, in
// the channel table), the host's services and its console, and storage the scanner and the
// composer keep from message to message. Nothing of a run outlives it, and a run keeps nothing
// anywhere else.
#pragma once

#include "config/run_state.h"
#include "console/status_line.h"
#include "host/host_services.h"
#include "messages/message_scanner.h"
#include "messages/reply_composer.h"
#include "text/channel_table.h"

namespace tarven {

struct RunContext {
  // A run that is one step of several in one station is given the listings `names` the steps
  // share, its own while it lives (ChannelTable).
  RunContext(const HostServices& services, StatusLine& statusLine,
             DirectoryNames* names = nullptr)
      : channels(*services.files, names), console(statusLine), host(services) {}

  RunState state;
  ChannelTable channels;
  StatusLine& console;
  const HostServices& host;
  ScannedMessage message;  // the message being answered
  ScanLines scanLines;
  ReplyStorage replies;
};

}  // namespace tarven
