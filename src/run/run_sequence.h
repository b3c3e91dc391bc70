// The run sequence: one invocation of the program from its command tail to its exit.
//
// In order: wait for the station's turn (runs in one station directory take turns); make the
// run context (the run's files, its state and storage, the host's services and the console),
// which every component gets what it uses from; save the cursor; work out the file set; fall
// back to the input name without extension; probe the input (a run with no input ends
// quietly); close all files; put back what an append of a killed run left half-written (the
// append journal) and finish what a killed `--serve` call left under way (run/serve_record.h);
// read the station parameters; show "processing begun"; make sure the log exists; check the
// free memory shown with "processing begun"; answer every message of the input; show
// "processing ended"; terminate.
//
// Exactly one response is armed at a time: none while the file set is worked out (a failure
// there is unhandled), the quiet end around the input probe, the parameter-file response from
// the choice of the parameter file to "processing begun", none while the log is made sure
// of, and the failure response from then on.
//
// Every ending of a run is taken here: the batch left to the next run when another run still
// holds the station; the quiet end; the parameter-file response; the termination sequence,
// after the last message, after the low-memory entry and after the failure response; the end
// at once the failure response asks for on code 7; and the unhandled failure, which shows its
// text, closes all files and exits with status 255. Every other ending exits with 0. The
// endings close the run's files through the run context; no component closes files it did not
// open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/console_device.h"
#include "host/host_services.h"
#include "host/station_lock.h"
#include "text/failure_code.h"

namespace tarven {

// The exit status of a run (and of a --serve call) whose station cannot be held or locked at
// all: nothing was touched, and the input stays.
inline constexpr int kStationUnlockable = 3;

// Runs the program once for the command tail; returns the exit status.
int runOnce(std::string_view tail, const HostServices& host, ConsoleDevice& device);

// Holds the host's station in its file system (HostFileSystem::openStation), once, before a
// run or a call touches anything; false with the one line that says why when it cannot.
bool holdStation(const HostServices& host, std::string& refusal);

// Takes the station's turn for a run in the station held: the locks of StationLock::take
// (`otherDirectory` the file set's), waiting up to the host's wait while another run holds
// them; on a terminal the wait shows on the status row until it ends. Busy when the wait ran
// out; impossible when the station cannot be locked at all, which `refusal` then says in one
// line.
LockAttempt takeStation(StationLock& station, const HostServices& host, ConsoleDevice& device,
                        std::string& refusal, const std::string& otherDirectory = "");

// The file set's directory a command tail names, as a host path; empty for the station.
std::string fileSetDirectory(std::string_view tail, HostFileSystem& files);

// How a run ended, besides its exit status, for a caller that acts on it.
struct RunEnding {
  // The run ended for want of its parameter file (the parameter-file response), which is named
  // here, with the failure that stopped its reading; its batch is left as it was.
  std::optional<FailureCode> parameterFile;
  std::string parameterFileName;
};

// What a caller that works in the station in steps under one turn (a `--serve` call) hands its
// run: the listings of the station its steps share (ChannelTable), and whether it has itself
// put back a torn append and finished what an earlier call left, so that nothing of that is
// left for the run to look for.
struct StationSteps {
  DirectoryNames names;
  bool recordsSettled = false;
};

// The same for a caller that already holds the station's turn; `ending`, when given, is told
// how the run ended; `steps`, when given, are the caller's (StationSteps).
int runInStation(std::string_view tail, const HostServices& host, ConsoleDevice& device,
                 RunEnding* ending = nullptr, StationSteps* steps = nullptr);

}  // namespace tarven
