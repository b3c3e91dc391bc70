// The power-cut model: what was synced, what was not, and one state a cut may leave.
#include "fault_file_system_power.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace tarven::testing {

namespace {

namespace fs = std::filesystem;

// Partial writes under cutAtSector end on a multiple of this, measured from the start of the file
// and not from the write's offset.
constexpr std::int64_t kSector = 512;

// What happens to the unsynced writes of one file.
enum class Fate { lost, whole, cutAnywhere, cutAtSector, zeroFilled, count };

// A file that cannot be opened reads as empty, the same as a file of no bytes.
std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening with trunc rewrites an existing file in place, so a removed file that cut has just
// renamed back keeps its identity while its contents are replaced.
void putContents(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("power cut: cannot write " + path);
}

// The bound itself is excluded, unlike in pickUpTo, where `most` can be drawn.
int pickBelow(std::mt19937& random, int bound) {
  return std::uniform_int_distribution<int>(0, bound - 1)(random);
}

std::size_t pickUpTo(std::mt19937& random, std::size_t most) {
  return std::uniform_int_distribution<std::size_t>(0, most)(random);
}

// Gives -1 for an absent name; file numbers are indexes into files_, so they never clash with it.
int find(const std::map<std::string, int>& names, const std::string& leaf) {
  auto at = names.find(leaf);
  return at == names.end() ? -1 : at->second;
}

}  // namespace

// The result is the key into directories_, compared as text: "/x/y" gives "/x", so a directory
// sync reported as "/x/" would match nothing.
std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string leafOf(const std::string& path) { return fs::path(path).filename().string(); }

// The bytes on disk at this moment become the synced baseline, and the name goes into both maps so
// that cut does not see it as changed.
int PowerCutModel::adopt(const std::string& path) {
  int file = static_cast<int>(files_.size());
  files_.push_back({contentsOf(path), {}});
  Directory& directory = directories_[parentOf(path)];
  directory.synced[leafOf(path)] = file;
  directory.now[leafOf(path)] = file;
  return file;
}

int PowerCutModel::opened(const std::string& path, bool made) {
  if (off_) return -1;
  Directory& directory = directories_[parentOf(path)];
  std::string leaf = leafOf(path);
  // A made file gets a new number even if the name was known, and only in `now`: until the
  // directory is synced, a cut may undo the name or bring back the file it stood for.
  if (made) {
    int file = static_cast<int>(files_.size());
    files_.push_back({});
    directory.now[leaf] = file;
    return file;
  }
  int known = find(directory.now, leaf);
  return known >= 0 ? known : adopt(path);
}

void PowerCutModel::wrote(int file, std::int64_t offset, const std::string& bytes) {
  // An empty write leaves no change, so it cannot make a file count as unsynced in the tally.
  if (!bytes.empty()) fileOf(file).changes.push_back({false, offset, bytes});
}

void PowerCutModel::truncated(int file, std::int64_t size) {
  fileOf(file).changes.push_back({true, size, {}});
}

namespace {

// Replays one change. With `zeroed`, a write only extends the size: 10 bytes at offset 5 of an
// 8-byte file give 15 bytes, the last 7 zero and the first 8 as they were.
void apply(std::string& contents, const auto& change, std::size_t take, bool zeroed) {
  auto offset = static_cast<std::size_t>(change.offset);
  if (change.truncation) {
    contents.resize(offset, '\0');
    return;
  }
  std::size_t end = offset + take;
  if (contents.size() < end) contents.resize(end, '\0');
  if (!zeroed) contents.replace(offset, take, change.bytes, 0, take);
}

}  // namespace

void PowerCutModel::synced(int file) {
  if (file < 0) return;
  File& f = fileOf(file);
  // Changes are replayed in order because later ones may overwrite or cut off earlier ones. Only
  // the contents become durable here; the file's name still waits for syncedDirectory.
  for (const Change& change : f.changes) apply(f.synced, change, change.bytes.size(), false);
  f.changes.clear();
}

void PowerCutModel::syncedDirectory(const std::string& directory) {
  if (off_) return;
  auto at = directories_.find(directory);
  if (at == directories_.end()) return;
  at->second.synced = at->second.now;
  // A removed file whose removal is now on stable storage cannot come back.
  for (auto second = kept_.begin(); second != kept_.end();) {
    bool named = false;
    // All directories are searched, since a file renamed elsewhere may still have a synced name
    // there that a cut could bring back.
    for (const auto& [path, other] : directories_) {
      for (const auto& [leaf, file] : other.synced) named = named || file == second->first;
    }
    if (named) {
      ++second;
      continue;
    }
    std::error_code ignored;
    fs::remove(second->second, ignored);
    second = kept_.erase(second);
  }
}

void PowerCutModel::removing(const std::string& path) {
  if (off_) return;
  Directory& directory = directories_[parentOf(path)];
  std::string leaf = leafOf(path);
  int file = find(directory.now, leaf);
  // Adopting puts the name in `synced` too, so the removal that follows is a change a cut can
  // lose.
  if (file < 0) file = adopt(path);
  if (keptIn_.empty() || kept_.count(file)) return;
  // The running count keeps second names apart when files of the same leaf are removed one after
  // another.
  std::string second = keptIn_ + "/" + std::to_string(++keptCount_) + "-" + leaf;
  std::error_code failed;
  fs::create_hard_link(path, second, failed);
  // Without a link nothing is recorded, and a cut that loses the removal writes a new file with
  // the modelled contents instead.
  if (!failed) kept_[file] = second;
}

