// Text channels on real files: line reading byte for byte at every buffer size, the end test,
// writing, appending onto a 0x1A tail, the all-or-nothing append, the codes raised by the
// state of a channel (closed, wrong mode, open for writing elsewhere), and the code each kind of
// host error becomes at each operation (injected by the fault-injecting file system).
#include "text/text_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_value.h"

namespace tarven {
namespace {

using testing::failureOf;
using testing::FileOperation;
using testing::kNoFailure;
using testing::readFile;
using testing::ScratchDir;
using testing::visible;
using testing::writeFile;

// Checks TextChannel mostly through tables of cases: a test writes a file with known bytes, drives
// a channel over it, and compares the lines read, the bytes left on disk or the failure code
// raised. The small sizes here push line ends and marks across buffer borders, and the default
// size covers the ordinary path. Contents are compared through visible where control bytes would
// make a failure unreadable. Each test works in a scratch directory and on a channel table of its
// own, so open files and journals do not carry over from one test to the next.
const std::size_t kBufferSizes[] = {1, 2, 3, 7, TextChannel::kDefaultBufferSize};

// The bytes of a file and the lines that reading it must give. `what` only labels a failure. The
// literals carry the s suffix because a plain C string would stop at the first NUL byte.
struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

using namespace std::string_literals;

// "\032" is the byte 0x1A, written in octal where a letter follows it.

// The line-end shapes: CR LF, CR and LF alone, and each pair of them in both orders, at the
// start, in the middle and at the end, and split across buffers (every buffer size is read).
const ReadCase kReadCases[] = {
    {"CR LF between lines, no line end at the end", "A\r\nB"s, {"A", "B"}},
    {"LF alone ends a line", "A\nB\nC\n"s, {"A", "B", "C"}},
    {"CR alone ends a line", "A\rB\r"s, {"A", "B"}},
    {"LF CR is two ends", "A\n\rB\r\n"s, {"A", "", "B"}},
    {"CR CR LF is two ends", "A\r\r\nB"s, {"A", "", "B"}},
    {"only one LF belongs to a CR", "A\r\n\nB\r\n"s, {"A", "", "B"}},
    {"an LF after a CR LF pair", "A\r\n\rB"s, {"A", "", "B"}},
    {"every shape mixed", "A\nB\r\nC\rD\n\nE\r\rF"s, {"A", "B", "C", "D", "", "E", "", "F"}},
    {"ends at the very start", "\n\r\r\nA"s, {"", "", "", "A"}},
    {"empty lines", "\r\n\r\n\r\r\n"s, {"", "", "", ""}},
    {"CR LF pairs at every offset",
     "AB\r\nCDE\r\nF\r\n\r\nGHIJ\r\n"s,
     {"AB", "CDE", "F", "", "GHIJ"}},
    {"0x1A after a line end hides the rest", "A\r\032B"s, {"A"}},
    {"0x1A in mid-line ends the line and the file", "AB\032CD\r\nEF\r\n"s, {"AB"}},
    {"0x1A after CR LF", "A\r\n\x1A\r\nB\r\n"s, {"A"}},
    {"0x1A after LF", "A\n\x1A\nB\n"s, {"A"}},
    {"0x1A between CR and LF", "A\r\x1A\n"s, {"A"}},
    {"0x1A as the only byte", "\x1A"s, {}},
    {"empty file", ""s, {}},
    {"NUL bytes are dropped", "A\0B\r\n\0\0C"s, {"AB", "C"}},
    {"NUL bytes next to LF ends", "\0A\0\n\0B\n\0"s, {"A", "B", ""}},
    {"NUL bytes alone make an empty line", "\0\0\0"s, {""}},
    {"a NUL after the last line end is still a byte", "A\r\n\0"s, {"A", ""}},
    {"a NUL between CR and LF keeps them apart", "A\r\0\nB"s, {"A", "", "B"}},
    {"NUL bytes of every other byte", "\0A\0\r\0\n\0B\0C\0\n"s, {"A", "", "BC"}},
    {"bytes above 0x7F and TAB are kept", "\xff\t\x80 \r\n"s, {"\xff\t\x80 "}},
    {"a byte-order mark first is no text",
     "\xEF\xBB\xBF"
     "A\r\nB"s,
     {"A", "B"}},
    {"a byte-order mark alone is an empty file", "\xEF\xBB\xBF"s, {}},
    {"a byte-order mark before a line end", "\xEF\xBB\xBF\r\nA"s, {"", "A"}},
    {"a byte-order mark later on is text",
     "A\r\n\xEF\xBB\xBF"
     "B"s,
     {"A",
      "\xEF\xBB\xBF"
      "B"}},
    {"the start of a mark is text",
     "\xEF\xBB"
     "A\r\n"s,
     {"\xEF\xBB"
      "A"}},
    {"a mark cut by 0x1A is text", "\xEF\xBB\x1A\xBF"s, {"\xEF\xBB"}},
};

// Reads every expected line, testing the end before each when `probe` is set, then checks
// that the end has been reached, stays reached, and that one more read fails with 62.
void readAndCheck(const std::string& path, const ReadCase& c, std::size_t bufferSize, bool probe) {
  // Both objects are made anew on each call, so a pass starts without any read-ahead or end state
  // from the pass before.
  testing::TestChannels channels;
  SCOPED_TRACE(std::string(c.what) + " [" + visible(c.bytes) + "] buffer " +
               std::to_string(bufferSize) + (probe ? " with end tests" : " reads only"));
  TextChannel channel(channels, bufferSize);
  channel.openRead(path);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    // Finding out whether a line follows may take a look ahead in the file, and that look must not
    // lose or change what the next readLine gives. A failed ASSERT leaves only this function; the
    // caller goes on with its next case.
    if (probe) {
      ASSERT_FALSE(channel.atEnd()) << "before line " << i + 1;
    }
    got.push_back(channel.readLine());
  }
  // Lines are compared in their visible form, so a stray CR prints as <0D> in the failure message
  // instead of disturbing it.
  std::vector<std::string> shownGot, shownWanted;
  for (const std::string& line : got) shownGot.push_back(visible(line));
  for (const std::string& line : c.lines) shownWanted.push_back(visible(line));
  EXPECT_EQ(shownGot, shownWanted);
  // The second call shows that asking for the end uses nothing up. The call after the failed read
  // shows that the failure leaves the channel at its end and still open, since a closed one would
  // raise badFileNameOrNumber.
  EXPECT_TRUE(channel.atEnd());
  EXPECT_TRUE(channel.atEnd());
  EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::inputPastEnd);
  EXPECT_TRUE(channel.atEnd());
}

