// The append model: a depth-first search over where each appended unit ends.
#include "append_model.h"

#include <set>

namespace tarven::fuzzing {

namespace {

// Searches for a series of appends that turns one file's contents into another's. Each step
// rebuilds the file as it stands after the units chosen so far, asks appendPosition where the next
// one must start, and tries each terminator from there as that unit's end. A choice that leads
// nowhere is taken back and its end remembered, so the search does not explore it twice.
constexpr std::size_t kTailScan = 128;

class Explainer {
 public:
  Explainer(std::string_view before, std::string_view after, std::string_view terminator,
            const std::function<bool(std::string_view)>& accept, std::vector<std::string>& units)
      : before_(before), after_(after), terminator_(terminator), accept_(accept), units_(units) {}

  // `written` bytes of `after` are explained; the file is after[0, written) + before[written, ).
  bool from(std::size_t written) {
    std::string current(after_.substr(0, written));
    // Appends never shorten the file: with 10 old bytes and 6 written, the last 4 old bytes are
    // still there.
    if (written < before_.size()) current.append(before_.substr(written));
    if (current == after_) return true;
    std::size_t start = appendPosition(current);
    // No later append can start before this position, so the bytes ahead of it must already be
    // final; a mismatch there rules out this branch.
    if (after_.size() < start ||
        after_.substr(0, start) != std::string_view(current).substr(0, start)) {
      return false;
    }
    for (std::size_t at = after_.find(terminator_, start); at != std::string_view::npos;
         at = after_.find(terminator_, at + 1)) {
      std::size_t end = at + terminator_.size();
      // A unit must end beyond what is explained already, which also bounds the recursion.
      if (end <= written || failed_.count(end) != 0) continue;
      std::string_view unit = after_.substr(start, end - start);
      if (!accept_(unit)) continue;
      units_.emplace_back(unit);
      if (from(end)) return true;
      units_.pop_back();
      // The end alone is enough as a key, because the file's state depends only on how many bytes
      // are written, not on the units that led there.
      failed_.insert(end);
    }
    return false;
  }

 private:
  std::string_view before_;
  std::string_view after_;
  std::string_view terminator_;
  const std::function<bool(std::string_view)>& accept_;
  std::vector<std::string>& units_;
  std::set<std::size_t> failed_;
};

}  // namespace

std::size_t appendPosition(std::string_view file) {
  // In a 200-byte file the search starts at offset 72; a file of 128 bytes or fewer is searched
  // whole.
  std::size_t from = file.size() > kTailScan ? file.size() - kTailScan : 0;
  std::size_t stop = file.find('\x1A', from);
  return stop == std::string_view::npos ? file.size() : stop;
}

bool explainAppends(std::string_view before, std::string_view after, std::string_view terminator,
                    const std::function<bool(std::string_view)>& accept,
                    std::vector<std::string>& units) {
  units.clear();
  Explainer explainer(before, after, terminator, accept, units);
  return explainer.from(0);
}

}  // namespace tarven::fuzzing
