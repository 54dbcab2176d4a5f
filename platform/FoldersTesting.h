// Test seam of the folders: the bases of userMachineFolder() ("/run/user"
// and "/tmp"), moved into a test's own folders. The program never includes
// this header.
#pragma once

#include <string>

namespace platform {

// Makes userMachineFolder() look at <runUser>/<uid> and fall back on
// <temporary>/tessalypad-<uid>; empty values put the system's folders back.
void setUserMachineFolderBasesForTesting(const std::string& runUser, const std::string& temporary);

} // namespace platform