TEST(TextChannelRead, LinesAndEndAtEveryBufferSize) {
  ScratchDir dir;
  std::string path = dir.file("IN.TXT");
  for (const ReadCase& c : kReadCases) {
    writeFile(path, c.bytes);
    // In pieces of two bytes, "A\r\nB" falls into "A\r" and "\nB": the reader must remember the CR
    // across the refill, or the LF would count as a second, empty line. A size of 1 splits every
    // pair in this way.
    for (std::size_t size : kBufferSizes) {
      // The two passes reach the data by different routes: with end tests, atEnd is the first to
      // look at each line, while without them readLine has to find the line ends and the file's
      // end by itself.
      readAndCheck(path, c, size, true);
      readAndCheck(path, c, size, false);
    }
  }
}

// The ends other than CR LF are counted as the lines are read, at every buffer size.
TEST(TextChannelRead, LineEndsOtherThanCrLfAreCounted) {
  testing::TestChannels channels;
  struct EndCase {
    std::string bytes;
    // Expected counts of LF without a CR before it and of CR without an LF after it; a CR LF pair
    // adds to neither.
    long long lfAlone, crAlone;
  };
  // In "\r\r\n\n\r" the first CR stands alone, the second pairs with the LF after it, then an LF
  // and a CR stand alone: one LF and two CR. An LF behind 0x1A is not counted, and a NUL between
  // CR and LF makes both count as lone ends.
  const EndCase cases[] = {
      {"A\r\nB\r\n\r\n"s, 0, 0},
      {"A\nB\n\n"s, 3, 0},
      {"A\rB\r"s, 0, 2},
      {"A\r\nB\nC\rD\n\rE"s, 2, 2},
      {"A\r\x1A\n"s, 0, 1},
      {"A\r\0\nB"s, 1, 1},
      {"A\r"s, 0, 1},
      {"\r\r\n\n\r"s, 1, 2},
  };
  ScratchDir dir;
  std::string path = dir.file("IN.TXT");
  for (const EndCase& c : cases) {
    writeFile(path, c.bytes);
    for (std::size_t size : kBufferSizes) {
      SCOPED_TRACE("[" + visible(c.bytes) + "] buffer " + std::to_string(size));
      // A new channel for each size, so the counts start from nothing.
      TextChannel channel(channels, size);
      channel.openRead(path);
      while (!channel.atEnd()) channel.readLine();
      // The counts are checked only after atEnd has turned true. Whether a CR in the last byte is
      // a lone one is known only once no LF can follow it, as in "A\r".
      EXPECT_EQ(channel.lineEnds().lfAlone, c.lfAlone);
      EXPECT_EQ(channel.lineEnds().crAlone, c.crAlone);
    }
  }
}

