// The program's entry: answers its options (and "/?" alone, the DOS request for help), refuses
// a first argument that looks like an option but is none, and hands every other command line to
// the run as its command tail.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "host/console_device.h"
#include "host/host_services.h"
#include "host/process.h"
#include "run/check_report.h"
#include "run/run_sequence.h"
#include "run/serve_put_back.h"
#include "run/serve_sequence.h"
#include "run/station_check.h"
#include "text/program_title.h"

namespace {

// Exit status of a command line that is refused before anything is touched, and of help or
// version texts that could not be written.
constexpr int kRefused = 2;
constexpr int kUnwritten = 2;

// The DOS and Windows spelling of a request for help, when it is the whole command line. A
// board's server never passes it: its tails name files, and "/?" alone names none.
constexpr std::string_view kDosHelp = "/?";

constexpr const char* kSynopsis =
    "Usage: tarven [/Xbase]\n"
    "       tarven --check [/Xbase]\n"
    "       tarven --serve FILE IMPORT\n"
    "       tarven --put-back\n"
    "       tarven --help | -h | --version\n";

constexpr const char* kDetails =
    "\n"
    "Answers every message waiting in the input file with an automatic reply.\n"
    "\n"
    "  /Xbase     use base.IN, base.OUT and base.TXT instead of REPLY.IN, REPLY.OUT\n"
    "             and REPLY.TXT; X is any one character, base is upper-cased and may\n"
    "             hold a drive and a path (DATA\\MSG or DATA/MSG)\n"
    "  -h, --help show this text and exit (so does /? alone)\n"
    "  --version  show the version and exit\n"
    "  --check [/Xbase]\n"
    "             check the station for a run with that command tail, touching\n"
    "             nothing: the run's files, the sign, the reply text and what the\n"
    "             input holds, one finding a line on standard output; a problem is\n"
    "             marked PROBLEM: and says what to do\n"
    "  --serve FILE IMPORT\n"
    "             for a board that calls a server once per message: append FILE to\n"
    "             REPLY.IN and delete it, answer the batch, then append the replies\n"
    "             to IMPORT (never in the station directory) and empty REPLY.OUT;\n"
    "             status 1 when the replies could not be handed over (they stay in\n"
    "             REPLY.OUT for the next call)\n"
    "  --put-back hand the messages held in REPLY.HLD back to REPLY.IN under the\n"
    "             station lock, safe while a board calls --serve; the next call or\n"
    "             run answers them\n"
    "Any other first argument that begins with \"-\" is refused with exit status 2,\n"
    "and nothing is touched.\n"
    "\n"
    "Files (DOS names, matched on disk without regard to case; lines end in CR LF,\n"
    "CR or LF when read, in CR LF when written):\n"
    "  REPLY.IN    the messages to answer (REPLY when REPLY.IN is missing);\n"
    "              deleted when the run ends; when there is none, nothing happens\n"
    "  REPLY.OUT   the replies are appended to it\n"
    "  REPLY.TXT   the body of every reply; created empty when missing\n"
    "  PARMS.QV    station parameters (else REPLY.CFG): QV_SIGN signs the replies\n"
    "  TARVEN.LOG  the activity log\n"
    "PARMS.QV, REPLY.CFG, TARVEN.LOG and the lock file TARVEN.LCK are in the\n"
    "station directory, the current directory.\n"
    "\n"
    "Progress is shown on the row above the last of a terminal, and as plain lines\n"
    "otherwise.\n"
    "\n"
    "Exit status: 0 for every planned ending, a reported failure included;\n"
    "2 for a refused command line; 3 when the station cannot be locked (the\n"
    "input stays); 255 after an unhandled failure.\n"
    "--check: 0 when it found no problem, 1 when it found one, 2 when it could not run.\n"
    "--serve: 1 when the message could not be taken in, the batch not answered for\n"
    "want of a parameter file, or the replies not handed over.\n";

// Refuses the command line: says why on standard error (bytes shown as the console shows them),
// with the synopsis; nothing is touched.
int refuse(const std::string& why) {
  std::fprintf(stderr, "tarven: %s\n", tarven::printable(why).c_str());
  std::fputs(kSynopsis, stderr);
  std::fputs("Run 'tarven --help' for the details.\n", stderr);
  return kRefused;
}

// Writes `text` on standard output. When it cannot be written, one line on standard error
// says so and the exit status is 2.
int writeOut(std::string_view what, const std::string& text) {
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) error = errno;
  if (std::fflush(stdout) != 0 && error == 0) error = errno;
  if (error == 0 && std::ferror(stdout) == 0) return 0;
  std::fprintf(stderr, "tarven: %s cannot be written: %s\n", std::string(what).c_str(),
               error == 0 ? "output error" : std::strerror(error));
  return kUnwritten;
}

