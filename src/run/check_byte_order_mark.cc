// Looking for a byte-order mark at the start of the files a run reads as text.
#include "run/check_byte_order_mark.h"

#include <array>
#include <string>

#include "host/host_file.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

// Whether the file `dosName` is there and begins with the mark; false when it cannot be read
// (what a run would meet then is reported where the file is read for its contents).
bool beginsWithMark(ChannelTable& channels, std::string_view dosName) {
  HostFile file;
  std::array<char, kByteOrderMark.size()> start{};
  std::size_t got = 0;
  return fileExists(channels, dosName) &&
         openStationFile(channels, dosName, FileAccess::read, file) == HostError::none &&
         file.readAt(0, start.data(), start.size(), got) == HostError::none &&
         std::string_view(start.data(), got) == kByteOrderMark;
}

}  // namespace

void noteByteOrderMarks(CheckReport& report, std::initializer_list<std::string_view> dosNames) {
  for (std::string_view name : dosNames) {
    bool marked = false;
    if (failureIn([&] { marked = beginsWithMark(report.channels, name); }) || !marked) continue;
    reportFinding(report, "byte-order mark",
                  std::string(name) +
                      " begins with a UTF-8 byte-order mark (EF BB BF), which an editor put "
                      "there; a run reads past it, as no text, and nothing needs doing");
  }
}

}  // namespace tarven
