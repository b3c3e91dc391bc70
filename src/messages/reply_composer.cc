// Composing and appending replies.
#include "messages/reply_composer.h"

#include "messages/message_scanner.h"
#include "run/clock_text.h"
#include "run/program_title.h"
#include "run/run_state.h"
#include "run/text_channel.h"
#include "run/text_value.h"

namespace tarven {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kReplyStatus = "OK";

void addLine(std::string& reply, std::string_view line) {
  reply.append(line);
  reply.append(kLineEnd);
}

// Opens the reply text file for reading, creating it empty first when it is missing.
void openReplyText(TextChannel& text, std::string_view textPath) {
  text.openAppend(textPath);
  text.close();
  text.openRead(textPath);
}

// The first non-blank line of the reply text, or the last line read when all are blank, or ""
// for an empty file.
std::string firstBodyLine(TextChannel& text) {
  std::string line;
  while (!startsVisible(line) && !text.atEnd()) {
    line = text.readLine();
    if (text.atEnd()) break;
  }
  return line;
}

std::string composeText(const ScannedMessage& message, std::string_view sign, TextChannel& text) {
  std::string reply;
  addLine(reply, joinText({"SP ", message.senderAddress, " < ", sign}));
  addLine(reply, joinText({"RE: Msg. to ", message.toField}));
  addLine(reply, joinText({"Subject of Msg. ", message.subject}));
  addLine(reply, firstBodyLine(text));
  while (!text.atEnd()) addLine(reply, text.readLine());
  addLine(reply, "");
  addLine(reply, kIdentificationLine);
  addLine(reply, "");
  addLine(reply, "/EX");
  return reply;
}

}  // namespace

std::string composeReply(const ScannedMessage& message, std::string_view sign,
                         const FileSet& files, const HostServices& host) {
  TextChannel text;
  openReplyText(text, files.textPath);
  std::string reply = composeText(message, sign, text);
  TextChannel out;
  out.openAppend(files.replyPath);
  out.writeText(reply);
  text.close();
  out.close();
  return replyEntry(message, host.now());
}

std::string replyEntry(const ScannedMessage& message, const ClockReading& now) {
  return joinText({dateText(now), " ", timeText(now), " ", " ", message.senderAddress, " ",
                   message.subject, " ** ", kReplyStatus, " **"});
}

}  // namespace tarven
