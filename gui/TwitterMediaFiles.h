// The file extensions accepted as tweet media, shared by the tweet form and
// the Twitter service (which may not include anything from the editor): the
// list lives with the other extension lists in gui/FileExtensions.h.
#pragma once

#include "gui/FileExtensions.h"