TEST(TextChannelRead, LineOfExactlyTheTextLimitReads) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("LONG.TXT");
  // The longest line a text value can hold. One byte more is the failing case of the next test, so
  // the two together pin the limit from both sides.
  std::string longest(kMaxTextLength, 'x');
  // NUL bytes are dropped before the length counts.
  std::string withNuls = longest.substr(0, 100) + "\0\0"s + longest.substr(100);
  // The second line takes up two bytes more in the file than the limit allows, yet must read as
  // the same text as the first.
  for (const std::string& first : {longest, withNuls}) {
    for (const char* end : {"\r\n", "\n", "\r"})
      for (std::size_t size :
           {std::size_t{7}, std::size_t{4096}, TextChannel::kDefaultBufferSize}) {
        // The short second line shows that reading goes on right behind the line end, even when
        // the first line used the limit up to its last byte.
        writeFile(path, first + end + "B");
        SCOPED_TRACE("end " + visible(end) + " buffer " + std::to_string(size));
        TextChannel channel(channels, size);
        channel.openRead(path);
        EXPECT_EQ(channel.readLine(), longest);
        EXPECT_EQ(channel.readLine(), "B");
        EXPECT_TRUE(channel.atEnd());
      }
  }
}

TEST(TextChannelRead, LineOverTheTextLimitFailsWith14) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("LONG.TXT");
  // The limit must hold whether a line end follows the extra byte or the file just stops, and also
  // for a line three times too long, where a check made only at the line end would come late.
  const std::string overLong[] = {
      std::string(kMaxTextLength + 1, 'x') + "\r\n",
      std::string(kMaxTextLength + 1, 'x'),  // no line end
      std::string(kMaxTextLength + 1, 'x') + "\n",
      std::string(3 * kMaxTextLength, 'x'),
  };
  for (const std::string& bytes : overLong) {
    writeFile(path, bytes);
    for (std::size_t size : {std::size_t{7}, std::size_t{4096}, TextChannel::kDefaultBufferSize}) {
      SCOPED_TRACE("length " + std::to_string(bytes.size()) + " buffer " + std::to_string(size));
      TextChannel channel(channels, size);
      channel.openRead(path);
      EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::outOfStringSpace);
    }
  }
}

