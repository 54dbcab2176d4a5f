/*
 * Maps a column and row to a cell; both At overloads go through CellIndex, so its range check
 * guards them.
 */
#include "profiles/KTXProfileKeyGrid.h"

#include <stdexcept>

int32_t KTXProfileKeyGrid::CellIndex(KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0 || position.column >= columns || position.row >= rows)
        throw std::out_of_range(kKeyPositionOutOfRange);
    // Column 4, row 2 gives 14, the last cell.
    return position.column + position.row * columns;
}

KTXProfileActionSettings*& KTXProfileKeyGrid::At(KTXKeyPosition position)
{
    return cells[size_t(CellIndex(position))];
}

KTXProfileActionSettings* KTXProfileKeyGrid::At(KTXKeyPosition position) const
{
    return cells[size_t(CellIndex(position))];
}
