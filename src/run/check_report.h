// The station check's output: one finding a line on standard output, problems marked as such
// and counted, each with what to do about it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "text/failure_code.h"

namespace tarven {

class ChannelTable;

// The check under way: the table its files are read through, where its findings go and the
// problems found so far.
struct CheckReport {
  ChannelTable& channels;
  std::FILE* out = stdout;
  int problems = 0;
};

// `text` fit for one line of plain output, shown as a run's console shows station text: every
// byte but printable ASCII as its code page 437 glyph (host/cp437.h), so no control byte, C0 or
// C1, raw or UTF-8 encoded, reaches the operator's terminal.
std::string printable(std::string_view text);

// "label: text", the text shown as `printable` shows it.
void reportFinding(CheckReport& report, std::string_view label, std::string_view text);

// "PROBLEM: what. To do: toDo." and one more problem counted.
void reportProblem(CheckReport& report, std::string_view what, std::string_view toDo);

// "failure code 75, Path/File access error".
std::string codeText(FailureCode code);

// `text` in double quotes.
std::string quoted(std::string_view text);

// "1 line", "3 lines": `count` and the noun, which takes an "s" for any count but 1.
std::string counted(long long count, std::string_view noun);

}  // namespace tarven
