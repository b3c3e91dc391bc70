// How a file grows under appends: explains a file's final bytes as its first bytes plus a
// sequence of appended units, each written where an append starts.
//
// An append starts at the first 0x1A byte among the file's last 128 bytes, or at its end, and
// overwrites from there without cutting anything off. So the units normally follow the old
// contents (minus a 0x1A tail) directly; when a unit is shorter than the old tail, the rest of
// that tail stays behind it and the next append starts at the next 0x1A in it, if any.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarven::fuzzing {

// Where an append to `file` starts.
std::size_t appendPosition(std::string_view file);

// Finds units u1..uk, each ending with `terminator` and accepted by `accept`, such that
// appending them one by one to `before` gives `after`. Returns false when there are none;
// otherwise `units` holds one such sequence (possibly empty).
bool explainAppends(std::string_view before, std::string_view after, std::string_view terminator,
                    const std::function<bool(std::string_view)>& accept,
                    std::vector<std::string>& units);

}  // namespace tarven::fuzzing
