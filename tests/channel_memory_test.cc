// Memory and channels: running out while a channel's destructor writes out a journaled append
// (writing out, announcing in the journal and settling take no memory, so the append is made as
// if memory were plenty and nothing escapes the destructor), and the storage that writing
// channels reuse, so that answering a message does not allocate for the reply file and the log,
// and a run's memory against the size of its reply text and of the rest it holds. This program
// replaces the allocator so that a test can make every allocation fail for a stretch, count
// them and see the largest block asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "fault_file_system.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/channel_table.h"
#include "text/text_channel.h"

namespace {

std::atomic<bool> memoryRefused{false};
std::atomic<long> allocations{0};
std::atomic<std::size_t> largest{0};

}  // namespace

void* operator new(std::size_t size) {
  if (memoryRefused) throw std::bad_alloc();
  ++allocations;
  for (std::size_t seen = largest; size > seen && !largest.compare_exchange_weak(seen, size);) {
  }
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

// A reply text and a held rest of megabytes each: a run answers three messages with the long
// text, fails in the fourth (a line past the text limit) and holds the rest, and never asks for
// a block near their size; the journal records the appends' pieces, not their bytes.
TEST(ChannelMemory, ALongReplyAndALongHeldRestTakeNoMemoryOfTheirSize) {
  constexpr std::size_t kMegabytes = 6 << 20;
  std::string text;
  while (text.size() < kMegabytes) text += std::string(62, 't') + "\r\n";
  std::string input;
  for (int n = 1; n <= 3; ++n) input += testing::boardMessage("CALL" + std::to_string(n), "GOOD");
  const std::size_t restFrom = input.size();
  input += "SP ALL < CALL4\r\nTOO LONG\r\n" + std::string(40000, 'x') + "\r\n/EX\r\n";
  while (input.size() - restFrom < kMegabytes) input += testing::boardMessage("CALL5", "LATER");
  // The run on the host's own files, for its memory; then on the counting file system (which
  // keeps what a power cut could leave, in memory of its own), for the journal's writes.
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counting the journal" : "measuring memory");
    ScratchDir dir;
    writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
    writeFile(dir.file("REPLY.TXT"), text);
    writeFile(dir.file("REPLY.IN"), input);
    auto files = std::make_shared<testing::FaultFileSystem>();
    HostServices host = testing::steppingHost();
    if (counted) host.files = files;
    largest = 0;
    testing::RunOutcome run = testing::runInProcess(dir.path(), "", host);
    const std::size_t largestInTheRun = largest;

    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(readFile(dir.file("REPLY.HLD")), input.substr(restFrom));
    EXPECT_GT(readFile(dir.file("REPLY.OUT")).size(), 3 * text.size());
    if (counted) {
      EXPECT_LT(files->tally("TARVEN.JNL").bytesWritten, 64 * 1024);
    } else {
      EXPECT_LT(largestInTheRun, std::size_t{1} << 20);
    }
  }
}

}  // namespace
}  // namespace tarven
