// The position of a key on a profile page: 5 columns and 3 rows, counted from
// the top left. Its text form "<column>,<row>" names the key's folder inside a
// profile folder and its member in the manifest (KTXProfile::KeyCoordinateString).
#pragma once

#include <cstdint>

struct KTXKeyPosition
{
    int32_t column = 0; // 0 to 4, from the left
    int32_t row = 0;    // 0 to 2, from the top
};
