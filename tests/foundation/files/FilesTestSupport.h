// Helpers of the file, folder and database tests.
#pragma once

#include "foundation/DebugLog.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace filestest {

using ::LogCapture;
using ::ScopedEnv;

using ::readFile;
using ::writeFile;

} // namespace filestest