TEST(TextChannelWrite, BytesGoOutUnchangedWithCrLfLineEnds) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("OUT.TXT");
  std::string everyByte;
  // All 256 values, among them NUL, CR, LF and 0x1A, which mean something when read but must be
  // written as plain bytes.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  std::string wide(40000, 'w');  // longer than a text value, still never wrapped
  for (std::size_t size : kBufferSizes) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    writeFile(path, "old contents that must go\r\n");
    TextChannel channel(channels, size);
    channel.openWrite(path);
    // The calls mix text, whole writes and lines on purpose: their bytes must land in call order
    // though some may wait in the buffer. Up to the empty line they give "A", "W", "B\r\n" and
    // "\r\n", and the empty strings add nothing.
    channel.writeText("A");
    channel.writeText("");
    channel.writeWhole("W");  // after what is buffered
    channel.writeLine("B");
    channel.writeLine("");
    channel.writeWhole(everyByte);
    channel.writeWhole("");
    channel.writeLine(wide);
    channel.writeText("end");
    channel.close();
    // The file stops at "end": close writes out what is buffered but adds neither a line end nor a
    // 0x1A.
    EXPECT_EQ(readFile(path), "AWB\r\n\r\n" + everyByte + wide + "\r\nend");
  }
}

TEST(TextChannelWrite, OpenWriteEmptiesAndCloseAddsNothing) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("OUT.TXT");
  writeFile(path, "old\r\n\x1A");
  TextChannel channel(channels);
  channel.openWrite(path);
  EXPECT_EQ(readFile(path), "");  // emptied at opening, not at the first write
  channel.close();
  EXPECT_EQ(readFile(path), "");
  channel.close();  // closing a closed channel does nothing
  EXPECT_EQ(readFile(path), "");
}

TEST(TextChannelWrite, FileSizeCountsWhatWasWritten) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("OUT.TXT");
  TextChannel channel(channels);
  channel.openWrite(path);
  channel.writeLine("HELLO");
  // Five letters and CR LF make 7. The channel is still open here, so bytes that wait in the
  // buffer have to be counted too; the reader below finds the same size on disk.
  EXPECT_EQ(channel.fileSize(), 7);
  channel.close();
  TextChannel reader(channels);
  reader.openRead(path);
  EXPECT_EQ(reader.fileSize(), 7);
}

// A file before an append, the text given to writeLine, and the file after close. As writeLine
// adds CR LF, the new bytes are two more than `text`.
struct AppendCase {
  const char* what;
  std::string before;
  std::string text;
  std::string after;
};

std::string bytesOf(std::size_t count, char c) { return std::string(count, c); }

// New bytes overwrite from the 0x1A on and the file is not cut behind them. In the third case
// "NEW\r\n" covers five bytes, the 0x1A and XYZW, so VUTSRQ remains. For the border, 0x1A and 127
// bytes fill the last 128 exactly and the mark counts, leaving 125 after "N\r\n"; with 128 bytes
// behind it the mark lies one too early, and the text goes to the end.
const AppendCase kAppendCases[] = {
    {"plain end", "ABC\r\n", "NEW", "ABC\r\nNEW\r\n"},
    {"0x1A at the very end is overwritten", "ABC\r\n\x1A", "NEW", "ABC\r\nNEW\r\n"},
    {"bytes after the 0x1A stay beyond the new text", "ABC\x1AXYZWVUTSRQ", "NEW",
     "ABCNEW\r\nVUTSRQ"},
    {"new text longer than the tail", "AB\x1AZ", "0123456789", "AB0123456789\r\n"},
    {"the first of two 0x1A bytes", "AB\032CD\x1A", "N", "ABN\r\n\x1A"},
    {"0x1A as first of the last 128 bytes counts", "A\x1A" + bytesOf(127, 'b'), "N",
     "AN\r\n" + bytesOf(125, 'b')},
    {"0x1A one byte before the last 128 is ignored", "A\x1A" + bytesOf(128, 'b'), "N",
     "A\x1A" + bytesOf(128, 'b') + "N\r\n"},
    {"0x1A far before the last 128 is ignored", "A\x1A" + bytesOf(500, 'b'), "N",
     "A\x1A" + bytesOf(500, 'b') + "N\r\n"},
};

