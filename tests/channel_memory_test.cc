// Memory and channels: running out while a channel's destructor writes out a journaled append
// (writing out, announcing in the journal and settling take no memory, so the append is made as
// if memory were plenty and nothing escapes the destructor), and the storage that writing
// channels reuse, so that answering a message does not allocate for the reply file and the log.
// This program replaces the allocator so that a test can make every allocation fail for a
// stretch, and count them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "test_support.h"
#include "text/channel_table.h"
#include "text/text_channel.h"

namespace {

std::atomic<bool> memoryRefused{false};
std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (memoryRefused) throw std::bad_alloc();
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// Kept out of line: inlined into its callers, the compiler takes the pairing of the two
// replacements for a mismatch of new and free.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tarven {
namespace {

using testing::exists;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

// Whether allocating fails now (the test's own allocator is in charge).
bool allocationFails() {
  try {
    ::operator delete(::operator new(16));  // called, not a new-expression: never left out
    return false;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

TEST(ChannelMemory, ADestructorWritesOutAJournaledAppendWithoutMemory) {
  ScratchDir dir;
  const std::string before(4000, 'o');
  const std::string reply(3000, 'R');  // crosses the page boundary: journaled
  writeFile(dir.file("REPLY.OUT"), before);
  EXPECT_EXIT(
      {
        int status = 0;
        {
          testing::TestChannels channels(dir.path());
          {
            TextChannel out(channels);
            out.openAppend("REPLY.OUT");
            out.writeText(reply);
            memoryRefused = true;
            if (!allocationFails()) status = 3;
          }  // the destructor closes the channel
          memoryRefused = false;
        }
        if (status == 0 && readFile(dir.file("REPLY.OUT")) != before + reply) status = 4;
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

// A message answered as a run does it, each file through a channel of its own, opened, used and
// closed: the reply text read into `line`, the reply appended, and its log entry. Gives the
// allocations made while the channels were read, written and closed (opening a file may take
// memory on some hosts, for the path in their own spelling).
long answerOnce(ChannelTable& channels, std::string& line, const std::string& reply,
                const std::string& entry) {
  long taken = 0;
  auto counting = [&taken](auto use) {
    long before = allocations;
    use();
    taken += allocations - before;
  };
  TextChannel text(channels);
  text.openRead("REPLY.TXT");
  counting([&] {
    while (!text.atEnd()) text.readLine(line);
    text.close();
  });
  TextChannel out(channels);
  out.openAppend("REPLY.OUT");
  counting([&] {
    out.writeText(reply);
    out.close();
  });
  TextChannel log(channels);
  log.openAppend("TARVEN.LOG");
  counting([&] {
    log.writeLine(entry);
    log.writeLine("------------------------------------------------------------------");
    log.close();
  });
  return taken;
}

TEST(ChannelMemory, WritingChannelsReuseTheStorageOfChannelsThatClosed) {
  ScratchDir dir;
  writeFile(dir.file("REPLY.TXT"), "Thank you for your message.\r\nThe station is unattended.\r\n");
  const std::string reply(300, 'R');
  const std::string entry(120, 'E');
  std::string line;
  testing::TestChannels channels(dir.path());
  answerOnce(channels, line, reply, entry);  // the first message makes the storage
  for (int message = 2; message <= 4; ++message) {
    EXPECT_EQ(answerOnce(channels, line, reply, entry), 0) << "message " << message;
  }
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), reply + reply + reply + reply);
}

}  // namespace
}  // namespace tarven
