// Test seam of the module loader; the program never calls it.
#pragma once

#include <string>

// Modules are looked for in folder from now on (empty: the program's module
// folder again). Suites that run in a test executable point it at the build
// tree's modules.
void KTXModules_SetFolderForTesting(const std::string& folder);

// Modules are looked for as the program in folder would look for them
// (platform::programModuleFolderBeside), unless a folder is set above.
void KTXModules_SetExecutableFolderForTesting(const std::string& folder);
