// Fuzz target: the station parameter reader over arbitrary file bytes.
//
// Input: the bytes of PARMS.QV (with the long-run escape of fuzz_support.h). The reader must
// return the same three values as the reference reader, or raise the same failure code; the
// values hold no a-z byte, are at most 60 bytes and have no leading or trailing space; only a
// failure of the program's own kind may leave the reader, and no file may stay open.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/station_config.h"
#include "fuzz_support.h"
#include "reference_reader.h"
#include "reference_station.h"
#include "text/channel_table.h"
#include "text/failure_code.h"

namespace {

using tarven::fuzzing::finding;
using tarven::fuzzing::shown;

void checkValue(const char* field, const std::string& value) {
  bool lowerCase = value.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
  bool spaced = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  if (!lowerCase && !spaced && value.size() <= 60) return;
  finding(std::string("station config: ") + field + " = " + shown(value) +
          " (lower case, over 60 bytes or untrimmed)");
}

void compareField(const char* field, const std::string& got, const std::string& want) {
  if (got == want) return;
  finding(std::string("station config: ") + field + " = " + shown(got) + ", the reference " +
          shown(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = tarven::fuzzing::expandRuns(tarven::fuzzing::bytesOf(data, size));
  tarven::fuzzing::ScratchRun scratch;
  tarven::fuzzing::writeBytes("PARMS.QV", bytes);
  int descriptors = tarven::fuzzing::openDescriptorCount();

  int gotCode = 0;
  tarven::StationConfig got;
  try {
    tarven::NativeFileSystem host;
    tarven::ChannelTable channels(host);
    if (tarven::stationConfigName(channels) != "PARMS.QV") {
      finding("station config: PARMS.QV not chosen");
    }
    got = tarven::readStationConfig(channels, "PARMS.QV");
  } catch (const tarven::Failure& failure) {
    gotCode = tarven::codeNumber(failure.code);
  }
  if (tarven::fuzzing::openDescriptorCount() != descriptors) {
    finding("station config: a file descriptor was left open");
  }

  int wantCode = 0;
  tarven::fuzzing::ReferenceStation want;
  try {
    want = tarven::fuzzing::referenceStation(bytes);
  } catch (const tarven::fuzzing::ReferenceFailure& failure) {
    wantCode = failure.code;
  }
  if (gotCode != wantCode) {
    finding("station config: failure code " + std::to_string(gotCode) + ", the reference " +
            std::to_string(wantCode));
  }
  if (gotCode != 0) return 0;
  checkValue("sign", got.sign);
  checkValue("address", got.address);
  checkValue("hierAddress", got.hierAddress);
  compareField("sign", got.sign, want.sign);
  compareField("address", got.address, want.address);
  compareField("hierAddress", got.hierAddress, want.hierAddress);
  return 0;
}
