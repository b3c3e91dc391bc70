// Copying the unanswered part of the input into the held file.
#include "run/held_file.h"

#include <new>
#include <vector>

#include "host/host_file.h"
#include "text/failure_code.h"
#include "text/host_failure.h"
#include "text/text_channel.h"

namespace tarven {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

// Appends the bytes of `input` from `from` on to `held`, which is open for appending; gives
// whether there were any.
bool copyRest(HostFile& input, std::int64_t from, TextChannel& held) {
  // This allocation can throw std::bad_alloc; the call sits inside the try block of
  // holdUnanswered, which turns that into notKept.
  std::vector<char> block(kCopyBlock);
  bool any = false;
  for (std::int64_t at = from;;) {
    std::size_t got = 0;
    raiseOnError(input.readAt(at, block.data(), block.size(), got));
    if (got == 0) return any;
    held.writeText(std::string_view(block.data(), got));
    // Advances by what was read, not by the block size, so a short read leaves no gap; only a read
    // of 0 bytes ends the copy.
    at += static_cast<std::int64_t>(got);
    any = true;
  }
}

}  // namespace

std::string besideInput(const FileSet& files, std::string_view extension) {
  std::string_view base = files.inputPath;
  // Only an upper-case ".IN" at the end is cut: "REPLY.IN" gives "REPLY.HLD", while "DATA" gives
  // "DATA.HLD".
  if (base.ends_with(".IN")) base.remove_suffix(3);
  std::string name(base);
  name += extension;
  return name;
}

HeldAppend holdUnanswered(ChannelTable& channels, const FileSet& files, HostFile& input,
                          std::int64_t from) {
  HeldAppend append;
  if (!input.isOpen()) {
    append.outcome = HeldOutcome::notKept;
    return append;
  }
  std::string name = heldName(files);
  TextChannel held(channels);
  std::string createdPath;
  try {
    held.openAppend(name);
    if (held.created()) createdPath = held.hostPath();
    append.hostPath = held.hostPath();
    append.created = held.created();
    // Must be read before copyRest, since takeBackHeld cuts back to it: 300 bytes held plus 120
    // appended go back to 300.
    append.sizeBefore = held.fileSize();
    // With no bytes left, opening may still have made an empty held file, so it is dropped and the
    // default nothingToHold returned.
    if (!copyRest(input, from, held)) {
      dropIfCreated(channels, held, createdPath);
      return {};
    }
    held.close();
    syncFiles(channels, {name});
    // Set only after the close and the sync, because kept promises bytes on disk.
    append.outcome = HeldOutcome::kept;
    return append;
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  dropIfCreated(channels, held, createdPath);
  HeldAppend failed;
  failed.outcome = HeldOutcome::notKept;
  return failed;
}

void takeBackHeld(ChannelTable& channels, const HeldAppend& held) noexcept {
  if (held.outcome != HeldOutcome::kept) return;
  if (held.created) {
    (void)channels.system().remove(held.hostPath);
    return;
  }
  HostFile file;
  if (file.openPath(channels.system(), held.hostPath.c_str(), FileAccess::readWrite, false) !=
      HostError::none) {
    return;
  }
  (void)file.truncate(held.sizeBefore);
  (void)file.sync();
}

}  // namespace tarven
