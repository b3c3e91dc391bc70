// A plain reading of one message from the scanning rules, over the reference line reader, to
// hold the program's message scanner against.
#pragma once

#include <optional>
#include <string>

#include "reference_reader.h"

namespace tarven::fuzzing {

struct ReferenceMessage {
  std::string senderAddress;
  std::string toField;
  std::string subject;
};

// Decides whether `line` is a header; if it is, reads the rest of the message from `input` and
// sets `subject` as soon as the subject line is read. Throws ReferenceFailure with 62 (a read
// past the end), 14 (a line too long) or 5 (an empty home board, or a text too long to join).
std::optional<ReferenceMessage> referenceScan(const std::string& line, ReferenceReader& input,
                                              std::string& subject);

}  // namespace tarven::fuzzing
