// The 5-by-3 grid of live actions of one profile page, cells row by row (the
// cell of (column, row) has the index column + row * columns); a null cell is
// an empty key. Whoever holds a grid owns its actions: the grid itself
// deletes nothing (KTXProfileToActions::DeleteActionGrid does).
#pragma once

#include "profiles/KTXKeyPosition.h"

#include <array>
#include <cstdint>

class KTXAction;

class KTXActionGrid
{
public:
    static constexpr int32_t columns = 5;
    static constexpr int32_t rows = 3;

    // The cell of the position. Raises std::out_of_range ("*** r u nuts?")
    // for a negative coordinate or a position beyond the grid.
    KTXAction*& At(KTXKeyPosition position);
    KTXAction* At(KTXKeyPosition position) const;

    std::array<KTXAction*, columns * rows> cells{};
};
