// The loop guard: the messages that get no automatic reply.
//
// An automatic responder must never answer itself nor another automatic response, or two
// unattended stations answer each other for ever, and a station whose board hands it its own
// activity log (laid out as a message "SP sign < sign") answers itself again and again. So a
// message is not answered when its sender's call is the station sign (the sender address up
// to its first "@", upper-cased a to z; "mystn" is MYSTN, "MYSTN2" is not), or when its
// subject begins "RE: MSG. TO ", as the subject of every reply this program writes does. The
// first rule is tried first. Nothing turns the guard off.
#pragma once

#include <string_view>

namespace tarven {

struct ScannedMessage;
struct StationConfig;

enum class GuardVerdict { answer, ownStation, automaticReply };

// Whether `message` is answered, and if not, why.
GuardVerdict guardMessage(const ScannedMessage& message, const StationConfig& station);

// Why a message is not answered, as the log names it: "OWN STATION", "AUTOMATIC REPLY"; ""
// for a message that is answered.
std::string_view notAnsweredReason(GuardVerdict verdict);

}  // namespace tarven
