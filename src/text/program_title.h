// The program's name and version as its texts show them. The version is written once, here in
// kVersion (the package version is read from it too); the texts that show it are built from it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace tarven {

inline constexpr std::string_view kVersion = "2.12B";

// A text joined from parts when the program is compiled.
template <std::size_t Capacity>
struct JoinedText {
  consteval JoinedText(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
      for (char c : part) chars[size++] = c;
    }
  }
  constexpr std::string_view view() const { return {chars, size}; }

  char chars[Capacity]{};
  std::size_t size = 0;
};

inline constexpr JoinedText<16> kTitleText{"Tarven   V", kVersion};
inline constexpr JoinedText<40> kIdentificationText{kTitleText.view(), " - automatic reply"};

// Fifteen characters: the name, three spaces, the version. Status rows show it.
inline constexpr std::string_view kProgramTitle = kTitleText.view();
static_assert(kProgramTitle.size() == 15);

// Closes every reply; begins with the title and is the same for every reply of every run.
inline constexpr std::string_view kIdentificationLine = kIdentificationText.view();

}  // namespace tarven
