// `tarven --serve` calls, in this process, stopped part way by the fault-injecting file system
// and followed by what a board does next: another call with another message, the same message
// again, a plain run. Each case checks that every message was answered once and every reply
// reached the import once, whole. The stops stand for kills at the same step: an operation that
// fails leaves the files as a kill there would, and the call ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "host/console_device.h"
#include "host/host_services.h"
#include "run/hand_over.h"
#include "run/serve_journal.h"
#include "run/serve_put_back.h"
#include "run/serve_record.h"
#include "run/serve_sequence.h"
#include "run/station_check.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/channel_table.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// A station and the board beside it: the board's message files and its import file.
struct Served {
  ScratchDir root;
  std::string station = root.file("station");
  std::string board = root.file("board");
  std::string import = root.file("board/import");
  std::string err;  // what the last call said on standard error

  Served() {
    fs::create_directory(station);
    fs::create_directory(board);
    writeFile(station + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
    writeFile(station + "/REPLY.TXT", crlfText({"Thanks."}));
  }

  std::string message(const std::string& name, const std::string& subject,
                      const std::string& ending = "\r\n") {
    std::string path = board + "/" + name;
    writeFile(path, "SP MYSTN < KA0AAA\r\n" + subject + "\r\nHello\r\n/EX" + ending);
    return path;
  }

  int serve(const std::string& path, const HostServices& host) {
    std::FILE* console = captureFile();
    std::FILE* errors = captureFile();
    int status = 0;
    {
      HostServices inStation = host;
      inStation.station = station;
      ConsoleDevice device(fileno(console));
      status = serveOnce(path, import, inStation, device, errors);
    }
    err = contentOf(errors);
    std::fclose(errors);
    std::fclose(console);
    return status;
  }
  int serve(const std::string& path) { return serve(path, steppingHost()); }

  // How many replies to `subject` the import (or the station's `file`) holds.
  int replies(const std::string& subject, const std::string& file = "") const {
    std::string path = file.empty() ? import : station + "/" + file;
    if (!exists(path)) return 0;
    std::string bytes = readFile(path);
    int count = 0;
    for (std::size_t at = 0; (at = bytes.find("Subject of Msg. " + subject + "\r\n", at)) !=
                             std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  }

  // The kind of record the serve journal holds: "intake", "hand-over", or empty for none.
  std::string pending() const {
    NativeFileSystem files;
    EXPECT_EQ(files.openStation(station), HostError::none);
    ServeRecord record;
    lookAtServeJournal(files, record);
    if (record.state != ServeJournalState::record) return "";
    return record.frame.kind == RecordKind::intake ? "intake" : "hand-over";
  }
};

HostServices on(const std::shared_ptr<FaultFileSystem>& files) {
  HostServices host = steppingHost();
  host.files = files;
  return host;
}

// A call stopped after its message reached REPLY.IN, before its file was deleted; then a call
// for another message, then the board's retry of the first file: the second call takes the
// first message out of REPLY.IN again (its file is still there), and the retry takes it in once.
TEST(ServeFaults, AKilledIntakeIsFinishedByTheNextCallWhateverItBrings) {
  Served served;
  std::string first = served.message("first", "FIRST");
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::remove, 1, HostError::accessDenied);  // the message file's deletion

  EXPECT_EQ(served.serve(first, on(files)), 1) << served.err;
  ASSERT_TRUE(exists(first));
  ASSERT_EQ(served.pending(), "intake");

  std::string second = served.message("second", "SECOND");
  EXPECT_EQ(served.serve(second), 0) << served.err;
  EXPECT_FALSE(exists(second));
  EXPECT_EQ(served.replies("FIRST"), 0);
  EXPECT_EQ(served.pending(), "");

  EXPECT_EQ(served.serve(first), 0) << served.err;  // the board's retry
  EXPECT_FALSE(exists(first));
  EXPECT_EQ(served.replies("FIRST"), 1);
  EXPECT_EQ(served.replies("SECOND"), 1);
}

// What the station check says of the station `served` holds.
std::string checked(const Served& served) {
  std::FILE* out = captureFile();
  std::FILE* err = captureFile();
  {
    NativeFileSystem files;
    EXPECT_EQ(files.openStation(served.station), HostError::none);
    (void)checkStation("", files, out, err);
  }
  std::string said = contentOf(out) + contentOf(err);
  std::fclose(out);
  std::fclose(err);
  return said;
}

// The number of the change, in a call on a fresh station (whose board has an import file
// already with `importThere`), at which a stop falls on the change `what` names ("sync
// REPLY.IN").
int changeNamed(const std::string& what, bool importThere = false) {
  for (int nth = 1; nth < 200; ++nth) {
    Served probe;
    if (importThere) writeFile(probe.import, "EARLIER MAIL\r\n");
    auto files = std::make_shared<FaultFileSystem>();
    files->stopAt(nth, Stop::kill);
    (void)probe.serve(probe.message("first", "FIRST"), on(files));
    if (files->stoppedAt() == what) return nth;
    if (!files->stopped()) break;
  }
  ADD_FAILURE() << "no change " << what;
  return 0;
}

// The check reports each record a killed call leaves, and what the next call or run does with
// it; a plain run then finishes it, and the check finds nothing left.
TEST(ServeFaults, TheCheckReportsEachRecordAKilledCallLeaves) {
  struct Case {
    const char* what;
    std::string stop;  // the change a kill falls on
    const char* said;
  };
  const Case cases[] = {
      {"intake", "remove first", "TARVEN.SRV holds the intake of "},
      {"hand-over", "sync import", "TARVEN.SRV holds a hand-over of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int stop = changeNamed(c.stop, true);
    Served served;
    writeFile(served.import, "EARLIER MAIL\r\n");
    auto files = std::make_shared<FaultFileSystem>();
    files->stopAt(stop, Stop::kill);
    std::string first = served.message("first", "FIRST");
    (void)served.serve(first, on(files));
    ASSERT_EQ(files->stoppedAt(), c.stop);
    std::string said = checked(served);
    EXPECT_NE(said.find("serve journal: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(served.serve(served.message("second", "SECOND")), 0) << served.err;
    EXPECT_EQ(checked(served).find("serve journal"), std::string::npos);
    if (exists(first)) {
      EXPECT_EQ(served.serve(first), 0) << served.err;  // the board's retry
    }
    EXPECT_EQ(served.replies("FIRST"), 1);
    EXPECT_EQ(served.replies("SECOND"), 1);
  }
}

// A call killed while its message was being appended, before REPLY.IN was synced: whoever comes
// next (a call or a plain run) puts REPLY.IN back, and the retry of the first file takes it in.
TEST(ServeFaults, AnIntakeKilledBeforeItsSyncIsPutBackAndTakenInOnRetry) {
  const int sync = changeNamed("sync REPLY.IN");
  for (bool plainRunNext : {false, true}) {
    SCOPED_TRACE(plainRunNext ? "a plain run next" : "another call next");
    Served served;
    writeFile(served.station + "/REPLY.IN", readFile(served.message("old", "OLD")));
    std::string first = served.message("first", "FIRST");
    auto files = std::make_shared<FaultFileSystem>();
    files->stopAt(sync, Stop::kill);
    (void)served.serve(first, on(files));
    ASSERT_EQ(served.pending(), "intake") << files->stoppedAt();
    ASSERT_NE(readFile(served.station + "/REPLY.IN").find("FIRST"), std::string::npos);

    if (plainRunNext) {
      EXPECT_EQ(runInProcess(served.station, "", steppingHost()).status, 0);
      EXPECT_EQ(served.replies("FIRST", "REPLY.OUT"), 0);
      EXPECT_EQ(served.replies("OLD", "REPLY.OUT"), 1);
    } else {
      EXPECT_EQ(served.serve(served.message("second", "SECOND")), 0) << served.err;
    }
    EXPECT_TRUE(exists(first));
    EXPECT_EQ(served.serve(first), 0) << served.err;
    EXPECT_EQ(served.replies("FIRST"), 1);
    EXPECT_EQ(served.replies("OLD"), 1);
    EXPECT_EQ(served.replies("SECOND"), plainRunNext ? 0 : 1);
    EXPECT_EQ(served.pending(), "");
  }
}

// A plain run after a killed intake whose message reached REPLY.IN: the message file is still
// there, so the run takes the message out again and answers the rest; the board's retry then
// has it answered once.
TEST(ServeFaults, APlainRunFinishesAKilledIntake) {
  Served served;
  std::string first = served.message("first", "FIRST");
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::remove, 1, HostError::accessDenied);
  ASSERT_EQ(served.serve(first, on(files)), 1) << served.err;

  EXPECT_EQ(runInProcess(served.station, "", steppingHost()).status, 0);
  EXPECT_TRUE(exists(first));
  EXPECT_EQ(served.replies("FIRST", "REPLY.OUT"), 0);
  EXPECT_EQ(served.pending(), "");

  EXPECT_EQ(served.serve(first), 0) << served.err;
  EXPECT_EQ(served.replies("FIRST"), 1);
}

// A hand-over killed after its write, at the import's sync: the replies are in the import, and
// whoever comes next (a call or a plain run) finds them there and takes them out of REPLY.OUT
// instead of handing them over again.
TEST(ServeFaults, AHandOverStoppedAfterItsWriteIsNotMadeTwice) {
  for (bool plainRunNext : {false, true}) {
    SCOPED_TRACE(plainRunNext ? "a plain run next" : "another call next");
    Served served;
    writeFile(served.import, "EARLIER MAIL\r\n");
    auto files = std::make_shared<FaultFileSystem>();
    files->stopAt(changeNamed("sync import", true), Stop::kill);  // the import's sync
    (void)served.serve(served.message("first", "FIRST"), on(files));
    ASSERT_EQ(served.pending(), "hand-over");
    ASSERT_EQ(served.replies("FIRST"), 1);
    ASSERT_EQ(served.replies("FIRST", "REPLY.OUT"), 1);

    if (plainRunNext) {
      writeFile(served.station + "/REPLY.IN", readFile(served.message("plain", "PLAIN")));
      EXPECT_EQ(runInProcess(served.station, "", steppingHost()).status, 0);
      EXPECT_EQ(served.replies("FIRST", "REPLY.OUT"), 0);
      EXPECT_EQ(served.replies("PLAIN", "REPLY.OUT"), 1);
    }
    EXPECT_EQ(served.serve(served.message("second", "SECOND")), 0) << served.err;
    EXPECT_EQ(served.replies("FIRST"), 1);
    EXPECT_EQ(served.replies("SECOND"), 1);
    EXPECT_EQ(served.replies("PLAIN"), plainRunNext ? 1 : 0);
    EXPECT_TRUE(readFile(served.import).starts_with("EARLIER MAIL\r\nSP KA0AAA"));
    EXPECT_EQ(readFile(served.station + "/REPLY.OUT"), "");
  }
}

// A batch that has not ended (the parameter file missing, so the run stops before it answers
// anything) hands nothing over: REPLY.OUT may hold a reply whose message is not yet done.
TEST(ServeFaults, NoHandOverWhileTheBatchIsPending) {
  Served served;
  // A reply of an earlier plain run in REPLY.OUT, and a batch waiting.
  writeFile(served.station + "/REPLY.IN", readFile(served.message("earlier", "EARLIER")));
  ASSERT_EQ(runInProcess(served.station, "", steppingHost()).status, 0);
  writeFile(served.station + "/REPLY.IN", readFile(served.message("pending", "PENDING")));
  fs::rename(served.station + "/PARMS.QV", served.station + "/PARMS.OFF");

  EXPECT_EQ(served.serve(served.message("first", "FIRST")), 1);
  EXPECT_NE(served.err.find("the batch has not ended"), std::string::npos) << served.err;
  EXPECT_FALSE(exists(served.import));
  EXPECT_EQ(served.replies("EARLIER", "REPLY.OUT"), 1);

  fs::rename(served.station + "/PARMS.OFF", served.station + "/PARMS.QV");
  EXPECT_EQ(served.serve(served.message("second", "SECOND")), 0) << served.err;
  for (const char* subject : {"EARLIER", "PENDING", "FIRST", "SECOND"}) {
    EXPECT_EQ(served.replies(subject), 1) << subject;
  }
}

// Line ends: REPLY.IN left ending in "/EX" without one, and message files without a final one,
// are each answered; none swallows the next.
TEST(ServeFaults, MessagesWithoutAFinalLineEndAreEachAnswered) {
  Served served;
  writeFile(served.station + "/REPLY.IN", "SP MYSTN < KA0AAA\r\nLEFT\r\nHi\r\n/EX");
  EXPECT_EQ(served.serve(served.message("first", "FIRST", "")), 0) << served.err;
  EXPECT_EQ(served.serve(served.message("second", "SECOND", "\n")), 0) << served.err;
  for (const char* subject : {"LEFT", "FIRST", "SECOND"}) {
    EXPECT_EQ(served.replies(subject), 1) << subject;
  }
}

// A hand-over whose write reached the import only in part (a full disk): the import is never
// cut back; the next call appends the rest, and the import holds every reply once, whole.
TEST(ServeFaults, ATornHandOverIsCompletedNeverCutBack) {
  Served served;
  writeFile(served.import, "EARLIER MAIL");  // no line end: one goes first
  const std::string replies = crlfText({"SP KA0AAA < MYSTN", "RE: one", "/EX"});
  writeFile(served.station + "/REPLY.OUT", replies);
  auto files = std::make_shared<FaultFileSystem>();
  files->cutWrite(2, 10);  // the record's write, then the import's: 10 bytes of it
  HostServices host = on(files);
  {
    ASSERT_EQ(files->openStation(served.station), HostError::none);
    ChannelTable channels(*files);
    ServeJournal journal(*files);
    std::string why;
    EXPECT_FALSE(handOver(channels, journal, served.import, kServeReplyName, host, why));
    EXPECT_NE(why.find("only in part"), std::string::npos) << why;
  }
  EXPECT_EQ(readFile(served.import), "EARLIER MAIL" + ("\r\n" + replies).substr(0, 10));
  {
    HostServices plain = steppingHost();
    ASSERT_EQ(plain.files->openStation(served.station), HostError::none);
    ChannelTable channels(*plain.files);
    finishServeRecord(channels, plain);
  }
  EXPECT_EQ(readFile(served.import), "EARLIER MAIL\r\n" + replies);
  EXPECT_EQ(readFile(served.station + "/REPLY.OUT"), "");
  EXPECT_EQ(served.pending(), "");
}

// A hand-over whose import has come to lead into the station directory since the call began
// (a directory made or linked meanwhile) writes nothing: no station file is made or grown, and
// the replies stay in the reply file.
TEST(ServeFaults, AHandOverIntoTheStationDirectoryWritesNothing) {
  for (const char* leaf : {"/REPLY.PRG", "/../station/TARVEN.SRV"}) {
    SCOPED_TRACE(leaf);
    Served served;
    const std::string replies = crlfText({"SP KA0AAA < MYSTN", "RE: one", "/EX"});
    writeFile(served.station + "/REPLY.OUT", replies);
    const std::string import = served.station + leaf;
    HostServices host = steppingHost();
    {
      ASSERT_EQ(host.files->openStation(served.station), HostError::none);
      ChannelTable channels(*host.files);
      ServeJournal journal(*host.files);
      std::string why;
      EXPECT_FALSE(handOver(channels, journal, import, kServeReplyName, host, why));
      EXPECT_NE(why.find("station directory"), std::string::npos) << why;
    }
    EXPECT_FALSE(fs::exists(import));
    EXPECT_EQ(readFile(served.station + "/REPLY.OUT"), replies);
  }
}

// What is in TARVEN.SRV's place that is no record file of the running user's own (a directory)
// is set aside; bytes that do not check out as a record are no record. The call goes on either
// way. (Links, FIFOs and devices, which not every host makes, are the POSIX end-to-end test's.)
TEST(ServeFaults, AServeJournalThatIsNoRecordDoesNotStopTheCall) {
  for (bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "a directory" : "bytes that are no record");
    Served served;
    const std::string journal = served.station + "/TARVEN.SRV";
    if (directory) {
      fs::create_directory(journal);
    } else {
      writeFile(journal, "TVRC\1\3 and then nothing that checks out");
    }
    EXPECT_EQ(served.serve(served.message("first", "FIRST")), 0) << served.err;
    EXPECT_EQ(served.err.find("set aside as TARVEN.SRX") != std::string::npos, directory)
        << served.err;
    EXPECT_EQ(exists(served.station + "/TARVEN.SRX"), directory);
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    EXPECT_EQ(served.replies("FIRST"), 1);
    EXPECT_EQ(served.serve(served.message("second", "SECOND")), 0) << served.err;
    EXPECT_EQ(served.err, "");
  }
}

// Held messages handed back while calls come: `--put-back` appends them to REPLY.IN under the
// station lock as an intake; stopped before it deleted REPLY.HLD, the next call takes them out
// again and they are handed back once more; each held message is answered once.
TEST(ServeFaults, HeldMessagesHandedBackAreAnsweredOnce) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped before REPLY.HLD was deleted" : "whole");
    Served served;
    writeFile(served.station + "/REPLY.HLD", readFile(served.message("held1", "HELD ONE")) +
                                                 readFile(served.message("held2", "HELD TWO")));
    auto files = std::make_shared<FaultFileSystem>();
    if (stopped) files->failAt(FileOperation::remove, 1, HostError::accessDenied);
    HostServices host = on(files);
    host.station = served.station;
    std::FILE* out = captureFile();
    int status = 0;
    {
      ConsoleDevice device(fileno(out));
      status = putBackHeld(host, device, out, out);
    }
    std::string said = contentOf(out);
    std::fclose(out);
    EXPECT_EQ(status, stopped ? 1 : 0) << said;
    EXPECT_EQ(exists(served.station + "/REPLY.HLD"), stopped);

    EXPECT_EQ(served.serve(served.message("new", "NEW")), 0) << served.err;
    if (stopped) {  // the next call took the held messages out again: hand them back again
      EXPECT_EQ(served.replies("HELD ONE"), 0);
      ASSERT_TRUE(exists(served.station + "/REPLY.HLD"));
      std::FILE* again = captureFile();
      {
        ConsoleDevice device(fileno(again));
        HostServices plain = steppingHost();
        plain.station = served.station;
        EXPECT_EQ(putBackHeld(plain, device, again, again), 0);
      }
      std::fclose(again);
      EXPECT_EQ(served.serve(served.message("newer", "NEWER")), 0) << served.err;
    }
    EXPECT_FALSE(exists(served.station + "/REPLY.HLD"));
    for (const char* subject : {"HELD ONE", "HELD TWO", "NEW"}) {
      EXPECT_EQ(served.replies(subject), 1) << subject;
    }
  }
}

}  // namespace
}  // namespace tarven::testing
