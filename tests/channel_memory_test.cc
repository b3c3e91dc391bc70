// Memory running out while a channel's destructor writes out a journaled append: writing out,
// announcing in the journal and settling take no memory, so the append is made as if memory
// were plenty and nothing escapes the destructor. This program replaces the allocator so that
// a test can make every allocation fail for a stretch.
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

}  // namespace

void* operator new(std::size_t size) {
  if (memoryRefused) throw std::bad_alloc();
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
using testing::InDirectory;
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
  InDirectory in(dir.path());
  const std::string before(4000, 'o');
  const std::string reply(3000, 'R');  // crosses the page boundary: journaled
  writeFile("REPLY.OUT", before);
  EXPECT_EXIT(
      {
        int status = 0;
        {
          ChannelTable table;
          {
            TextChannel out;
            out.openAppend("REPLY.OUT");
            out.writeText(reply);
            memoryRefused = true;
            if (!allocationFails()) status = 3;
          }  // the destructor closes the channel
          memoryRefused = false;
        }
        if (status == 0 && readFile("REPLY.OUT") != before + reply) status = 4;
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists("TARVEN.JNL"));
}

}  // namespace
}  // namespace tarven
