// Looking at a file without touching it: whether a file of a checked name is there and its
// size, and whether the program could write it, or create and delete files in its directory.
// Nothing is opened for writing and nothing is changed, so the station check can ask before a
// run what the run would meet.
//
// The name is matched against the disk as when the file is opened: each component by its
// spelling first, then without regard to case.
//
// Asked of the run's file system (HostFileSystem::look), in its station.
//
// POSIX hosts: fstatat(2) and faccessat(2) from the held directories, with the real user and
// groups (for root, access grants everything but a read-only file system, as the kernel
// would), and the link itself for a link of another user, which a run does not follow.
// Windows hosts must answer the same questions without opening anything for writing:
// existence and size from GetFileAttributesEx (a directory or device is no file); the write
// questions from the read-only attribute and AccessCheck of the file's or the directory's
// security descriptor against the process token (FILE_GENERIC_WRITE for a file; FILE_ADD_FILE
// and FILE_DELETE_CHILD for a directory), a read-only volume answering no. Links are not
// looked at.
#pragma once

#include "host/dos_name.h"
#include "host/host_error.h"

namespace tarven {

struct FileLook {
  bool exists = false;             // an ordinary file of that name is there
  bool inTheWay = false;           // no such file, but a directory (or the like) of that name
  long long size = 0;              // its size in bytes, when it exists
  bool writable = false;           // it exists and the program may open it for writing
  bool directoryExists = false;    // the directory the name lies in is there
  bool directoryWritable = false;  // files may be created in that directory and deleted from it
  bool foreignLink = false;        // the name is a symbolic link the running user does not own
  bool danglingLink = false;       // ... and it leads to no file
  bool foreignLinkOnTheWay = false;  // a directory on the way is another user's link
  bool foreignHardLink = false;      // the file is another user's and has a second name
};

}  // namespace tarven
