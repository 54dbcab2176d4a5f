// Between a profile page's key records and a grid of live actions: build the
// grid of a page, write a grid back into its page and save it, destroy the
// actions of a grid.
//
// Pages are found by UUID at any depth in the profile manager. The page and
// the grid hold separate copies of each record: only SaveActionGrid carries
// the actions' state back to the page. GUI thread only.
#pragma once

#include "actions/KTXActionGrid.h"
#include "profiles/KTXKeyPosition.h"

#include <string>

class KTXProfileActionSettings;

class KTXProfileToActions
{
public:
    // A grid of new live actions made from copies of the page's records, in
    // the state the records hold; all cells empty when no page has the UUID.
    // The caller owns the actions.
    static KTXActionGrid CreateActionGrid(const std::string& profileUUID);
    // Writes every cell's action record, with the action's current settings,
    // onto the page (an empty cell empties its key) and rewrites the page's
    // manifest. Nothing when no page has the UUID.
    static void SaveActionGrid(KTXActionGrid& grid, const std::string& profileUUID);
    // Deletes the action of the cell and empties it. Nothing for a null grid
    // or a negative coordinate; std::out_of_range beyond the grid.
    static void DeleteGridAction(KTXActionGrid* grid, KTXKeyPosition position);
    // Deletes every action of the grid and empties every cell; an action
    // that awaits the result of a request goes to the request keeper, which
    // deletes it later.
    static void DeleteActionGrid(KTXActionGrid* grid);
    // The position of the key whose record is that very object (identity, not
    // content); (-1, -1) when the page or the record is not found.
    static KTXKeyPosition FindKeyOfActionSettings(const std::string& profileUUID,
                                                  const KTXProfileActionSettings* record);
};
