// The journal file: one record at its start, written with a single pwrite.
#include "host/append_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarven {

namespace {

constexpr const char* kJournalName = "TARVEN.JNL";
constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr off_t kPageSize = 4096;
constexpr off_t kLargestRecord = 64L * 1024 * 1024;

struct RecordHead {
  char magic[8];
  std::uint64_t originalSize;
  std::uint64_t appendStart;
  std::uint64_t writeOffset;
  std::uint32_t pathLength;
  std::uint32_t displacedLength;
  std::uint64_t dataLength;
  std::uint64_t checksum;
};

int journalFd = -1;

std::uint64_t checksumOf(std::string_view bytes, std::uint64_t hash = 1469598103934665603ULL) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string_view headBytes(const RecordHead& head) {
  return {reinterpret_cast<const char*>(&head), offsetof(RecordHead, checksum)};
}

bool readAll(int fd, std::string& bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        pread(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The record in the journal, or false when there is none or it does not check out.
bool readRecord(int fd, RecordHead& head, std::string& path, std::string& displaced,
                std::string& data) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof head) ||
      info.st_size > kLargestRecord) {
    return false;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!readAll(fd, bytes, 0)) return false;
  std::memcpy(&head, bytes.data(), sizeof head);
  std::uint64_t total =
      sizeof head + std::uint64_t{head.pathLength} + head.displacedLength + head.dataLength;
  if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 || total != bytes.size()) return false;
  std::string_view body = std::string_view(bytes).substr(sizeof head);
  if (checksumOf(body, checksumOf(headBytes(head))) != head.checksum) return false;
  path = body.substr(0, head.pathLength);
  displaced = body.substr(head.pathLength, head.displacedLength);
  data = body.substr(head.pathLength + head.displacedLength);
  return true;
}

// How many leading bytes of `data` the file holds at `offset`.
std::size_t matchedPrefix(int fd, off_t offset, off_t fileSize, const std::string& data) {
  std::size_t available = fileSize > offset ? static_cast<std::size_t>(fileSize - offset) : 0;
  std::string present(std::min(available, data.size()), '\0');
  if (!readAll(fd, present, offset)) return 0;
  auto mismatch = std::mismatch(present.begin(), present.end(), data.begin());
  return static_cast<std::size_t>(mismatch.first - present.begin());
}

void undoTornWrite(const RecordHead& head, const std::string& path, const std::string& displaced,
                   const std::string& data) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    auto original = static_cast<off_t>(head.originalSize);
    auto offset = static_cast<off_t>(head.writeOffset);
    std::size_t written = matchedPrefix(fd, offset, info.st_size, data);
    off_t tornSize = std::max(original, offset + static_cast<off_t>(written));
    if (written > 0 && written < data.size() && info.st_size == tornSize &&
        ftruncate(fd, original) == 0 && !displaced.empty()) {
      [[maybe_unused]] ssize_t n =
          pwrite(fd, displaced.data(), displaced.size(), static_cast<off_t>(head.appendStart));
    }
  }
  close(fd);
}

}  // namespace

bool writeCanTear(off_t offset, std::size_t size) {
  return offset % kPageSize + static_cast<off_t>(size) > kPageSize;
}

void announceAppend(const AppendIntent& intent) {
  if (journalFd < 0) journalFd = open(kJournalName, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (journalFd < 0) return;  // without a journal the append goes ahead unrecorded
  RecordHead head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.originalSize = static_cast<std::uint64_t>(intent.originalSize);
  head.appendStart = static_cast<std::uint64_t>(intent.appendStart);
  head.writeOffset = static_cast<std::uint64_t>(intent.writeOffset);
  head.pathLength = static_cast<std::uint32_t>(intent.hostPath.size());
  head.displacedLength = static_cast<std::uint32_t>(intent.displaced.size());
  head.dataLength = intent.data.size();
  std::string body;
  body.reserve(intent.hostPath.size() + intent.displaced.size() + intent.data.size());
  body.append(intent.hostPath).append(intent.displaced).append(intent.data);
  head.checksum = checksumOf(body, checksumOf(headBytes(head)));
  std::string record(reinterpret_cast<const char*>(&head), sizeof head);
  record += body;
  // The journal is empty here: every record is cleared once its write has settled.
  [[maybe_unused]] ssize_t n = pwrite(journalFd, record.data(), record.size(), 0);
}

void appendSettled() {
  if (journalFd >= 0) [[maybe_unused]]
    int cleared = ftruncate(journalFd, 0);
}

void repairTornAppend() {
  int fd = open(kJournalName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  RecordHead head{};
  std::string path, displaced, data;
  bool found = readRecord(fd, head, path, displaced, data);
  close(fd);
  if (found) undoTornWrite(head, path, displaced, data);
  unlink(kJournalName);
}

void closeJournal() {
  if (journalFd < 0) return;
  struct stat info {};
  if (fstat(journalFd, &info) == 0 && info.st_size == 0) unlink(kJournalName);
  close(journalFd);
  journalFd = -1;
}

}  // namespace tarven
