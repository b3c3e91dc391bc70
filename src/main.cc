// The program's entry: hands the command tail to the run, or answers --help / --version.
#include <cstdio>
#include <string>

#include "host/console_device.h"
#include "host/host_services.h"
#include "host/process.h"
#include "text/program_title.h"
#include "run/run_sequence.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarven [/Xbase]\n"
    "       tarven --help | --version\n"
    "\n"
    "Answers every message waiting in the input file with an automatic reply.\n"
    "\n"
    "  /Xbase     use base.IN, base.OUT and base.TXT instead of REPLY.IN, REPLY.OUT\n"
    "             and REPLY.TXT; X is any one character, base is upper-cased and may\n"
    "             hold a drive and a path (DATA\\MSG or DATA/MSG)\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Files (DOS names, matched on disk without regard to case; lines end in CR LF):\n"
    "  REPLY.IN    the messages to answer (REPLY when REPLY.IN is missing);\n"
    "              deleted when the run ends; when there is none, nothing happens\n"
    "  REPLY.OUT   the replies are appended to it\n"
    "  REPLY.TXT   the body of every reply; created empty when missing\n"
    "  PARMS.QV    station parameters (else REPLY.CFG): QV_SIGN signs the replies\n"
    "  TARVEN.LOG  the activity log\n"
    "PARMS.QV, REPLY.CFG and TARVEN.LOG are in the current directory.\n"
    "\n"
    "Progress is shown on row 24 of a terminal, and as plain lines otherwise.\n"
    "\n"
    "Exit status: 0 for every planned ending, a reported failure included;\n"
    "255 after an unhandled failure. The manual page tarven(1) has the details.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string tail = tarven::commandTail(argc, argv);
  if (tail == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (tail == "--version") {
    std::printf("tarven V%s\n", std::string(tarven::kVersion).c_str());
    return 0;
  }
  tarven::ignoreInterrupts();
  tarven::ConsoleDevice console;
  tarven::HostServices host;
  return tarven::runOnce(tail, host, console);
}
