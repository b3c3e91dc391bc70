// The table of a run's open channels.
#include "text/channel_table.h"

#include <algorithm>

#include "text/text_channel.h"

namespace tarven {

namespace {

// A run has its input, the reply text, the reply file and the log open at most.
constexpr std::size_t kChannelsOfARun = 4;

}  // namespace

ChannelTable::ChannelTable(HostFileSystem& system, DirectoryNames* shared)
    : system_(system), shared_(shared), journal_(system) {
  open_.reserve(kChannelsOfARun);
  // Tables on one `shared` must follow one another: of two that overlap, the later to go
  // overwrites what the other gave back.
  if (shared_ != nullptr) directoryNames_ = std::move(*shared_);
}

ChannelTable::~ChannelTable() {
  // Channels close before the journal, since closing one that appends may still announce and
  // settle its last piece there.
  closeAll();
  journal_.close();
  if (shared_ != nullptr) *shared_ = std::move(directoryNames_);
}

// Each close takes its channel out of `open_` through `leave`, even when writing out fails, so the
// loop ends.
void ChannelTable::closeAll() {
  while (!open_.empty()) open_.back()->closeQuietly();  // the newest first
}

bool ChannelTable::openForWriting(const std::string& hostPath) {
  if (!anotherChannel(nullptr, true)) return false;  // no writer open: no look at the file
  FileIdentity file;
  // A path the host cannot identify counts as not open.
  return system_.identityOfPath(hostPath, file) && holderOf(file, nullptr, true);
}

void ChannelTable::join(TextChannel& channel) { open_.push_back(&channel); }

void ChannelTable::leave(TextChannel& channel) { std::erase(open_, &channel); }

bool ChannelTable::anotherChannel(const TextChannel* except, bool writersOnly) const {
  return std::any_of(open_.begin(), open_.end(), [&](const TextChannel* channel) {
    return channel != except && (channel->writing() || !writersOnly);
  });
}

bool ChannelTable::holderOf(const FileIdentity& file, const TextChannel* except,
                            bool writersOnly) const {
  return std::any_of(open_.begin(), open_.end(), [&](TextChannel* channel) {
    // The mode is tested first because `identity` can raise a failure.
    return channel != except && (channel->writing() || !writersOnly) && channel->identity() == file;
  });
}

std::unique_ptr<char[]> ChannelTable::takeBuffer(std::size_t size) {
  // Only an exact size fits: a spare of 512 bytes does not serve a request for 256.
  if (spareBuffer_ && spareSize_ == size) return std::move(spareBuffer_);
  return std::make_unique_for_overwrite<char[]>(size);
}

void ChannelTable::keepBuffer(std::unique_ptr<char[]> buffer, std::size_t size) {
  // The first spare stays until it is taken; a later buffer is freed on return.
  if (!buffer || spareBuffer_) return;
  spareBuffer_ = std::move(buffer);
  spareSize_ = size;
}

std::string ChannelTable::takeText() {
  std::string text = std::move(spareText_);
  spareText_ = std::string();
  text.clear();
  return text;
}

void ChannelTable::keepText(std::string&& text) {
  // Smaller storage stays with the caller, text included, so `release` clears it afterwards.
  if (text.capacity() > spareText_.capacity()) spareText_ = std::move(text);
}

}  // namespace tarven
