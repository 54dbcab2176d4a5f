/*
 * Both At overloads share one range test and one index formula, so a writable and a read-only
 * lookup reach the same cell or throw alike: (4,2) gives 14, the last cell.
 */
#include "actions/KTXActionGrid.h"

#include "profiles/KTXProfileKeyGrid.h"

#include <stdexcept>

namespace {

size_t cellIndex(KTXKeyPosition position)
{
    if (position.column < 0 || position.row < 0 || position.column >= KTXActionGrid::columns ||
        position.row >= KTXActionGrid::rows)
        throw std::out_of_range(kKeyPositionOutOfRange);
    return static_cast<size_t>(position.column + position.row * KTXActionGrid::columns);
}

} // namespace

KTXAction*& KTXActionGrid::At(KTXKeyPosition position)
{
    return cells[cellIndex(position)];
}

KTXAction* KTXActionGrid::At(KTXKeyPosition position) const
{
    return cells[cellIndex(position)];
}
