// The process side of the host: the command tail and signal dispositions.
#pragma once

#include <string>

namespace tarven {

// The program's arguments joined with single spaces, as a DOS command tail, leaving out the
// first `leading` of them (an option that takes the rest of the line as a tail).
std::string commandTail(int argc, char** argv, int leading = 0);

// Keyboard interrupts do not stop a run, a file-size limit shows up as a full disk rather
// than killing the process, and a console that went away does not end the run.
void ignoreInterrupts();

}  // namespace tarven
