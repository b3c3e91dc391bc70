// The native file system on Windows: DOS names as UTF-16 paths, Win32 handles, and Win32 error
// codes as host errors.
//
// DOS names are native here: the drive letter names a real drive, and the file system itself
// matches names without regard to case, so a name is opened as it is spelled. The name's bytes
// are code page 437 text; host paths are kept as UTF-8, which holds any name the disk has, and
// turned into UTF-16 for each call. Wildcards are matched by the program's own 8.3 rules over a
// directory listing, not by the system's (which also matches the short 8.3 aliases of long
// names and treats "*.*" and "?" differently).
#include "host/host_file.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <limits>

#include "host/cp437.h"
#include "host/stop_requests.h"
#include "host/win32_error.h"
#include "host/win32_path.h"

namespace tarven {

namespace {

// Positional writes up to this size go to the file in one call, so that a kill cannot part
// them; longer ones cross a page boundary and are announced in the append journal.
constexpr std::size_t kOneCallWrite = 64 * 1024;

// A user's disk quota is used up (winerror.h of the Windows SDK; not in every mingw-w64).
constexpr std::uint32_t kDiskQuotaExceeded = 1295;

HostError lastError() { return hostErrorForWin32(GetLastError()); }

HANDLE handleOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Opens a path with every kind of sharing, as POSIX files are shared: another handle may
// read, write or delete the file meanwhile.
HANDLE openHandle(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

DWORD accessRights(FileAccess access) {
  switch (access) {
    case FileAccess::read: return GENERIC_READ;
    case FileAccess::write: return GENERIC_WRITE;
    case FileAccess::readWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffU);
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return where;
}

HostError writeOnce(HANDLE file, std::int64_t offset, std::string_view bytes,
                    std::size_t& written) {
  while (!bytes.empty()) {
    OVERLAPPED where = at(offset + static_cast<std::int64_t>(written));
    auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data(), size, &done, &where)) return lastError();
    if (done == 0) return HostError::diskFull;
    written += done;
    bytes.remove_prefix(done);
  }
  return HostError::none;
}

bool isOrdinaryFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// No birth time: NTFS's file index holds the record's sequence number, which changes when the
// record is used for a new file, and a creation time is not kept steady by every host under
// the Win32 interface (one that takes it from the inode's change time changes it with every
// write).
FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, 0, 0};
}

bool identityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity = identityFrom(info);
  return true;
}

// A SID the process token names: its user, or the owner it gives the files it makes (the
// Administrators group for an elevated administrator). Kept in storage of its own, so that
// asking takes no memory.
bool tokenSidIs(HANDLE token, TOKEN_INFORMATION_CLASS which, PSID owner) {
  alignas(8) std::array<unsigned char, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> buffer{};
  DWORD length = 0;
  if (!GetTokenInformation(token, which, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &length)) {
    return false;
  }
  PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  return EqualSid(sid, owner) != 0;
}

// Whether the running user owns the open file. A file system that keeps no owners (FAT) has no
// other user's files either.
bool ownedByProcess(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  bool owned = owner == nullptr;
  HANDLE token = nullptr;
  if (!owned && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    owned = tokenSidIs(token, TokenUser, owner) || tokenSidIs(token, TokenOwner, owner);
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return owned;
}

// What an opened handle turned out to be.
struct Opened {
  bool regular = false;  // a file on a disk: no directory, device, pipe or console
  bool reparsePoint = false;
  DWORD links = 1;
  FileIdentity identity;
  std::int64_t size = 0;
};

Opened describe(HANDLE file) {
  Opened opened;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info)) {
    return opened;
  }
  opened.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  opened.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  opened.links = info.nNumberOfLinks;
  opened.identity = identityFrom(info);
  opened.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                          info.nFileSizeLow);
  return opened;
}

// Which reparse points (symbolic links, junctions) an open goes through.
enum class LinkRule { follow, followOwned, never };

