// Running the run sequence itself, in this process or in a forked child, against a host
// whose clock and free memory the test decides, with the console captured.
#pragma once

#include <functional>
#include <string>

#include "config/run_state.h"
#include "host/host_services.h"
#include "messages/message_scanner.h"

namespace tarven::testing {

struct RunOutcome {
  int status = -1;      // the run's exit status, or 128 + signal number for a child
  std::string console;  // every byte the run sent to its console
};

// A host whose clock reads 03-07-2024 13:05:0N at its Nth reading and whose free memory is
// plenty; at reading `hookAt` the clock first runs `hook`, which may throw to inject a
// failure or change the file system.
HostServices steppingHost(int hookAt = 0, std::function<void()> hook = {});

// Runs the program in this process with `dir` as its station, its console a file; the process's
// current directory plays no part.
RunOutcome runInProcess(const std::string& dir, const std::string& tail, const HostServices& host);

enum class Console { plain, terminal };

// Runs the program in a child process in `dir` after `prepare` (limits, user). With a
// terminal, the child's console and controlling terminal is a fresh pseudo-terminal whose
// cursor stands on row 10, column 5 when asked; otherwise the console is a pipe.
RunOutcome runInChild(const std::string& dir, const std::string& tail, const HostServices& host,
                      Console kind, const std::function<void()>& prepare = {});

// `composeReply` as a run's first reply: channels and storage of its own, the files of `host`
// in its station.
std::string composeFirstReply(const ScannedMessage& message, std::string_view sign,
                              const FileSet& files, const HostServices& host);

// A message from `from` with `subject` and a one-line body.
std::string boardMessage(const std::string& from, const std::string& subject);

// The log entry of a reply to `from` whose clock reading was the `reading`th of the run.
std::string okEntry(int reading, const std::string& from, const std::string& subject);

}  // namespace tarven::testing
