#pragma once
#include "gui/Picture.h"
#include "foundation/Clock.h"
