// The table of a run's open channels.
#include "text/channel_table.h"

#include "text/text_channel.h"

namespace tarven {

namespace {

ChannelTable* newest = nullptr;

}  // namespace

ChannelTable::ChannelTable() : ChannelTable(true) {}

ChannelTable::ChannelTable(bool becomesNewest) : previous_(newest), becomesNewest_(becomesNewest) {
  if (becomesNewest_) newest = this;
}

ChannelTable::~ChannelTable() {
  closeAll();
  journal_.close();
  if (becomesNewest_) newest = previous_;
}

ChannelTable& ChannelTable::current() {
  if (newest != nullptr) return *newest;
  static ChannelTable outsideAnyRun(false);
  return outsideAnyRun;
}

void ChannelTable::closeAll() {
  while (first_ != nullptr) first_->closeQuietly();
}

bool ChannelTable::openForWriting(const std::string& hostPath) {
  FileIdentity file;
  return identityOfPath(hostPath, file) && writerOf(file, nullptr);
}

void ChannelTable::add(TextChannel& channel) {
  channel.nextOpen_ = first_;
  if (first_ != nullptr) first_->prevOpen_ = &channel;
  first_ = &channel;
}

void ChannelTable::remove(TextChannel& channel) {
  if (channel.prevOpen_ != nullptr) channel.prevOpen_->nextOpen_ = channel.nextOpen_;
  if (channel.nextOpen_ != nullptr) channel.nextOpen_->prevOpen_ = channel.prevOpen_;
  if (first_ == &channel) first_ = channel.nextOpen_;
  channel.prevOpen_ = channel.nextOpen_ = nullptr;
}

bool ChannelTable::anotherWriter(const TextChannel* except) const {
  for (const TextChannel* channel = first_; channel != nullptr; channel = channel->nextOpen_) {
    if (channel != except && channel->writing()) return true;
  }
  return false;
}

bool ChannelTable::writerOf(const FileIdentity& file, const TextChannel* except) {
  for (TextChannel* channel = first_; channel != nullptr; channel = channel->nextOpen_) {
    if (channel == except || !channel->writing()) continue;
    if (channel->identity() == file) return true;
  }
  return false;
}

std::unique_ptr<char[]> ChannelTable::takeBuffer(std::size_t size) {
  if (spareBuffer_ && spareSize_ == size) return std::move(spareBuffer_);
  return std::make_unique_for_overwrite<char[]>(size);
}

void ChannelTable::keepBuffer(std::unique_ptr<char[]> buffer, std::size_t size) {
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
  if (text.capacity() > spareText_.capacity()) spareText_ = std::move(text);
}

}  // namespace tarven
