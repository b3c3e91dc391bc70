// In-process runs of the run sequence for the tests; forked ones are in run_in_process_posix.cc.
#include "run_in_process.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/console_device.h"
#include "messages/reply_composer.h"
#include "run/run_sequence.h"
#include "test_support.h"
#include "text/channel_table.h"

namespace tarven::testing {

// Scripts a clock for the run, drives the run sequence or a single reply against it, and builds
// the texts that tests send in and expect back. The clock puts its reading number into the
// seconds, and okEntry prints that same number, so an expected log entry depends on how many
// readings the run took before it.
HostServices steppingHost(int hookAt, std::function<void()> hook) {
  HostServices host;
  auto readings = std::make_shared<int>(0);
  // The count sits behind a shared pointer, so copies of the host, such as the one runInProcess
  // makes, go on with one count.
  host.now = [readings, hookAt, hook] {
    int n = ++*readings;
    // Readings start at 1, so the default hookAt of 0 never calls the empty hook.
    if (n == hookAt) hook();
    return ClockReading{2024, 3, 7, 13, 5, n, 0};
  };
  host.freeMemory = [] { return 500000LL; };
  return host;
}

RunOutcome runInProcess(const std::string& dir, const std::string& tail, const HostServices& host) {
  std::FILE* capture = captureFile();
  int fd = fileno(capture);
  RunOutcome outcome;
  {
    HostServices inStation = host;
    inStation.station = dir;
    ConsoleDevice device(fd);
    outcome.status = runOnce(tail, inStation, device);
  }
  outcome.console = contentOf(capture);
  std::fclose(capture);
  return outcome;
}

std::string composeFirstReply(const ScannedMessage& message, std::string_view sign,
                              const FileSet& files, const HostServices& host) {
  if (host.files->openStation(host.station) != HostError::none) {
    throw std::runtime_error("no station " + host.station);
  }
  ChannelTable channels(*host.files);
  ReplyStorage storage;
  return composeReply(message, sign, files, channels, host, storage);
}

std::string boardMessage(const std::string& from, const std::string& subject) {
  return "SP ALL < " + from + "\r\n" + subject + "\r\nHello there\r\n/EX\r\n";
}

std::string okEntry(int reading, const std::string& from, const std::string& subject) {
  char time[16];
  // Reading 7 gives "13:05:07".
  std::snprintf(time, sizeof time, "13:05:%02d", reading);
  return "03-07-2024 " + std::string(time) + "  " + from + " " + subject + " ** OK **";
}

}  // namespace tarven::testing
