// The process side of the host: the command tail, signal dispositions, and the name under
// which the host's users find the manual.
#pragma once

#include <string>
#include <string_view>

namespace tarven {

// The program's arguments joined with single spaces, as a DOS command tail, leaving out the
// first `leading` of them (an option that takes the rest of the line as a tail).
std::string commandTail(int argc, char** argv, int leading = 0);

// Keyboard interrupts do not stop a run, a file-size limit shows up as a full disk rather
// than killing the process, and a console that went away does not end the run.
void ignoreInterrupts();

// The manual as texts refer to it: the manual page "tarven(1)" on POSIX hosts, the text manual
// "tarven.txt" that the Windows package carries beside tarven.exe on Windows hosts.
std::string_view manualName();

}  // namespace tarven
