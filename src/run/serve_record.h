// What a `tarven --serve` call left under way, finished by whoever takes the station next: the
// next call, whatever message it brings, or a plain run. The serve journal's record
// (run/serve_journal.h) is read, the intake (run/message_intake.h) or hand-over
// (run/hand_over.h) it describes finished, and the record removed; a journal that is no record
// is set aside. A plain run thus answers no message twice that a killed intake left, and hands
// no reply over twice that a killed hand-over left: it finishes both exactly as a call would.
#pragma once

#include "host/host_file.h"
#include "host/host_services.h"
#include "run/serve_journal.h"

namespace tarven {

class ChannelTable;

// The station's serve files.
inline constexpr std::string_view kServeInputName = "REPLY.IN";
inline constexpr std::string_view kServeReplyName = "REPLY.OUT";

// Finishes the record, as above; what the journal held. Raises the failure that stops it, and
// the record stays.
ServeJournalState finishServeRecord(ChannelTable& channels, const HostServices& host);

}  // namespace tarven
