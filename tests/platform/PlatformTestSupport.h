// Helpers shared by the tests of the Linux layer.
#pragma once

#include "support/TestSupport.h"
