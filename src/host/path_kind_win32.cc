// What a host path names, on Windows hosts: its attributes, and for a file that is no
// directory the kind of the object behind it (a disk file, or a device such as NUL or COM1).
#include "host/host_file.h"

#include <windows.h>

#include "host/win32_path.h"

namespace tarven {

PathKind NativeFileSystem::kind(const std::string& path) {
  WidePath wide = tree_->wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_INVALID_NAME;
    return missing ? PathKind::missing : PathKind::other;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return PathKind::other;
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PathKind::other;
  DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_DISK ? PathKind::regularFile : PathKind::other;
}

}  // namespace tarven
