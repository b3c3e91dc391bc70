// What a host keeps of a file system when the power is cut: the model behind the fault file
// system's power cuts. It follows each file (by its own number, whatever names it has) and each
// directory the program touches: a file's contents as of its last sync and the writes and
// truncations since, in order; a directory's names as of its last sync and as they are now.
// A power cut keeps what was synced and, of what was not, any state the kernel may have left:
// each file's unsynced writes cut anywhere (at any byte, or at a 512-byte boundary), or its new
// size reached with zero bytes where the data did not, and each name made or removed since its
// directory's last sync kept or lost, each on its own.
//
// The model only records; the files themselves are the host's, read and written as they are.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarven::testing {

// Which of the states a power cut may leave is made.
enum class PowerCutPick {
  loseAll,    // nothing unsynced survives: names and data as of their last syncs
  zeroData,   // every name as it is now; unsynced data reached only as sizes, zero-filled
  anyOfThem,  // each name and each file's unsynced writes chosen at random, on its own
};

// What a power cut did, for the sweep's report.
struct PowerCutTally {
  int namesKept = 0;   // names made or removed since the last sync whose change was kept
  int namesLost = 0;   // ... whose change was lost
  int filesCut = 0;    // files whose unsynced writes were cut short or zero-filled
  int filesWhole = 0;  // files whose unsynced writes all survived
  int filesLost = 0;   // files whose unsynced writes were all lost
};

class PowerCutModel {
 public:
  // Records nothing from now on, so that a test of large files, which cuts no power, does not
  // keep their contents in memory: opened files get no number (-1) and names are not followed.
  void turnOff() { off_ = true; }

  // A file the program opened at the absolute path `path`: one it made now (`made`), one the
  // model knows under that name, or one it meets for the first time, taken to be synced as it
  // is. Gives the file's number in the model.
  int opened(const std::string& path, bool made);

  void wrote(int file, std::int64_t offset, const std::string& bytes);
  void truncated(int file, std::int64_t size);

  // The file's contents reached stable storage.
  void synced(int file);
  // The names of the directory `directory` reached stable storage.
  void syncedDirectory(const std::string& directory);

  // The file at `path` is about to be removed; with a directory to keep removed files in, it
  // gets a second name there first, so that a power cut that loses the removal brings back the
  // file itself (its identity too), not a copy. Then it was removed.
  void removing(const std::string& path);
  void removed(const std::string& path);
  void renamed(const std::string& from, const std::string& to);
  void keepRemovedIn(const std::string& directory) { keptIn_ = directory; }

  // The file at `path` is as it stands on disk, synced, under that name: what someone other
  // than the program did (and made durable). A path with no file forgets the name.
  void settle(const std::string& path);

  // Puts every directory the model knows in one state a power cut may leave, chosen by `pick`
  // (with `random` for anyOfThem). Afterwards everything on disk counts as synced.
  PowerCutTally cut(PowerCutPick pick, std::mt19937& random);

 private:
  struct Change {
    bool truncation = false;
    std::int64_t offset = 0;  // a write's offset, or a truncation's size
    std::string bytes;        // a write's bytes
  };
  struct File {
    std::string synced;           // the contents as of the last sync
    std::vector<Change> changes;  // since then, in order
  };
  struct Directory {
    std::map<std::string, int> synced;  // leaf -> file, as of the directory's last sync
    std::map<std::string, int> now;
  };

  int adopt(const std::string& path);
  File& fileOf(int file) { return files_[static_cast<std::size_t>(file)]; }
  std::string survivor(int file, PowerCutPick pick, std::mt19937& random, PowerCutTally& tally);

  bool off_ = false;
  std::vector<File> files_;
  std::map<std::string, Directory> directories_;
  std::string keptIn_;
  std::map<int, std::string> kept_;  // file -> its second name in keptIn_
  int keptCount_ = 0;
};

// The directory and the leaf of an absolute path.
std::string parentOf(const std::string& path);
std::string leafOf(const std::string& path);

}  // namespace tarven::testing
