// Looking at files on Windows hosts: attributes for existence and size, and the security
// descriptor of the file or its directory checked against the process's own token for the
// write questions. Nothing is opened for writing.
#include "host/host_file.h"

#include <windows.h>

#include <string>
#include <vector>

#include "host/cp437.h"
#include "host/win32_path.h"

namespace tarven {

namespace {

bool isDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the volume that holds `path` takes writes at all. The directory is opened with no
// access rights at all, only to ask about its volume.
bool volumeWritable(const std::wstring& path) {
  HANDLE directory =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return true;
  DWORD flags = 0;
  BOOL known =
      GetVolumeInformationByHandleW(directory, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  CloseHandle(directory);
  return !known || (flags & FILE_READ_ONLY_VOLUME) == 0;
}

// Whether the process's token is granted `wanted` on `path` by its security descriptor. A file
// system without descriptors (FAT) grants everything.
bool granted(const std::wstring& path, DWORD wanted) {
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), kParts, nullptr, 0, &size);
  if (size == 0) return GetLastError() == ERROR_NOT_SUPPORTED;
  std::vector<char> descriptor(size);
  if (!GetFileSecurityW(path.c_str(), kParts, descriptor.data(), size, &size)) return false;
  HANDLE process = nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return false;
  BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
  CloseHandle(process);
  if (!duplicated) return false;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  MapGenericMask(&wanted, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD grantedAccess = 0;
  BOOL allowed = FALSE;
  BOOL checked = AccessCheck(descriptor.data(), token, wanted, &mapping, &privileges,
                             &privilegesSize, &grantedAccess, &allowed);
  CloseHandle(token);
  return checked && allowed;
}

}  // namespace

HostError NativeFileSystem::look(const HostName& name, FileLook& look) {
  look = FileLook{};
  std::wstring directory = directoryPath(name);
  std::wstring listed = directory.empty() ? L"." : directory;
  if (!directory.empty() && directory.back() == L':') listed += L".";  // "C:" is the drive's cwd
  listed = tree_->wide(utf8Path(listed)).c_str();
  if (!isDirectory(GetFileAttributesW(listed.c_str()))) return HostError::none;
  look.directoryExists = true;
  bool writableVolume = volumeWritable(listed);
  look.directoryWritable =
      writableVolume && granted(listed, FILE_ADD_FILE | FILE_DELETE_CHILD | FILE_TRAVERSE);
  std::wstring path = tree_->wide(utf8Path(childPath(directory, utf16FromCp437(name.leaf)))).c_str();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return HostError::none;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    look.inTheWay = true;
    return HostError::none;
  }
  look.exists = true;
  look.size = static_cast<long long>(static_cast<unsigned long long>(data.nFileSizeHigh) << 32 |
                                     data.nFileSizeLow);
  look.writable = writableVolume && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 &&
                  granted(path, FILE_GENERIC_WRITE);
  return HostError::none;
}

}  // namespace tarven