// Opens a file as every file of a run is opened: used only when it is a regular file on a disk,
// and reached through a reparse point only as `rule` allows; with `ownedOnly`, only a file the
// running user owns that has no other name (no further hard link). INVALID_HANDLE_VALUE with `error` set when it cannot be used; else the
// handle, with what was looked at of the file in `*seen` when that is asked for.
HANDLE openFile(const wchar_t* path, DWORD access, DWORD disposition, LinkRule rule, bool ownedOnly,
                HostError& error, Opened* seen = nullptr) {
  error = HostError::none;
  DWORD flags = rule == LinkRule::follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  DWORD rights = access | (rule == LinkRule::follow && !ownedOnly ? 0 : READ_CONTROL);
  HANDLE file = openHandle(path, rights, disposition, flags);
  if (file == INVALID_HANDLE_VALUE) {
    error = lastError();
    return file;
  }
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS || disposition == OPEN_EXISTING;
  Opened opened = describe(file);
  if (opened.reparsePoint && rule == LinkRule::followOwned && ownedByProcess(file)) {
    CloseHandle(file);
    file = openHandle(path, access, disposition);
    if (file == INVALID_HANDLE_VALUE) {
      error = lastError();
      return file;
    }
    opened = describe(file);
    opened.reparsePoint = false;
  }
  if (!opened.regular || opened.reparsePoint ||
      (ownedOnly && (opened.links != 1 || !ownedByProcess(file)))) {
    CloseHandle(file);
    error = HostError::accessDenied;
    return INVALID_HANDLE_VALUE;
  }
  if (seen != nullptr) *seen = opened;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}


}  // namespace

std::string utf8Path(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty()) return utf8;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}

// The directory of a checked DOS name in Windows spelling: "C:", "C:\BBS", "DATA\MSG" or "".
std::wstring directoryPath(const HostName& name) {
  std::wstring path;
  if (name.drive != 0) {
    path += static_cast<wchar_t>(name.drive);
    path += L':';
  }
  path += utf16FromCp437(name.directory);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::wstring childPath(const std::wstring& directory, std::wstring_view leaf) {
  if (directory.empty()) return std::wstring(leaf);
  wchar_t last = directory.back();
  return directory + (last == L'\\' || last == L':' ? L"" : L"\\") + std::wstring(leaf);
}

HostError hostErrorForWin32(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return HostError::missingFile;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return HostError::missingDirectory;
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
    case ERROR_CANT_ACCESS_FILE: return HostError::accessDenied;
    case ERROR_WRITE_PROTECT: return HostError::writeProtected;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DRIVE_LOCKED: return HostError::inUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE: return HostError::diskFull;
    case ERROR_TOO_MANY_OPEN_FILES: return HostError::tooManyFiles;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SEEK: return HostError::mediaError;
    case ERROR_NOT_READY: return HostError::notReady;
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
    case ERROR_UNRECOGNIZED_MEDIA: return HostError::deviceUnavailable;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return HostError::badName;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return HostError::outOfMemory;
    default: return HostError::deviceError;
  }
}

NativeFileSystem::NativeFileSystem()
    : joined_(std::make_unique_for_overwrite<char[]>(kOneCallWrite)),
      tree_(std::make_unique<StationTree>()) {}

NativeFileSystem::~NativeFileSystem() = default;

DWORD StationTree::hold(const std::string& station) {
  std::wstring full;
  if (station != "." && !station.empty()) {
    WidePath wide(station);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) return GetLastError();
    full.resize(length);
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(length);
    if (!full.empty() && full.back() != L'\\') full.push_back(L'\\');
  }
  HANDLE held = CreateFileW(full.empty() ? L"." : full.c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return GetLastError();
  release();
  prefix_ = std::move(full);
  handle_ = held;
  return 0;
}

void StationTree::release() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  prefix_.clear();
}

HostError NativeFileSystem::openStation(const std::string& directory) {
  DWORD error = tree_->hold(directory);
  return error == 0 ? HostError::none : hostErrorForWin32(error);
}

// Windows matches names without regard to case itself: no listing is needed.
HostError NativeFileSystem::open(const HostName& name, FileAccess access, DirectoryNames&,
                                 std::string& path, OpenedFile& opened) {
  opened = {};
  std::wstring wide = childPath(directoryPath(name), utf16FromCp437(name.leaf));
  path = utf8Path(wide);
  bool create = access != FileAccess::read;
  HostError error = HostError::none;
  Opened seen;
  HANDLE file = openFile(tree_->wide(path).c_str(), accessRights(access),
                         create ? OPEN_ALWAYS : OPEN_EXISTING, LinkRule::followOwned, false, error,
                         &seen);
  if (file == INVALID_HANDLE_VALUE) return error;
  opened.identity = seen.identity;
  opened.size = seen.size;
  opened.created = create && GetLastError() != ERROR_ALREADY_EXISTS;
  opened.handle = reinterpret_cast<FileHandle>(file);
  return HostError::none;
}