TEST(TextChannelAppend, PositionedAtFirst1AOfTheLast128Bytes) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("OUT.TXT");
  for (const AppendCase& c : kAppendCases) {
    // The search covers the last 128 bytes whatever the buffer holds, so buffers of 1 and 3 bytes
    // must find the same place as the default one.
    for (std::size_t size : {std::size_t{1}, std::size_t{3}, TextChannel::kDefaultBufferSize}) {
      SCOPED_TRACE(std::string(c.what) + " buffer " + std::to_string(size));
      writeFile(path, c.before);
      TextChannel channel(channels, size);
      channel.openAppend(path);
      channel.writeLine(c.text);
      channel.close();
      EXPECT_EQ(visible(readFile(path)), visible(c.after));
    }
  }
}

TEST(TextChannelAppend, CreatesAMissingFileAndLeavesAFileAloneWhenNothingIsWritten) {
  testing::TestChannels channels;
  ScratchDir dir;
  std::string path = dir.file("OUT.TXT");
  // One channel serves all three openings, so close must leave it ready to be opened again.
  TextChannel channel(channels);
  channel.openAppend(path);
  EXPECT_TRUE(testing::exists(path));
  channel.writeLine("FIRST");
  channel.close();
  channel.openAppend(path);
  channel.writeLine("SECOND");
  channel.close();
  EXPECT_EQ(readFile(path), "FIRST\r\nSECOND\r\n");

  // Opening finds the first 0x1A as its place to write, but that alone must not cut or change the
  // file: with nothing written, both marks and the tail stay.
  writeFile(path, "KEEP\x1A\x1A tail");
  channel.openAppend(path);
  channel.close();
  EXPECT_EQ(readFile(path), "KEEP\x1A\x1A tail");
}

TEST(TextChannelState, ClosedChannelsAndWrongModes) {
  ScratchDir dir;
  // The table gets the scratch directory as its station because the names below are relative.
  testing::TestChannels channels(dir.path());
  writeFile(dir.file("IN.TXT"), "A\r\n");
  TextChannel channel(channels);
  // A channel that was never opened and one that was closed give the same code; the block after
  // the close repeats these checks.
  EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::badFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { channel.atEnd(); }), FailureCode::badFileNameOrNumber);
  channel.openRead("IN.TXT");
  channel.close();
  EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::badFileNameOrNumber);
  EXPECT_EQ(failureOf([&] { channel.atEnd(); }), FailureCode::badFileNameOrNumber);

  EXPECT_EQ(failureOf([&] { channel.writeWhole("A"); }), FailureCode::badFileNameOrNumber);
  channel.openRead("IN.TXT");
  EXPECT_EQ(failureOf([&] { channel.writeWhole("A"); }), FailureCode::badFileMode);
  EXPECT_EQ(failureOf([&] { channel.writeText("A"); }), FailureCode::badFileMode);
  // The channel is still open for reading here and is opened again without a close, which must
  // succeed: a failure raised outside failureOf would end the test.
  channel.openWrite("OUT.TXT");
  EXPECT_EQ(failureOf([&] { channel.atEnd(); }), FailureCode::badFileMode);
  // While writing, the two reading calls fail differently: atEnd reports the wrong mode, readLine
  // reports input past the end. Callers that tell the codes apart depend on this.
  EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::inputPastEnd);
  // The same channel still has OUT.TXT open for writing. Opening it anew must release the file
  // first, or it would meet its own fileAlreadyOpen.
  channel.openAppend("OUT.TXT");
  EXPECT_EQ(failureOf([&] { channel.atEnd(); }), FailureCode::badFileMode);
  EXPECT_EQ(failureOf([&] { channel.readLine(); }), FailureCode::inputPastEnd);
  channel.close();
}

