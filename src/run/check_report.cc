// Writing the station check's findings and problems.
#include "run/check_report.h"

#include "host/cp437.h"

namespace tarven {

namespace {

void writeLine(CheckReport& report, std::string_view line) {
  std::string text = printable(line);
  // The line break goes on after the text is made printable; before that it would become a glyph
  // like any other control byte.
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), report.out);
}

}  // namespace

std::string printable(std::string_view text) { return glyphText(text); }

void reportFinding(CheckReport& report, std::string_view label, std::string_view text) {
  writeLine(report, std::string(label) + ": " + std::string(text));
}

// Both texts come without a closing period, which is added here.
void reportProblem(CheckReport& report, std::string_view what, std::string_view toDo) {
  ++report.problems;
  writeLine(report, "PROBLEM: " + std::string(what) + ". To do: " + std::string(toDo) + ".");
}

std::string codeText(FailureCode code) {
  return "failure code " + std::to_string(codeNumber(code)) + ", " + std::string(failureText(code));
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string counted(long long count, std::string_view noun) {
  // The noun must take a plain "s": 0 gives "0 bytes" and 1 gives "1 byte", but "entry" would give
  // "entrys".
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace tarven
