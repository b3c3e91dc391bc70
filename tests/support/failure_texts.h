// What the failure response writes, as the failure response tests expect it: the log's header
// and failure block, the console's recovering lines and texts, and stations that provoke a
// failure for real.
#pragma once

#include <functional>
#include <string>

#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"

namespace tarven::testing::failure_texts {

inline const std::string kSeparator = std::string(66, '-') + "\r\n";
inline const std::string kPadding(40, ' ');
inline const std::string kOldLog =
    "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2023 08:00:00\r\n\r\nan earlier entry\r\n" +
    std::string(66, '-') + "\r\n";

inline std::function<void()> throwCode(FailureCode code) {
  return [code] { throw Failure{code}; };
}

inline std::string header() {
  return "SP MYSTN < MYSTN\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n";
}

// The line that names the held file, as the log and the console show it.
inline const std::string kKept = "Unanswered messages kept in REPLY.HLD";

// The failure block; `kept` is the line naming the held file, "" when nothing was held.
inline std::string logBlock(const std::string& text, const std::string& subject,
                            const std::string& recordedEntry, const std::string& kept = kKept) {
  return "*** TARVEN   *** Execution error ( Error #7 is out of memory )\r\n"
         "You may probably continue if you kill this message # below or reboot\r\n"
         "Type of error > " +
         text + "> Message # >> Subject " + subject + "\r\n" + recordedEntry + "\r\n" +
         (kept.empty() ? "" : kept + "\r\n") + kSeparator;
}

inline std::string recoveringLines(const std::string& text, const std::string& subject) {
  return "\n*** TARVEN  ***  Execution ERROR, program Recovering if possible \n"
         "Type of error > " +
         text +
         "Check your log & message number >  for problems > \n"
         "> Message # >> Subject " +
         subject + "\n";
}

inline const std::string kInstallationLines =
    "Rerun Marvolde.EXE, Check your file structure, do you have a\n"
    "UPL\\ subdirectory for each PUBLIC directory used ?\n"
    "Program aborted at this message number , rest of files unchanged\n";

inline const std::string kPathNotFound =
    "Path not found, run Marvolde.EXE & check your installation";
inline const std::string kFatalText =
    "(Fatal error) Check for trailing\\ in pelgar_dir = & rerun Marvolde.EXE";

inline std::string probableFatal(int code) {
  return "Probable fatal Error , Contact MORVE with this number > " + std::to_string(code);
}

// A station in `dir`: parameter file with the sign MYSTN and the input file.
inline void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

// Input in which a header line is the last line: reading its subject fails with 62.
inline std::string headerAsLastLine() {
  return boardMessage("CALLA", "first one") + "SP ALL < CALLB\r\n";
}

// Input whose second line after the first message is too long for a text value (code 14).
inline std::string overlongLine() {
  return boardMessage("CALLA", "first one") + std::string(40000, 'x') + "\r\n";
}

// A file set whose input name has 129 characters, so that the reply text and reply names
// (one character longer) are bad file names (code 64) once the first reply is composed.
inline std::string longNameStation(const ScratchDir& dir) {
  std::string base(126, 'A');
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file(base + ".IN"), boardMessage("CALLA", "first one"));
  return "/X" + base;
}

}  // namespace tarven::testing::failure_texts
