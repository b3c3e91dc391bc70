// Classifying, logging and reporting a failure.
#include "log/failure_response.h"

#include "config/run_state.h"
#include "console/status_line.h"
#include "log/activity_log.h"
#include "text/channel_table.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// The message number the texts leave room for; the run has none to show.
constexpr std::string_view kMessageNumber = "";
// What follows the class text on the failure block's "Type of error" line.
constexpr std::string_view kAfterType = "> Message # >";

// The size of the texts a line starts with; the subject after them is cut to what is left.
template <std::size_t N>
std::size_t totalSize(const std::string_view (&parts)[N]) {
  std::size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  return total;
}

void writeLogBlock(const FailureClass& failure, const RunState& state, ChannelTable& channels,
                   std::string_view keptIn) {
  TextChannel log(channels);
  log.openAppend(kLogName);
  log.writeLine(kFailureBlockStart);
  log.writeLine("You may probably continue if you kill this message # below or reboot");
  std::string_view head[] = {kTypeOfError, failure.text, kAfterType, kMessageNumber, "> Subject "};
  log.writeLine(joinText(
      {head[0], head[1], head[2], head[3], head[4], cutToFit(state.subject, totalSize(head))}));
  log.writeLine(state.lastEntry);
  if (!keptIn.empty()) log.writeLine(keptLine(keptIn));
  log.writeLine(kSeparatorLine);
  log.close();
}

void tellOperator(const FailureClass& failure, const RunState& state, StatusLine& console) {
  console.consoleLine("");
  // An aborting failure shows its type alone, without subject or advice.
  if (failure.severity == FailureSeverity::aborting) {
    console.consoleLine("*** TARVEN   ***  Execution ERROR, program aborting ");
    console.consoleText(joinText({"Type of error > ", failure.text}));
    return;
  }
  console.consoleLine("*** TARVEN  ***  Execution ERROR, program Recovering if possible ");
  console.consoleLine(
      joinText({"Type of error > ", failure.text, "Check your log & message number > ",
                kMessageNumber, " for problems > "}));
  std::string_view head[] = {"> Message # >", kMessageNumber, "> Subject "};
  console.consoleLine(
      joinText({head[0], head[1], head[2], cutToFit(state.subject, totalSize(head))}));
  // Of the classes below, only pathNotFound goes on to the advice.
  if (failure.severity != FailureSeverity::recoveringWithAdvice) return;
  console.consoleLine("Rerun Marvolde.EXE, Check your file structure, do you have a");
  console.consoleLine("UPL\\ subdirectory for each PUBLIC directory used ?");
  console.consoleLine("Program aborted at this message number , rest of files unchanged");
}

}  // namespace

// A field that a case leaves out takes the default FailureClass gives it, so changing a default
// there changes these cases too.
FailureClass classifyFailure(FailureCode code) {
  switch (code) {
    case FailureCode::outOfStringSpace:
      return {.text = "System out of STRING SPACE", .logBlock = true, .bell = true};
    case FailureCode::badFileName:
      return {.text = "(Fatal error) Check for trailing\\ in pelgar_dir = & rerun Marvolde.EXE",
              .severity = FailureSeverity::aborting};
    case FailureCode::pathNotFound:
      return {.text = "Path not found, run Marvolde.EXE & check your installation",
              .severity = FailureSeverity::recoveringWithAdvice,
              .logBlock = true,
              .bell = true};
    case FailureCode::fileNotFound:
      return {.text = "File not found, system can't find requested Filename.ext",
              .logBlock = true,
              .bell = true};
    // No log block or bell is named here, since respond returns for this code before it looks at
    // either.
    case FailureCode::outOfMemory:
      return {.text = "Out of memory error ! try & re-configure system or lower tasks "};
    // Codes without a case of their own share this text, and the number at its end tells them
    // apart.
    default:
      return {.text = "Probable fatal Error , Contact MORVE with this number >" +
                      numberText(codeNumber(code)),
              .logBlock = true,
              .bell = true};
  }
}

void tellOfFailure(FailureCode code, const RunState& state, StatusLine& console) {
  FailureClass failure = classifyFailure(code);
  if (failure.bell) console.bell();
  tellOperator(failure, state, console);
}

std::string keptLine(std::string_view keptIn) {
  return joinText({kKeptIn, cutToFit(keptIn, kKeptIn.size())});
}

std::optional<FailureCode> codeOfTypeLine(std::string_view line) {
  if (!line.starts_with(kTypeOfError)) return std::nullopt;
  line.remove_prefix(kTypeOfError.size());
  for (FailureCode code : kFailureCodes) {
    std::string text = classifyFailure(code).text;
    if (line.starts_with(text) && line.substr(text.size()).starts_with(kAfterType)) return code;
  }
  return std::nullopt;
}

FailureEnding respond(FailureCode code, const RunState& state, ChannelTable& channels,
                      StatusLine& console, std::string_view keptIn) {
  FailureClass failure = classifyFailure(code);
  // Out of memory gets one console line and ends at once: no log block, no closing of channels
  // here, and no word of keptIn.
  if (code == FailureCode::outOfMemory) {
    console.consoleLine(failure.text);
    return FailureEnding::atOnce;
  }
  if (failure.logBlock) {
    channels.closeAll();
    // The bell depends on logBlock as well: a class with bell alone stays silent.
    if (failure.bell) console.bell();
    writeLogBlock(failure, state, channels, keptIn);
  }
  // Needed for classes without a log block, whose channels are still open at this point.
  channels.closeAll();
  tellOperator(failure, state, console);
  if (!keptIn.empty()) console.lineOfItsOwn(keptLine(keptIn));
  return FailureEnding::throughTermination;
}

}  // namespace tarven
