// The program's entry: hands the command tail to the run, or answers --help / --version.
#include <cstdio>
#include <string>

#include "host/console_device.h"
#include "host/host_services.h"
#include "host/process.h"
#include "run/program_title.h"
#include "run/run_sequence.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarven [/Xbase]\n"
    "       tarven --help | --version\n"
    "\n"
    "Answers every message of the input file with an automatic reply.\n"
    "\n"
    "Without a base name the run reads REPLY.IN, appends the replies to REPLY.OUT\n"
    "and takes their body from REPLY.TXT. With /Xbase (any one character after the\n"
    "\"/\") it uses base.IN, base.OUT and base.TXT. The station sign comes from\n"
    "PARMS.QV, else REPLY.CFG; the run is logged in TARVEN.LOG in the current\n"
    "directory. The input file is deleted when the run ends.\n"
    "\n"
    "Exit status: 0 for every planned ending, 255 after an unhandled failure.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string tail = tarven::commandTail(argc, argv);
  if (tail == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (tail == "--version") {
    std::printf("tarven %s\n", std::string(tarven::kVersion).c_str());
    return 0;
  }
  tarven::ignoreInterrupts();
  tarven::ConsoleDevice console;
  tarven::HostServices host;
  return tarven::runOnce(tail, host, console);
}
