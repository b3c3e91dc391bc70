// The host file system as the text layer needs it: DOS names matched case-insensitively
// against the disk, host errors turned into failure codes.
//
// Each component of a name is looked up by its exact spelling first, so the common case costs
// one system call; only when that misses is the directory read for a case-insensitive match.
// A file that does not exist yet is created with the name as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/failure_code.h"

namespace tarven {

// The failure code for a host errno value.
FailureCode codeForErrno(int error);

// Opens the file named by the DOS name with open(2) `flags` (O_CREAT allowed) and returns the
// descriptor. `hostPath` receives the host path actually opened. Raises 53 for a missing file
// (without O_CREAT), 76 for a missing directory, and the mapped code for any other error.
int openDosFile(std::string_view dosName, int flags, std::string& hostPath,
                bool* created = nullptr);

// Host paths of the ordinary files that the DOS name (wildcards allowed) matches; empty when
// nothing matches or the directory is missing.
std::vector<std::string> findDosFiles(std::string_view dosName);

// Removes one host file; raises the mapped code on failure.
void removeHostFile(const std::string& hostPath);

// Flushes a host file and the directory that holds it to stable storage.
void syncHostFile(const std::string& hostPath);

}  // namespace tarven
