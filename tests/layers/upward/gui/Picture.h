#pragma once
#include "foundation/Clock.h"
#include "app/Window.h"
