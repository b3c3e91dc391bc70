// The reference station parameter reader.
#include "reference_station.h"

#include "reference_reader.h"

namespace tarven::fuzzing {

namespace {

// Picks a field by each line's upper-cased prefix and stores the trimmed value, reading through
// ReferenceReader. Reading stops after kKeyLines matches, so an overlong line beyond them raises
// nothing.
constexpr int kKeyLines = 3;
constexpr std::size_t kValueLength = 60;

std::string trimmedValue(const std::string& keyLine) {
  std::string upper = referenceUpper(keyLine);
  std::size_t equals = upper.find('=');
  std::size_t from = equals == std::string::npos ? 0 : equals + 1;
  // The cut comes before the trimming, so leading spaces use up length: 5 spaces and 58 letters
  // keep 55 letters.
  std::string value = from < upper.size() ? upper.substr(from, kValueLength) : std::string();
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return withoutLeadingSpaces(value);
}

}  // namespace

ReferenceStation referenceStation(const std::string& bytes) {
  ReferenceStation station;
  ReferenceReader reader(bytes);
  int keyLines = 0;
  while (!reader.atEnd() && keyLines < kKeyLines) {
    std::string line = withoutLeadingSpaces(reader.readLine());
    std::string upper = referenceUpper(line);
    std::string* field = nullptr;
    if (upper.substr(0, 7) == "QV_SIGN") {
      field = &station.sign;
    } else if (upper.substr(0, 7) == "QV_ADDR") {
      field = &station.address;
    } else if (upper.substr(0, 12) == "QV_HIER_ADDR") {
      field = &station.hierAddress;
    }
    if (field == nullptr) continue;
    *field = trimmedValue(line);
    // A repeated key overwrites its field and still counts towards the three.
    ++keyLines;
  }
  return station;
}

}  // namespace tarven::fuzzing
