// The boot stamp on POSIX: the kernel's random boot id, folded to 64 bits.
#include "host/boot_stamp.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarven {

std::uint64_t readBootStamp() {
  int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return 0;
  std::uint64_t stamp = 0xCBF29CE484222325ULL;  // FNV-1a over the id's text
  for (ssize_t i = 0; i < got; ++i) {
    stamp = (stamp ^ static_cast<unsigned char>(text[i])) * 0x100000001B3ULL;
  }
  return stamp == 0 ? 1 : stamp;
}

bool sameBoot(std::uint64_t recorded, std::uint64_t current) {
  return current != 0 && recorded == current;
}

}  // namespace tarven
