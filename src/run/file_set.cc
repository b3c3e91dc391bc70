// Deriving the file set from the command tail.
#include "run/file_set.h"

#include <string>

#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

FileSet fileSetFromTail(std::string_view tail) {
  std::string command = upperCase(trimLeft(tail.substr(0, tail.find('\r'))));
  long slash = findText(command, "/");
  FileSet files;
  if (slash > 0) {
    // The position counts from 1: "/XNAME" has its slash at 1, and 6 - 1 - 1 = 4 characters from
    // the right give "NAME".
    std::string base = rightText(command, static_cast<long>(command.size()) - slash - 1);
    files.replyPath = base + ".OUT";
    files.inputPath = base + ".IN";
    files.textPath = base + ".TXT";
  }
  return files;
}

void applyInputFallback(ChannelTable& channels, FileSet& files) {
  const std::string& input = files.inputPath;
  // A name of three characters or fewer is kept, as cutting it would leave nothing. Only the input
  // name changes.
  if (input.size() > 3 && !fileExists(channels, input)) {
    files.inputPath = leftText(input, static_cast<long>(input.size()) - 3);
  }
}

}  // namespace tarven
