// The reference line reader and the few text rules the reference components share.
#include "reference_reader.h"

#include <string_view>
#include <utility>

namespace tarven::fuzzing {

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kEnd = '\x1A';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kPastEnd = 62;
constexpr int kOutOfStringSpace = 14;
}  // namespace

ReferenceReader::ReferenceReader(std::string bytes) : bytes_(std::move(bytes)) {
  std::size_t stop = bytes_.find(kEnd);
  end_ = stop == std::string::npos ? bytes_.size() : stop;
  // A file holding only the mark leaves pos_ and end_ both 3, so it is at its end at once.
  if (bytes_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
}

std::string ReferenceReader::readLine() {
  if (atEnd()) throw ReferenceFailure{kPastEnd};
  std::string line;
  auto store = [&](std::size_t from, std::size_t count) {
    // Tested before the byte is stored: 32767 bytes fit and the next one fails. Dropped NULs and
    // line ends don't count.
    if (line.size() + count > kReferenceMaxText) throw ReferenceFailure{kOutOfStringSpace};
    line.append(bytes_, from, count);
  };
  while (pos_ < end_) {
    char c = bytes_[pos_++];
    if (c == kNul) continue;
    if (c == kLf) return line;
    if (c == kCr) {
      // Only an LF directly after the CR is taken; with a NUL between them, the LF ends a second,
      // empty line.
      if (pos_ < end_ && bytes_[pos_] == kLf) ++pos_;
      return line;
    }
    store(pos_ - 1, 1);
  }
  // The last line needs no line end, and a tail of NULs alone reads as an empty line, not a
  // failure.
  return line;
}

std::string referenceUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string withoutLeadingSpaces(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool referenceVisible(const std::string& text) {
  std::string rest = withoutLeadingSpaces(text);
  // The cast keeps bytes from 0x80 up visible where char is signed. A leading tab makes the text
  // not visible, whatever follows.
  return !rest.empty() && static_cast<unsigned char>(rest.front()) > 0x20;
}

}  // namespace tarven::fuzzing
