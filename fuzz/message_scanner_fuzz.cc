// Fuzz target: the message scanner over a whole input file, driven as the run drives it.
//
// Input: the bytes of the input file (with the long-run escape of fuzz_support.h). While the
// input is not at its end a line is read and handed to the scanner, into line and message
// storage kept from turn to turn as the run keeps it. Each step must agree with the reference
// scanner (no message, the same message, or the same failure code, and the same subject
// recorded: the one the storage holds afterwards, which the run records); failures are only 5,
// 14 and 62; a sender address holds no space and a subject no a-z byte.
//
// The recorded subjects are compared where they are kept, not copied into each step: a copy per
// turn frees up to 32 KiB for every line after a message, a gigabyte in one execution, and
// AddressSanitizer's allocator then holds its whole quarantine in that size class (see
// README.md, Memory).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "host/host_file.h"
#include "messages/message_scanner.h"
#include "reference_reader.h"
#include "reference_scanner.h"
#include "text/channel_table.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace {

using tarven::fuzzing::finding;
using tarven::fuzzing::shown;

// What one turn of the loop did.
struct Step {
  bool ended = false;  // the input was at its end
  int code = 0;        // the failure raised, 0 for none
  std::optional<std::string> sender, toField, subject;

  bool operator==(const Step&) const = default;
};

std::string describe(const Step& step, const std::string& recordedSubject) {
  std::string text = step.ended ? "end of input" : "";
  if (step.code != 0) text += "failure " + std::to_string(step.code);
  if (step.sender) {
    text += "message sender " + shown(*step.sender) + " to " + shown(*step.toField) + " subject " +
            shown(*step.subject);
  } else if (!step.ended && step.code == 0) {
    text += "no message";
  }
  return text + ", recorded subject " + shown(recordedSubject);
}

// The storage the run keeps from turn to turn: the line just read and the scanner's.
struct ScanStorage {
  std::string line;
  tarven::ScannedMessage message;
  tarven::ScanLines lines;
};

Step programStep(tarven::TextChannel& input, ScanStorage& storage) {
  Step step;
  try {
    if (input.atEnd()) {
      step.ended = true;
    } else {
      input.readLine(storage.line);
      if (tarven::scanMessage(storage.line, input, storage.message, storage.lines)) {
        step.sender = storage.message.senderAddress;
        step.toField = storage.message.toField;
        step.subject = storage.message.subject;
      }
    }
  } catch (const tarven::Failure& failure) {
    step.code = tarven::codeNumber(failure.code);
  }
  return step;
}

Step referenceStep(tarven::fuzzing::ReferenceReader& input, std::string& subject) {
  Step step;
  try {
    if (input.atEnd()) {
      step.ended = true;
    } else {
      std::string line = input.readLine();
      if (auto message = tarven::fuzzing::referenceScan(line, input, subject)) {
        step.sender = message->senderAddress;
        step.toField = message->toField;
        step.subject = message->subject;
      }
    }
  } catch (const tarven::fuzzing::ReferenceFailure& failure) {
    step.code = failure.code;
  }
  return step;
}

void checkInvariants(const Step& step) {
  if (step.code != 0 && step.code != 5 && step.code != 14 && step.code != 62) {
    finding("message scanner: unexpected failure code " + std::to_string(step.code));
  }
  if (step.sender && step.sender->find(' ') != std::string::npos) {
    finding("message scanner: sender address with a space: " + shown(*step.sender));
  }
  if (step.subject &&
      step.subject->find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    finding("message scanner: subject with lower case: " + shown(*step.subject));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = tarven::fuzzing::expandRuns(tarven::fuzzing::bytesOf(data, size));
  tarven::fuzzing::ScratchRun scratch;
  tarven::fuzzing::writeBytes("REPLY.IN", bytes);

  tarven::NativeFileSystem host;
  tarven::ChannelTable channels(host);
  tarven::TextChannel input(channels);
  input.openRead("REPLY.IN");
  ScanStorage storage;
  tarven::fuzzing::ReferenceReader reference(bytes);
  std::string referenceSubject;

  for (int turn = 1;; ++turn) {
    Step got = programStep(input, storage);
    Step want = referenceStep(reference, referenceSubject);
    checkInvariants(got);
    if (!(got == want) || storage.message.subject != referenceSubject) {
      finding("message scanner: turn " + std::to_string(turn) + " gave " +
              describe(got, storage.message.subject) + "; the reference " +
              describe(want, referenceSubject));
    }
    if (got.ended || got.code != 0) break;
  }
  return 0;
}
