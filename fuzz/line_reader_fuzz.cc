// Fuzz target: the text channel's line reading against the reference reader.
//
// Input: a header of one or two bytes, then the file's bytes (with the long-run escape of
// fuzz_support.h, so that lines past the 32767-byte limit are reachable).
//   byte 0, bit 7: the buffer size takes two bytes; bit 6: read without asking the end test
//   first (as the scanner does), until the read past the end; bits 0-5: the buffer size, with
//   byte 1 as its low byte when bit 7 is set. Buffer size = that number + 1 (1..64, 1..16384).
// The file is read to its end both ways; every line, every end test and every failure code
// must agree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "reference_reader.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace {

using tarven::fuzzing::finding;
using tarven::fuzzing::ReferenceFailure;
using tarven::fuzzing::ReferenceReader;
using tarven::fuzzing::shown;

constexpr char kFileName[] = "FUZZ.TXT";

// One read: the line, or the failure code it raised.
struct Read {
  std::optional<std::string> line;
  int code = 0;
};

Read channelRead(tarven::TextChannel& channel) {
  try {
    return {channel.readLine(), 0};
  } catch (const tarven::Failure& failure) {
    return {std::nullopt, tarven::codeNumber(failure.code)};
  }
}

Read referenceRead(ReferenceReader& reader) {
  try {
    return {reader.readLine(), 0};
  } catch (const ReferenceFailure& failure) {
    return {std::nullopt, failure.code};
  }
}

std::string describe(const Read& read) {
  return read.line ? "line " + shown(*read.line) : "failure " + std::to_string(read.code);
}

void compare(const Read& got, const Read& want, int lineNumber, std::size_t bufferSize) {
  if (got.line == want.line && got.code == want.code) return;
  finding("line reader: read " + std::to_string(lineNumber) + " with buffer size " +
          std::to_string(bufferSize) + " gave " + describe(got) + ", the reference " +
          describe(want));
}

void compareEnd(bool got, bool want, int lineNumber, std::size_t bufferSize) {
  if (got == want) return;
  finding("line reader: end test before read " + std::to_string(lineNumber) + " with buffer size " +
          std::to_string(bufferSize) + " gave " + (got ? "true" : "false") + ", the reference " +
          (want ? "true" : "false"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool twoByteSize = (data[0] & 0x80) != 0;
  bool withoutEndTest = (data[0] & 0x40) != 0;
  std::size_t header = twoByteSize ? 2 : 1;
  if (size < header) return 0;
  std::size_t bufferSize = (data[0] & 0x3Fu) + 1;
  if (twoByteSize) bufferSize = ((data[0] & 0x3Fu) << 8 | data[1]) + 1u;
  std::string bytes =
      tarven::fuzzing::expandRuns(tarven::fuzzing::bytesOf(data + header, size - header));

  tarven::fuzzing::ScratchRun scratch;
  tarven::fuzzing::writeBytes(kFileName, bytes);
  tarven::NativeFileSystem host;
  tarven::ChannelTable channels(host);
  tarven::TextChannel channel(channels, bufferSize);
  channel.openRead(kFileName);
  ReferenceReader reference(bytes);

  for (int lineNumber = 1;; ++lineNumber) {
    if (!withoutEndTest) {
      bool end = channel.atEnd();
      compareEnd(end, reference.atEnd(), lineNumber, bufferSize);
      if (end) break;
    }
    Read got = channelRead(channel);
    compare(got, referenceRead(reference), lineNumber, bufferSize);
    if (!got.line) {
      if (got.code != tarven::codeNumber(tarven::FailureCode::inputPastEnd)) return 0;
      break;
    }
  }
  // At the end the end stays true and a further read fails with 62.
  for (int again = 0; again < 2; ++again) {
    compareEnd(channel.atEnd(), true, -1, bufferSize);
    compare(channelRead(channel), Read{std::nullopt, 62}, -1, bufferSize);
  }
  channel.close();
  return 0;
}
