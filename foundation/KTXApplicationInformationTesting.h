// Test seams of the application information; the program never calls these.
#pragma once

#include <string>

// Makes the executable's path and the folder of the program's own data the
// given ones (an empty executable path stands for one that cannot be read).
void KTXApplicationInformation_SetProgramLocationForTesting(const std::string& executablePath,
                                                            const std::string& programDataFolder);

// Back to the running executable and its folders.
void KTXApplicationInformation_ResetProgramLocationForTesting();
