// Composing and appending replies.
#include "messages/reply_composer.h"

#include "config/run_state.h"
#include "log/log_entry.h"
#include "messages/message_scanner.h"
#include "recovery/file_ranges.h"
#include "recovery/running_checksum.h"
#include "text/failure_code.h"
#include "text/host_failure.h"
#include "text/program_title.h"
#include "text/text_channel.h"
#include "text/text_value.h"

namespace tarven {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void addLine(std::string& reply, std::string_view line) {
  reply.append(line);
  reply.append(kLineEnd);
}

// Opens the reply text file for reading. Only a missing file is made (empty) and then opened;
// every other failure of the open stands, and a read-only file is read like any other.
void openReplyText(TextChannel& text, std::string_view textPath) {
  try {
    text.openRead(textPath);
    return;
  } catch (const Failure& failure) {
    if (failure.code != FailureCode::fileNotFound) throw;
  }
  text.openAppend(textPath);
  text.close();
  text.openRead(textPath);
}

// A line of several parts, joined in place.
void addLine(std::string& reply, std::initializer_list<std::string_view> parts) {
  appendJoined(reply, parts);
  reply.append(kLineEnd);
}

void addHead(std::string& reply, const ScannedMessage& message, std::string_view sign) {
  addLine(reply, {"SP ", message.senderAddress, " < ", sign});
  // The to-field and the subject are cut to fit a line, so that a long one is still answered.
  constexpr std::string_view kTo = "RE: Msg. to ";
  constexpr std::string_view kSubject = "Subject of Msg. ";
  addLine(reply, {kTo, cutToFit(message.toField, kTo.size())});
  addLine(reply, {kSubject, cutToFit(message.subject, kSubject.size())});
}

// The rest of the body as read (through `line`), then the closing lines: an empty line, the
// identification line, an empty line and "/EX". Each line goes to `out` (a channel, or a
// ReplySum) as it is read, so a reply text of any length takes no more memory than the channel
// holds of an append.
template <typename Out>
void addRest(Out& out, TextChannel& text, std::string& line) {
  while (!text.atEnd()) {
    text.readLine(line);
    out.writeLine(line);
  }
  line.clear();
  appendJoined(line, {kLineEnd, kIdentificationLine, kLineEnd, kLineEnd, "/EX", kLineEnd});
  out.writeText(line);
}

// The length and checksum of a reply's bytes, taken in place of writing them.
struct ReplySum {
  RunningChecksum sum;
  std::int64_t length = 0;
  void writeText(std::string_view text) {
    sum.add(text);
    length += static_cast<std::int64_t>(text.size());
  }
  void writeLine(std::string_view text) {
    writeText(text);
    writeText(kLineEnd);
  }
};

// Opens the reply text and composes the reply's first lines into `storage.head`, up to its first
// body line; the rest of the body is left in `text` for addRest.
void beginReply(TextChannel& text, const ScannedMessage& message, std::string_view sign,
                const FileSet& files, ReplyStorage& storage) {
  openReplyText(text, files.textPath);
  storage.head.clear();
  addHead(storage.head, message, sign);
  firstBodyLine(text, storage.line);
  addLine(storage.head, storage.line);
}

}  // namespace

void firstBodyLine(TextChannel& text, std::string& line) {
  line.clear();
  while (!startsVisible(line) && !text.atEnd()) {
    text.readLine(line);
    if (text.atEnd()) break;
  }
}

std::string composeReply(const ScannedMessage& message, std::string_view sign, const FileSet& files,
                         ChannelTable& channels, const HostServices& host, ReplyStorage& storage) {
  TextChannel text(channels);
  beginReply(text, message, sign, files, storage);
  TextChannel out(channels);
  out.openAppend(files.replyPath);
  std::string createdPath = out.created() ? out.hostPath() : std::string();
  try {
    // One append: a reply that fits in a piece goes to the file in one write at the close.
    out.writeText(storage.head);
    addRest(out, text, storage.line);
    text.close();
    out.close();
    storage.replyEnd = out.endOfWrites();
    storage.nextAtEnd = out.nextAppendAtEnd();
  } catch (const Failure&) {
    dropIfCreated(channels, out, createdPath);
    throw;
  }
  return answeredEntry(message.senderAddress, message.subject, host.now());
}

bool replyFoundAt(const ScannedMessage& message, std::string_view sign, const FileSet& files,
                  ChannelTable& channels, HostFile& replies, std::int64_t at,
                  ReplyStorage& storage) {
  TextChannel text(channels);
  beginReply(text, message, sign, files, storage);
  ReplySum reply;
  reply.writeText(storage.head);
  addRest(reply, text, storage.line);
  text.close();
  std::uint64_t checksum = 0;
  bool whole = false;
  if (checksumOfRange(replies, at, reply.length, checksum, whole) != HostError::none || !whole ||
      checksum != reply.sum.value()) {
    return false;
  }
  storage.replyEnd = at + reply.length;
  return true;
}

}  // namespace tarven