TEST(TextChannelState, AFileOpenForWritingCannotBeOpenedOrDeleted) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  // The scratch directory's path with a drive: its own on Windows, "C:" before a POSIX path.
  std::string absolute = (dir.path().front() == '/' ? "C:" : "") + dir.path() + "/OUT.TXT";
  // Turns "C:/tmp/x/OUT.TXT" into "C:\tmp\x\OUT.TXT", so that the absolute spelling uses
  // backslashes like the others.
  for (char& c : absolute) c = c == '/' ? '\\' : c;
  const std::string otherSpellings[] = {"OUT.TXT",    "out.txt",          "C:OUT.TXT",
                                        ".\\OUT.TXT", "SUB\\..\\OUT.TXT", absolute};
  // Made so that the spelling through SUB passes a directory that exists.
  std::filesystem::create_directory(dir.file("SUB"));
  for (bool append : {false, true}) {
    writeFile(dir.file("OUT.TXT"), "KEEP\r\n");
    TextChannel writer(channels);
    if (append) {
      writer.openAppend("OUT.TXT");
    } else {
      writer.openWrite("OUT.TXT");
    }
    // The writer has a line under way during the refused calls, so the content check after its
    // close also shows that they did no harm.
    writer.writeLine("LINE");
    // The open file must be recognised by the file a name leads to, not by its spelling: case,
    // drive, dot parts and an absolute path all reach the same one.
    for (const std::string& name : otherSpellings) {
      SCOPED_TRACE(name + (append ? " while appending" : " while writing"));
      TextChannel other(channels);
      EXPECT_EQ(failureOf([&] { other.openRead(name); }), FailureCode::fileAlreadyOpen);
      // The refusal has to come before the file is emptied, otherwise the writer's data would be
      // lost although the call failed.
      EXPECT_EQ(failureOf([&] { other.openWrite(name); }), FailureCode::fileAlreadyOpen);
      EXPECT_EQ(failureOf([&] { other.openAppend(name); }), FailureCode::fileAlreadyOpen);
      EXPECT_FALSE(other.isOpen());
      EXPECT_EQ(failureOf([&] { deleteFile(channels, name); }), FailureCode::fileAlreadyOpen);
    }
    // A pattern that matches the open file is refused just like its name.
    EXPECT_EQ(failureOf([&] { deleteFile(channels, "*.TXT"); }), FailureCode::fileAlreadyOpen);
    writer.close();
    EXPECT_EQ(readFile(dir.file("OUT.TXT")), append ? "KEEP\r\nLINE\r\n" : "LINE\r\n");
  }
  // Open for reading only: a second reader and deleting are fine.
  TextChannel reader(channels), second(channels);
  reader.openRead("OUT.TXT");
  second.openRead("OUT.TXT");
  reader.close();
  second.close();
  deleteFile(channels, "OUT.TXT");
  EXPECT_FALSE(testing::exists(dir.file("OUT.TXT")));
}

TEST(TextChannelState, CloseAllClosesEveryChannelAndWritesOutWhatIsBuffered) {
  ScratchDir dir;
  testing::TestChannels channels(dir.path());
  writeFile(dir.file("IN.TXT"), "A\r\n");
  // One channel for each way of opening, all known to the same table, which closes them without
  // the test touching the channels.
  TextChannel reader(channels), writer(channels), appender(channels);
  reader.openRead("IN.TXT");
  writer.openWrite("W.TXT");
  writer.writeLine("W");
  appender.openAppend("A.TXT");
  // Text without a line end, so the "A" expected below shows that closing writes out an unfinished
  // line as it is.
  appender.writeText("A");
  channels.table().closeAll();
  EXPECT_FALSE(reader.isOpen());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_FALSE(appender.isOpen());
  EXPECT_EQ(readFile(dir.file("W.TXT")), "W\r\n");
  EXPECT_EQ(readFile(dir.file("A.TXT")), "A");
  EXPECT_EQ(failureOf([&] { reader.readLine(); }), FailureCode::badFileNameOrNumber);
  deleteFile(channels, "W.TXT");  // no longer open for writing
}

