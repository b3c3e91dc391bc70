// Classifying, logging and reporting a failure.
#include "log/failure_response.h"

#include "config/run_state.h"
#include "console/status_line.h"
#include "log/activity_log.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// The message number the texts leave room for; the run has none to show.
constexpr std::string_view kMessageNumber = "";

void writeLogBlock(const FailureClass& failure, const RunContext& run) {
  TextChannel log;
  log.openAppend(kLogName);
  log.writeLine("*** TARVEN   *** Execution error ( Error #7 is out of memory )");
  log.writeLine("You may probably continue if you kill this message # below or reboot");
  log.writeLine(joinText({"Type of error > ", failure.text, "> Message # >", kMessageNumber,
                          "> Subject ", run.state.subject}));
  log.writeLine(run.state.lastEntry);
  log.writeLine(kSeparatorLine);
  log.close();
}

void tellOperator(const FailureClass& failure, const RunContext& run) {
  StatusLine& console = run.console;
  console.consoleLine("");
  if (failure.severity == 2) {
    console.consoleLine("*** TARVEN   ***  Execution ERROR, program aborting ");
    console.consoleText(joinText({"Type of error > ", failure.text}));
    return;
  }
  console.consoleLine("*** TARVEN  ***  Execution ERROR, program Recovering if possible ");
  console.consoleLine(
      joinText({"Type of error > ", failure.text, "Check your log & message number > ",
                kMessageNumber, " for problems > "}));
  console.consoleLine(joinText({"> Message # >", kMessageNumber, "> Subject ", run.state.subject}));
  if (failure.severity != 1) return;
  console.consoleLine("Rerun Marvolde.EXE, Check your file structure, do you have a");
  console.consoleLine("UPL\\ subdirectory for each PUBLIC directory used ?");
  console.consoleLine("Program aborted at this message number , rest of files unchanged");
}

}  // namespace

FailureClass classifyFailure(FailureCode code) {
  switch (code) {
    case FailureCode::outOfStringSpace: return {"System out of STRING SPACE", 0, false, false};
    case FailureCode::badFileName:
      return {"(Fatal error) Check for trailing\\ in pelgar_dir = & rerun Marvolde.EXE", 2, false,
              false};
    case FailureCode::pathNotFound:
      return {"Path not found, run Marvolde.EXE & check your installation", 1, true, true};
    case FailureCode::fileNotFound:
      return {"File not found, system can't find requested Filename.ext", 0, true, true};
    case FailureCode::outOfMemory:
      return {"Out of memory error ! try & re-configure system or lower tasks ", 0, false, false};
    default:
      return {
          "Probable fatal Error , Contact MORVE with this number >" + numberText(codeNumber(code)),
          0, true, true};
  }
}

FailureEnding respond(FailureCode code, RunContext& run) {
  FailureClass failure = classifyFailure(code);
  if (code == FailureCode::outOfMemory) {
    run.console.consoleLine(failure.text);
    return FailureEnding::atOnce;
  }
  if (failure.logBlock) {
    TextChannel::closeAll();
    if (failure.bell) run.console.bell();
    writeLogBlock(failure, run);
  }
  TextChannel::closeAll();
  tellOperator(failure, run);
  return FailureEnding::throughTermination;
}

}  // namespace tarven
