// Message, reply and log texts as the program writes them, a strict reader of reply files, and
// clock texts masked so that logs of different runs compare equal. Header-only, for any host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "text/program_title.h"

namespace tarven::testing {

// One message of the board's format, lines ended in CR LF. With a home board the message
// carries one routing line naming it.
inline std::string messageText(std::string_view call, std::string_view home,
                               std::string_view subject, std::string_view body = "Body text") {
  std::string text =
      "SP ALL @ BOARD < " + std::string(call) + "\r\n" + std::string(subject) + "\r\n";
  if (!home.empty()) text += "R:240101/1200 @:" + std::string(home) + "\r\n";
  text += std::string(body) + "\r\n/EX\r\n";
  return text;
}

// A reply as the program writes it, for a message with to-field " ALL @ BOARD ".
inline std::string replyText(std::string_view senderAddress, std::string_view sign,
                             std::string_view subject, const std::vector<std::string>& body) {
  std::string text = "SP " + std::string(senderAddress) + " < " + std::string(sign) + "\r\n" +
                     "RE: Msg. to  ALL @ BOARD \r\n" + "Subject of Msg. " + std::string(subject) +
                     "\r\n";
  for (const std::string& line : body) text += line + "\r\n";
  text += "\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  return text;
}

// A reply file read strictly, from `offset` on: a sequence of complete replies, each starting
// "SP " and closing with an empty line, the identification line, an empty line and "/EX".
struct ReplyFileReading {
  std::vector<std::string> replies;   // each reply's bytes, CR LF line ends included
  std::vector<std::string> subjects;  // each reply's subject (its third line after the prefix)
  std::string problem;                // empty when the rest of the file is complete replies
};

inline ReplyFileReading readReplies(std::string_view file, std::size_t offset = 0) {
  static const std::string kClose =
      "\r\n\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  static const std::string kSubjectPrefix = "Subject of Msg. ";
  ReplyFileReading reading;
  std::size_t at = offset;
  while (at < file.size()) {
    std::string_view rest = file.substr(at);
    if (rest.substr(0, 3) != "SP ") {
      reading.problem = "no \"SP \" at byte " + std::to_string(at);
      return reading;
    }
    std::size_t close = rest.find(kClose);
    if (close == std::string_view::npos) {
      reading.problem = "reply at byte " + std::to_string(at) + " is not closed";
      return reading;
    }
    std::string_view reply = rest.substr(0, close + kClose.size());
    std::size_t line2 = reply.find("\r\n");
    std::size_t line3 = reply.find("\r\n", line2 + 2);
    std::size_t line3End = reply.find("\r\n", line3 + 2);
    std::string_view subjectLine = reply.substr(line3 + 2, line3End - line3 - 2);
    if (subjectLine.substr(0, kSubjectPrefix.size()) != kSubjectPrefix) {
      reading.problem = "reply at byte " + std::to_string(at) + " has no subject line";
      return reading;
    }
    reading.replies.emplace_back(reply);
    reading.subjects.emplace_back(subjectLine.substr(kSubjectPrefix.size()));
    at += reply.size();
  }
  return reading;
}

// The pieces of `text` between the line ends `end` (a last piece without one counts too).
inline std::vector<std::string> linesEndingIn(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t stop = std::min(text.find(end, at), text.size());
    lines.emplace_back(text.substr(at, stop - at));
    at = stop + end.size();
  }
  return lines;
}

// The lines of a CR LF text (a last line without line end counts too).
inline std::vector<std::string> crlfLines(std::string_view text) {
  return linesEndingIn(text, "\r\n");
}

// The lines of a program's output, each without its "\n" (a last line without one counts too).
inline std::vector<std::string> outputLines(std::string_view output) {
  return linesEndingIn(output, "\n");
}

// The first byte of `text` that a plain console must not carry (a control byte other than the
// line feed, or DEL), or -1.
inline int firstControlByte(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return byte;
  }
  return -1;
}

// `text` with the digits of every clock text "MM-DD-YYYY HH:MM:SS" replaced by '#', also of one
// cut short at the end of `text`: log texts of different runs then compare equal.
inline std::string maskClockTexts(std::string_view text) {
  static constexpr std::string_view kShape = "99-99-9999 99:99:99";
  std::string out(text);
  auto fits = [&](std::size_t at, std::size_t k) {
    char c = out[at + k];
    return kShape[k] == '9' ? (c >= '0' && c <= '9') : c == kShape[k];
  };
  for (std::size_t at = 0; at < out.size(); ++at) {
    std::size_t span = std::min(kShape.size(), out.size() - at);
    std::size_t k = 0;
    while (k < span && fits(at, k)) ++k;
    if (k < span) continue;
    for (std::size_t i = 0; i < span; ++i) {
      if (kShape[i] == '9') out[at + i] = '#';
    }
    at += span - 1;
  }
  return out;
}

// A log entry as the program writes it, its clock text masked as maskClockTexts does.
inline std::string maskedEntry(std::string_view senderAddress, std::string_view subject,
                               std::string_view status = "OK") {
  return "##-##-#### ##:##:##  " + std::string(senderAddress) + " " + std::string(subject) +
         " ** " + std::string(status) + " **";
}

// A log that a run created for `sign` and filled with `entries`, clock texts masked.
inline std::string maskedLog(std::string_view sign, const std::vector<std::string>& entries) {
  std::string log = "SP " + std::string(sign) + " < " + std::string(sign) +
                    "\r\nTARVEN log >##-##-#### ##:##:##\r\n\r\n";
  for (const std::string& entry : entries) log += entry + "\r\n" + std::string(66, '-') + "\r\n";
  return log;
}

inline std::string readFileOr(const std::string& path, std::string fallback = "") {
  return exists(path) ? readFile(path) : fallback;
}

}  // namespace tarven::testing