// The code a host error becomes, whichever operation meets it. A write that fails for a reason
// the host does not name is taken for a full disk.
TEST(TextChannelFaults, EachHostErrorBecomesItsCodeAtEveryOperation) {
  struct Mapping {
    HostError error;
    FailureCode code;
    FailureCode written;  // when a write meets it
  };
  // The two code columns differ only in the deviceError row: there a write gives diskFull and the
  // other operations give deviceIoError.
  const Mapping mappings[] = {
      {HostError::missingFile, FailureCode::fileNotFound, FailureCode::fileNotFound},
      {HostError::missingDirectory, FailureCode::pathNotFound, FailureCode::pathNotFound},
      {HostError::accessDenied, FailureCode::pathFileAccessError, FailureCode::pathFileAccessError},
      {HostError::writeProtected, FailureCode::permissionDenied, FailureCode::permissionDenied},
      {HostError::inUse, FailureCode::permissionDenied, FailureCode::permissionDenied},
      {HostError::diskFull, FailureCode::diskFull, FailureCode::diskFull},
      {HostError::tooManyFiles, FailureCode::tooManyFiles, FailureCode::tooManyFiles},
      {HostError::mediaError, FailureCode::diskMediaError, FailureCode::diskMediaError},
      {HostError::deviceUnavailable, FailureCode::deviceUnavailable,
       FailureCode::deviceUnavailable},
      {HostError::notReady, FailureCode::diskNotReady, FailureCode::diskNotReady},
      {HostError::badName, FailureCode::badFileName, FailureCode::badFileName},
      {HostError::outOfMemory, FailureCode::outOfMemory, FailureCode::outOfMemory},
      {HostError::deviceError, FailureCode::deviceIoError, FailureCode::diskFull},
  };
  ScratchDir dir;
  writeFile(dir.file("IN.TXT"), "line\r\n");
  writeFile(dir.file("OUT.TXT"), "old\r\n");  // opening it for writing empties it: a truncation
  for (const Mapping& m : mappings) {
    SCOPED_TRACE("host error " + std::to_string(static_cast<int>(m.error)));
    // The first three only open a file, so the failure must come out of openRead or openWrite
    // itself: openRead already reads, and openWrite already truncates. The channels are
    // temporaries that end with the statement.
    const std::pair<FileOperation, std::function<void(ChannelTable&)>> operations[] = {
        {FileOperation::open, [](ChannelTable& t) { TextChannel(t).openRead("IN.TXT"); }},
        {FileOperation::read, [](ChannelTable& t) { TextChannel(t).openRead("IN.TXT"); }},
        {FileOperation::truncate, [](ChannelTable& t) { TextChannel(t).openWrite("OUT.TXT"); }},
        {FileOperation::write,
         [](ChannelTable& t) {
           // The write may reach the host at writeLine or only at close, depending on the buffer,
           // so both calls lie inside the operation whose failure is caught.
           TextChannel out(t);
           out.openAppend("OUT.TXT");
           out.writeLine("entry");
           out.close();
         }},
    };
    for (const auto& [operation, operate] : operations) {
      const std::function<void(ChannelTable&)>& use = operate;  // a lambda cannot capture a binding
      // A new file system and table for each operation, so that neither an injected fault nor an
      // open file can reach the next one.
      testing::FaultFileSystem files;
      // The station is opened before the fault is set, so the fault cannot strike this
      // preparation.
      ASSERT_EQ(files.openStation(dir.path()), HostError::none);
      files.failAt(operation, 1, m.error);
      ChannelTable table(files);
      FailureCode want = operation == FileOperation::write ? m.written : m.code;
      EXPECT_EQ(failureOf([&] { use(table); }), want)
          << "operation " << static_cast<int>(operation);
    }
  }
}

}  // namespace
}  // namespace tarven
