// Composing and appending replies.
#include "messages/reply_composer.h"

#include "config/run_state.h"
#include "log/log_entry.h"
#include "messages/message_scanner.h"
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
// identification line, an empty line and "/EX". Each line goes to `out` as it is read, so a
// reply text of any length takes no more memory than the channel holds of an append.
void addRest(TextChannel& out, TextChannel& text, std::string& line) {
  while (!text.atEnd()) {
    text.readLine(line);
    out.writeLine(line);
  }
  line.clear();
  appendJoined(line, {kLineEnd, kIdentificationLine, kLineEnd, kLineEnd, "/EX", kLineEnd});
  out.writeText(line);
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
  openReplyText(text, files.textPath);
  std::string& head = storage.head;
  std::string& line = storage.line;
  head.clear();
  addHead(head, message, sign);
  firstBodyLine(text, line);
  addLine(head, line);
  TextChannel out(channels);
  out.openAppend(files.replyPath);
  std::string createdPath = out.created() ? out.hostPath() : std::string();
  try {
    // One append: a reply that fits in a piece goes to the file in one write at the close.
    out.writeText(head);
    addRest(out, text, line);
    text.close();
    out.close();
    storage.replyEnd = out.endOfWrites();
  } catch (const Failure&) {
    dropIfCreated(channels, out, createdPath);
    throw;
  }
  return answeredEntry(message.senderAddress, message.subject, host.now());
}

}  // namespace tarven
