// Deciding which messages are not answered.
#include "messages/loop_guard.h"

#include "config/station_config.h"
#include "messages/message_scanner.h"
#include "text/text_value.h"

namespace tarven {

namespace {

// The subject line of every reply this program writes, upper-cased as the scanner reads it.
constexpr std::string_view kReplySubjectStart = "RE: MSG. TO ";

// The sender's call: the sender address before the "@" that a home board adds.
std::string_view senderCall(std::string_view senderAddress) {
  return senderAddress.substr(0, senderAddress.find('@'));
}

bool fromOwnStation(const ScannedMessage& message, const StationConfig& station) {
  return upperCaseEquals(senderCall(message.senderAddress), station.sign);
}

bool isAutomaticReply(const ScannedMessage& message) {
  return std::string_view(message.subject).substr(0, kReplySubjectStart.size()) ==
         kReplySubjectStart;
}

}  // namespace

GuardVerdict guardMessage(const ScannedMessage& message, const StationConfig& station) {
  if (fromOwnStation(message, station)) return GuardVerdict::ownStation;
  if (isAutomaticReply(message)) return GuardVerdict::automaticReply;
  return GuardVerdict::answer;
}

std::string_view notAnsweredReason(GuardVerdict verdict) {
  switch (verdict) {
    case GuardVerdict::ownStation: return "OWN STATION";
    case GuardVerdict::automaticReply: return "AUTOMATIC REPLY";
    case GuardVerdict::answer: break;
  }
  return "";
}

}  // namespace tarven
