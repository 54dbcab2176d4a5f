// Shared helpers of the settings, application-information and desktop tests.
#pragma once

#include "foundation/DebugLog.h"
#include "support/TestSupport.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// The private folder of this test process. Before main runs, the process's
// config folder ($XDG_CONFIG_HOME) is pointed below it, and the system bus
// at an address where no bus listens.
QString testRootFolder();
