// The standard error line and the log entry of a failed served call.
#include "run/serve_failure.h"

#include <new>

#include "recovery/append_journal.h"
#include "run/check_report.h"
#include "text/channel_table.h"
#include "text/text_channel.h"

namespace tarven {

void tellServeFailure(const HostServices& host, std::FILE* err, ServeFailure failure,
                      const std::string& text) {
  std::fprintf(err, "tarven: %s\n", printable(text).c_str());
  std::fflush(err);
  try {
    ChannelTable channels(*host.files);
    if (fileExists(channels, kJournalName)) return;  // a record kept for the next call
    logServeFailure(channels, host, failure, text);
  } catch (const Failure&) {
    // The log cannot be written: the line on standard error stays the word of it.
  } catch (const std::bad_alloc&) {
  }
}

std::string parameterFileFailure(const RunEnding& ending, std::string_view inputName) {
  const std::string& name = ending.parameterFileName;
  FailureCode code = ending.parameterFile.value_or(FailureCode::fileNotFound);
  std::string why = name != "PARMS.QV" && code == FailureCode::fileNotFound
                        ? "there is no parameter file (neither PARMS.QV nor " + name + ")"
                        : name + " cannot be read (" + codeText(code) + ")";
  return why + ", so the batch stays in " + std::string(inputName) +
         ", to be answered by the first call that finds one";
}

}  // namespace tarven
