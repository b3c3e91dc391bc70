// The serve journal "TARVEN.SRV" in the station directory: the one record of what a
// `tarven --serve` call has under way that a kill could leave half done, the intake of its
// message (run/message_intake.h) or the hand-over of its replies (run/hand_over.h), never both
// at once. Whoever takes the station next, a call or a plain run, finishes what a record
// describes before it does anything else (run/serve_record.h).
//
// A record is a few short lines, each ended by an LF, the last one a checksum of the others; it
// is written at the journal's start in one write of less than a page, so that a kill leaves it
// whole or not at all, and its phase is written over in place, by a word of the same length. The
// journal is believed only as the running user's own regular file, reached by no link (the rule
// of the append journal): anything else of that name (a link, a FIFO, a directory, a device,
// another user's file) and any bytes that do not check out as a record are set aside as
// "TARVEN.SRX" for the operator, and the station goes on without a record. An empty journal (a
// kill between making it and writing it) is no record and is removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

class ChannelTable;

inline constexpr std::string_view kServeJournalName = "TARVEN.SRV";
inline constexpr std::string_view kSetAsideServeJournalName = "TARVEN.SRX";

// What reading the journal found.
enum class ServeJournalState { none, record, setAside };

// The record's lines (without the checksum line); none when there is no journal. What is not
// a record is set aside first (setAside, `lines` empty). An error when the journal is there and
// cannot be read or set aside.
HostError readServeRecord(HostFileSystem& system, std::vector<std::string>& lines,
                          ServeJournalState& state);

// What a look finds in the station's journal without changing anything, for the station check:
// none, a record (its lines), or a journal a run would set aside.
ServeJournalState lookAtServeJournal(HostFileSystem& system, std::vector<std::string>& lines);

// The journal as one call writes it: made with its first record, written over in place, and
// removed when what it describes is over.
class ServeJournal {
 public:
  explicit ServeJournal(HostFileSystem& system) : system_(system) {}

  // Makes `lines` the record.
  HostError write(const std::vector<std::string>& lines);
  // Removes the journal; a missing one is no error.
  HostError remove();

 private:
  HostFileSystem& system_;
  HostFile file_;
  std::size_t written_ = 0;  // the length of the record in the file
};

// Removes the journal by its name; a missing one is no error.
HostError removeServeJournal(HostFileSystem& system);

// The phase of a record: a step under way, then done. The two words have the same length, so
// that a record is written over itself in place.
inline constexpr std::string_view kPhaseUnderWay = "appending";
inline constexpr std::string_view kPhaseDone = "appended.";

// Fields of a record.
bool parsePhase(std::string_view text, std::string_view& phase);
std::string identityText(const FileIdentity& identity);
bool parseIdentity(std::string_view text, FileIdentity& identity);
bool parseCount(std::string_view text, std::int64_t& count);
bool parseStamp(std::string_view text, std::uint64_t& stamp);
// Bytes as hexadecimal digits ("-" for none), and back.
std::string hexText(std::string_view bytes);
bool parseHex(std::string_view text, std::string& bytes);

}  // namespace tarven