int showHelp() {
  return writeOut("the help text", std::string(kSynopsis) + kDetails + "See " +
                                       std::string(tarven::manualName()) + " for the details.\n");
}

// The title line, then the copyright and the licence as LICENSE gives them.
constexpr const char* kCopyright =
    "Copyright (C) 2026 The Tarven developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

int showVersion() {
  return writeOut("the version", "tarven V" + std::string(tarven::kVersion) + "\n" + kCopyright);
}

// The host of a run, a call or a check: the station is the directory the program is started in.
tarven::HostServices stationHere() {
  tarven::HostServices host;
  host.station = ".";
  return host;
}

int serveMessage(const std::string& messagePath, const std::string& importPath) {
  tarven::ignoreInterrupts();
  tarven::ConsoleDevice console;
  tarven::HostServices host = stationHere();
  return tarven::serveOnce(messagePath, importPath, host, console, stderr);
}

int runBatch(const std::string& tail) {
  tarven::ignoreInterrupts();
  tarven::ConsoleDevice console;
  tarven::HostServices host = stationHere();
  return tarven::runOnce(tail, host, console);
}

// A first argument that begins with "-" is one of the options, or refused. A board's server
// never passes one: its command tails begin with "/" or are empty.
int answerOption(const std::string& option, int argc, char** argv) {
  if (option == "--check") {
    tarven::HostServices host = stationHere();
    std::string refusal;
    if (!tarven::holdStation(host, refusal)) {
      std::fprintf(stderr, "tarven: %s\n", refusal.c_str());
      return kRefused;
    }
    return tarven::checkStation(tarven::commandTail(argc, argv, 1), *host.files, stdout, stderr);
  }
  if (option == "--serve") {
    if (argc != 4) return refuse("--serve takes a message file and an import file");
    return serveMessage(argv[2], argv[3]);
  }
  if (option == "--put-back") {
    if (argc > 2) return refuse(option + " takes no argument, got '" + argv[2] + "'");
    tarven::ignoreInterrupts();
    tarven::ConsoleDevice console;
    tarven::HostServices host;
    return tarven::putBackHeld(host, console, stdout, stderr);
  }
  bool known = option == "--help" || option == "-h" || option == "--version";
  if (!known) return refuse("unknown option '" + option + "'");
  if (argc > 2) return refuse(option + " takes no argument, got '" + argv[2] + "'");
  return option == "--version" ? showVersion() : showHelp();
}

}  // namespace

// The memory a process must be able to get before it does anything: a process without it could
// not raise a failure either, for the runtime needs memory to throw. It is asked of malloc,
// which says no without throwing (a nothrow new throws and catches inside).
constexpr std::size_t kMemoryToStart = 64 * 1024;

// The end at once of code 7, before anything is touched: its line, exit status 0; for a board's
// call (and a hand-back) 1, its message file left as it is, for the board to hand over again.
int endForWantOfMemory(int argc, char** argv) {
  std::fputs("Out of memory error ! try & re-configure system or lower tasks \n", stdout);
  std::fflush(stdout);
  bool served = argc > 1 && (std::strcmp(argv[1], "--serve") == 0 ||
                             std::strcmp(argv[1], "--put-back") == 0);
  return served ? tarven::kServeNotDone : 0;
}

int main(int argc, char** argv) {
  void* room = std::malloc(kMemoryToStart);
  if (room == nullptr) return endForWantOfMemory(argc, argv);
  std::free(room);
  try {
    std::string first = argc > 1 ? argv[1] : "";
    if (first.starts_with('-')) return answerOption(first, argc, argv);
    if (argc == 2 && first == kDosHelp) return showHelp();
    return runBatch(tarven::commandTail(argc, argv));
  } catch (const std::bad_alloc&) {
    return endForWantOfMemory(argc, argv);  // before a run or a check had anything under way
  }
}