HostError NativeFileSystem::openPath(const char* path, FileAccess access, bool create,
                                     PathRule rule, FileHandle& handle) {
  bool own = rule == PathRule::ownFileOnly;
  LinkRule links = own ? LinkRule::never : LinkRule::followOwned;
  HostError error = HostError::none;
  HANDLE file = openFile(tree_->wide(path).c_str(), accessRights(access),
                         create ? OPEN_ALWAYS : OPEN_EXISTING, links, own, error);
  if (file == INVALID_HANDLE_VALUE) return error;
  handle = reinterpret_cast<FileHandle>(file);
  return HostError::none;
}

// The look the open takes is not kept here: identity and size are asked for when needed.
HostError NativeFileSystem::openPathLooked(const char* path, FileAccess access, bool create,
                                           PathRule rule, OpenedFile& opened, bool& looked) {
  return HostFileSystem::openPathLooked(path, access, create, rule, opened, looked);
}

// Every read and write names its offset, so the handle's own file position plays no part.
HostError NativeFileSystem::read(FileHandle handle, std::int64_t offset, char* into,
                                 std::size_t size, std::size_t& got) {
  OVERLAPPED where = at(offset);
  auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  DWORD done = 0;
  BOOL ok = ReadFile(handleOf(handle), into, wanted, &done, &where);
  got = ok ? done : 0;
  if (!ok && GetLastError() == ERROR_HANDLE_EOF) return HostError::none;
  return ok ? HostError::none : lastError();
}

namespace {

// The first allocated range of a file marked sparse at or after `offset`; false when the file is
// not sparse or the host does not tell (then the file holds data throughout). A range of length
// 0 at the file's end when there is none.
bool firstRangeFrom(HANDLE file, std::int64_t offset, FILE_ALLOCATED_RANGE_BUFFER& range) {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER end{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0 || !GetFileSizeEx(file, &end) ||
      offset >= end.QuadPart) {
    return false;
  }
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = offset;
  query.Length.QuadPart = end.QuadPart - offset;
  DWORD got = 0;
  if (!DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &range,
                       sizeof range, &got, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return false;
  }
  if (got < sizeof range) {
    range.FileOffset.QuadPart = end.QuadPart;
    range.Length.QuadPart = 0;
  }
  return true;
}

}  // namespace

HostError NativeFileSystem::dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) {
  FILE_ALLOCATED_RANGE_BUFFER range{};
  bool known = firstRangeFrom(handleOf(handle), offset, range);
  dataAt = known ? std::max(offset, range.FileOffset.QuadPart) : offset;
  return HostError::none;
}

HostError NativeFileSystem::holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) {
  FILE_ALLOCATED_RANGE_BUFFER range{};
  if (!firstRangeFrom(handleOf(handle), offset, range)) {
    holeAt = kNoHole;
  } else if (range.FileOffset.QuadPart > offset) {
    holeAt = offset;
  } else {
    holeAt = range.FileOffset.QuadPart + range.Length.QuadPart;
  }
  return HostError::none;
}

HostError NativeFileSystem::write(FileHandle handle, std::int64_t offset,
                                  std::span<const std::string_view> pieces, std::size_t& written) {
  written = 0;
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (pieces.size() > 1 && total <= kOneCallWrite) {
    std::size_t at = 0;
    for (std::string_view piece : pieces) {
      std::copy(piece.begin(), piece.end(), joined_.get() + at);
      at += piece.size();
    }
    return writeOnce(handleOf(handle), offset, std::string_view(joined_.get(), total), written);
  }
  for (std::string_view piece : pieces) {
    if (HostError error = writeOnce(handleOf(handle), offset, piece, written);
        error != HostError::none) {
      return error;
    }
  }
  return HostError::none;
}