void PowerCutModel::removed(const std::string& path) {
  if (off_) return;
  directories_[parentOf(path)].now.erase(leafOf(path));
}

void PowerCutModel::renamed(const std::string& from, const std::string& to) {
  if (off_) return;
  Directory& source = directories_[parentOf(from)];
  int file = find(source.now, leafOf(from));
  if (file < 0) file = adopt(from);
  // The old name going and the new one appearing are separate changes, so a cut may leave both
  // names, either one or neither.
  source.now.erase(leafOf(from));
  directories_[parentOf(to)].now[leafOf(to)] = file;
}

void PowerCutModel::settle(const std::string& path) {
  if (off_) return;
  Directory& directory = directories_[parentOf(path)];
  std::string leaf = leafOf(path);
  directory.synced.erase(leaf);
  directory.now.erase(leaf);
  std::error_code none;
  if (fs::is_regular_file(path, none)) adopt(path);
}

std::string PowerCutModel::survivor(int file, PowerCutPick pick, std::mt19937& random,
                                    PowerCutTally& tally) {
  const File& f = fileOf(file);
  if (f.changes.empty()) return f.synced;
  Fate fate = pick == PowerCutPick::loseAll    ? Fate::lost
              : pick == PowerCutPick::zeroData ? Fate::zeroFilled
                                               : Fate(pickBelow(random, int(Fate::count)));
  std::string contents = f.synced;
  std::size_t whole = f.changes.size();
  std::size_t upTo = fate == Fate::lost ? 0 : whole;
  // At most whole - 1 changes are replayed in full, so there is always one the cut fell in: with 3
  // changes, upTo is 0, 1 or 2. The early return above keeps whole from being 0.
  if (fate == Fate::cutAnywhere || fate == Fate::cutAtSector) upTo = pickUpTo(random, whole - 1);
  for (std::size_t i = 0; i < upTo; ++i) {
    apply(contents, f.changes[i], f.changes[i].bytes.size(), fate == Fate::zeroFilled);
  }
  if (upTo < whole) {
    // The change the cut fell in: a write taken in part (a truncation is all or nothing).
    const Change& change = f.changes[upTo];
    std::size_t take = 0;
    if (fate == Fate::cutAnywhere) take = pickUpTo(random, change.bytes.size());
    if (fate == Fate::cutAtSector && !change.truncation) {
      std::int64_t end = change.offset + static_cast<std::int64_t>(change.bytes.size());
      // Rounds the offset up to a boundary. A write of 1000 bytes at 500 ends at 1500, so first is
      // 512, sectors is 1, and take becomes 12 or 524. A write of 50 bytes at 100 reaches no
      // boundary and leaves nothing.
      std::int64_t first = (change.offset + kSector - 1) / kSector * kSector;
      if (first <= end) {
        std::int64_t sectors = (end - first) / kSector;
        std::int64_t at = first + kSector * static_cast<std::int64_t>(pickUpTo(
                                                random, static_cast<std::size_t>(sectors)));
        take = static_cast<std::size_t>(at - change.offset);
      }
    }
    if (take > 0 && !change.truncation) apply(contents, change, take, false);
  }
  if (fate == Fate::lost)
    ++tally.filesLost;
  else if (fate == Fate::whole)
    ++tally.filesWhole;
  else
    ++tally.filesCut;
  return contents;
}

PowerCutTally PowerCutModel::cut(PowerCutPick pick, std::mt19937& random) {
  PowerCutTally tally;
  // Each file's outcome is drawn once and shared by its names, so two names left by a rename show
  // the same contents and the file is tallied once.
  std::map<int, std::string> survivors;
  for (const auto& [path, directory] : directories_) {
    std::set<std::string> leaves;
    for (const auto& [leaf, file] : directory.synced) leaves.insert(leaf);
    for (const auto& [leaf, file] : directory.now) leaves.insert(leaf);
    for (const std::string& leaf : leaves) {
      int was = find(directory.synced, leaf);
      int is = find(directory.now, leaf);
      int stays = is;
      // Covers a name made (was is -1), removed (is is -1) or now standing for another file.
      if (was != is) {
        bool kept = pick == PowerCutPick::zeroData ||
                    (pick == PowerCutPick::anyOfThem && pickBelow(random, 2) == 1);
        stays = kept ? is : was;
        ++(kept ? tally.namesKept : tally.namesLost);
      }
      std::string full = path + "/" + leaf;
      std::error_code ignored;
      // Either a kept removal or a lost creation: the name must not exist after the cut.
      if (stays < 0) {
        fs::remove(full, ignored);
        continue;
      }
      auto known = survivors.find(stays);
      if (known == survivors.end()) {
        known = survivors.emplace(stays, survivor(stays, pick, random, tally)).first;
      }
      auto second = kept_.find(stays);
      // Must come before putContents, which would otherwise create a new file under the name.
      if (stays != is && second != kept_.end()) {
        fs::rename(second->second, full, ignored);  // the removed file itself comes back
        if (!ignored) kept_.erase(second);
      }
      putContents(full, known->second);
    }
  }
  // What remains was not brought back, so the second names go too.
  for (const auto& [file, second] : kept_) {
    std::error_code ignored;
    fs::remove(second, ignored);
  }
  kept_.clear();
  // File numbers handed out before the cut are void from here; files opened later are adopted from
  // disk and numbered from 0 again.
  files_.clear();
  directories_.clear();
  return tally;
}

}  // namespace tarven::testing
