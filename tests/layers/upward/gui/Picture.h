#pragma once
#include "app/Window.h"
#include "foundation/Clock.h"
