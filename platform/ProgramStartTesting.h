// Test seam of platform/ProgramStart.h. The program never includes this
// header.
#pragma once

#include "platform/ProgramStart.h"

namespace platform {

// Forgets the environment keepUserEnvironment kept: programs started from
// now on get the process's environment as it is then, until the next keep.
void forgetUserEnvironmentForTesting();

} // namespace platform
