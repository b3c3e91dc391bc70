// What went wrong in the host, in the host layer's own terms.
//
// The host layer knows nothing of the program's failure codes: it reports one of these kinds,
// and the text layer turns each into its failure code in one table (text/host_failure.h). So
// the layers depend one way only, and each platform's implementation maps its own error
// numbers onto the same kinds: errno values on POSIX, Win32 error codes on Windows. A result
// of this type cannot be dropped unread.
#pragma once

namespace tarven {

enum class [[nodiscard]] HostError{
    none,
    emptyName,          // a file name with nothing in it
    badName,            // a name the host cannot take: a forbidden character, too long
    missingFile,        // no file of that name
    missingDirectory,   // a directory on the way to the file is missing or is no directory
    accessDenied,       // no permission, or a directory where a file was wanted
    writeProtected,     // the medium or the file system is read-only
    inUse,              // another process holds the file: a sharing violation or a lock
    diskFull,           // no room left on the medium, over a quota or over the file-size limit
    tooManyFiles,       // no file handle left, for the process or the system
    mediaError,         // the medium failed: an unreadable or unwritable sector
    deviceUnavailable,  // the device behind the name is not there
    notReady,           // a drive without its medium (the POSIX host does not tell this apart)
    outOfMemory,        // the host had no memory for the operation
    deviceError,        // anything else the device reported
};

}  // namespace tarven
