// The console device's gathering of plain output into blocks, the same on every platform.
#include "host/console_device.h"

namespace tarven {

void ConsoleDevice::write(std::string_view bytes) {
  if (isTerminal_) return writeOut(bytes);
  auto now = clock_.read();
  if (!block_.empty() &&
      (block_.size() + bytes.size() > kBlockSize || now - blockSince_ >= kLongestWait)) {
    flush();
  }
  if (bytes.size() > kBlockSize) return writeOut(bytes);  // too long to gather: as it is
  if (block_.empty()) blockSince_ = now;
  block_.append(bytes);
}

void ConsoleDevice::flush() {
  if (block_.empty()) return;
  writeOut(block_);
  block_.clear();
}

}  // namespace tarven
