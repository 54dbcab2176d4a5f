#pragma once
#include "foundation/Clock.h"
#include "gui/Picture.h"