HostError NativeFileSystem::truncate(FileHandle handle, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handleOf(handle), FileEndOfFileInfo, &end, sizeof end)) {
    return lastError();
  }
  return HostError::none;
}

HostError NativeFileSystem::size(FileHandle handle, std::int64_t& size) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(handleOf(handle), &bytes)) return lastError();
  size = bytes.QuadPart;
  return HostError::none;
}

HostError NativeFileSystem::sync(FileHandle handle) {
  if (!FlushFileBuffers(handleOf(handle))) return lastError();
  return HostError::none;
}

HostError NativeFileSystem::identity(FileHandle handle, FileIdentity& identity) {
  if (!identityOf(handleOf(handle), identity)) return lastError();
  return HostError::none;
}

void NativeFileSystem::close(FileHandle handle) { CloseHandle(handleOf(handle)); }

std::vector<std::string> NativeFileSystem::find(const HostName& pattern, DirectoryNames&) {
  std::wstring directory = directoryPath(pattern);
  if (!hasWildcards(pattern.leaf)) {
    std::wstring exact = childPath(directory, utf16FromCp437(pattern.leaf));
    if (isOrdinaryFile(GetFileAttributesW(tree_->wide(utf8Path(exact)).c_str()))) {
      return {utf8Path(exact)};
    }
    return {};
  }
  std::vector<std::string> matches;
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileExW(tree_->wide(utf8Path(childPath(directory, L"*"))).c_str(),
                                    FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing == INVALID_HANDLE_VALUE) return matches;
  do {
    if (!isOrdinaryFile(entry.dwFileAttributes)) continue;
    if (matchesWildcard(pattern.leaf, cp437FromUtf16(entry.cFileName))) {
      matches.push_back(utf8Path(childPath(directory, entry.cFileName)));
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return matches;
}

bool NativeFileSystem::identityOfPath(const std::string& path, FileIdentity& identity) {
  HANDLE file =
      openHandle(tree_->wide(path).c_str(), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = identityOf(file, identity);
  CloseHandle(file);
  return known;
}

// The directory part of the path as written: a link at a path's end is not followed by name here.
bool NativeFileSystem::directoryIdentityOf(const std::string& path, FileIdentity& identity) {
  return HostFileSystem::directoryIdentityOf(path, identity);
}

std::string NativeFileSystem::pathOf(const HostName& name, DirectoryNames&) {
  return utf8Path(childPath(directoryPath(name), utf16FromCp437(name.leaf)));
}

std::string NativeFileSystem::ownPathOf(const HostName& name, DirectoryNames& names) {
  return pathOf(name, names);
}

std::string NativeFileSystem::directoryOf(const HostName& name, DirectoryNames&) {
  return utf8Path(directoryPath(name));
}

HostError NativeFileSystem::rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(tree_->wide(from).c_str(), tree_->wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return lastError();
  }
  return HostError::none;
}

HostError NativeFileSystem::remove(const std::string& path) {
  if (!DeleteFileW(tree_->wide(path).c_str())) return lastError();
  return HostError::none;
}

// NTFS keeps directory entries in its own log, so flushing the file is all a host needs.
HostError NativeFileSystem::freeSpace(long long& bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(tree_->wide(".").c_str(), &available, nullptr, nullptr)) {
    return hostErrorForWin32(GetLastError());
  }
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  bytes = static_cast<long long>(std::min<unsigned long long>(available.QuadPart, kMost));
  return HostError::none;
}

HostError NativeFileSystem::syncPath(const std::string& path) {
  HANDLE file =
      openHandle(tree_->wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return HostError::none;
  BOOL flushed = FlushFileBuffers(file);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED) {
    return hostErrorForWin32(error);
  }
  return HostError::none;
}

// A file is flushed by a handle of its own; no directory needs flushing here.
HostError NativeFileSystem::syncNamed(FileHandle, const std::string& path) {
  return syncPath(path);
}

HostError NativeFileSystem::syncRemoval(const std::string&) { return HostError::none; }

// No directory to flush here: each file is flushed once.
HostError NativeFileSystem::syncPaths(std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    if (HostError error = syncPath(path); error != HostError::none) return error;
  }
  return HostError::none;
}

}  // namespace tarven
