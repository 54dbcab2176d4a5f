// The fixed 5-by-3 grid of key records of one profile page, stored row by
// row: the cell of (column, row) has the index column + row * columns. A null
// cell is an empty key.
//
// The grid does not own its records: copying a grid copies the pointers. A
// KTXProfile built from a grid owns the records from then on.
#pragma once

#include "profiles/KTXKeyPosition.h"

#include <array>
#include <cstdint>

class KTXProfileActionSettings;

// The text of the std::out_of_range raised for a position outside the grid.
inline constexpr char kKeyPositionOutOfRange[] = "*** r u nuts?";

class KTXProfileKeyGrid
{
public:
    static constexpr int32_t columns = 5;
    static constexpr int32_t rows = 3;

    // The cell of the position. Raises std::out_of_range ("*** r u nuts?")
    // when a coordinate is negative or not below the column or row count.
    KTXProfileActionSettings*& At(KTXKeyPosition position);
    KTXProfileActionSettings* At(KTXKeyPosition position) const;

    std::array<KTXProfileActionSettings*, columns * rows> cells{};

private:
    static int32_t CellIndex(KTXKeyPosition position);
};
