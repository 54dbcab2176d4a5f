// Test seam of the user's lock file: the folders that it falls back on when
// the home folder's cache cannot hold it ("/run/user" and "/tmp"), moved
// into a test's own folders. The program never includes this header.
#pragma once

#include <string>

namespace platform {

// Makes userLockFile() fall back on <runUser>/<uid>/tessalypad and
// <temporary>/tessalypad-<uid>; empty values put the system's folders back.
void setLockFileFallbackFoldersForTesting(const std::string& runUser, const std::string& temporary);

} // namespace platform
