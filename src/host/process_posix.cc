// Command tail and signal dispositions on POSIX.
#include "host/process.h"

#include <csignal>

namespace tarven {

// Joins argv into one tail and sets signal dispositions for the whole process; with leading 1,
// {tarven, -t, A, B} starts at i = 2 and gives "A B".
std::string commandTail(int argc, char** argv, int leading) {
  std::string tail;
  for (int i = 1 + leading; i < argc; ++i) {
    if (i > 1 + leading) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void ignoreInterrupts() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

std::string_view manualName() { return "tarven(1)"; }

}  // namespace tarven
