#include "actions/KTXProfileToActions.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyRequestKeeper.h"
#include "foundation/DebugLog.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileActionSettings.h"
#include "profiles/KTXProfileManager.h"

ORV_DBG_MODULE("KTXProfileToActions")

namespace {

template <typename Visit> void forEachPosition(Visit visit)
{
    for (int32_t row = 0; row < KTXActionGrid::rows; ++row)
        for (int32_t column = 0; column < KTXActionGrid::columns; ++column)
            visit(KTXKeyPosition{column, row});
}

} // namespace

KTXActionGrid KTXProfileToActions::CreateActionGrid(const std::string& profileUUID)
{
    KTXActionGrid grid;
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(profileUUID);
    if (!page)
        return grid;
    forEachPosition([&](KTXKeyPosition position) {
        const KTXProfileActionSettings* record = page->GetActionSettingsAt(position);
        if (!record)
            return;
        KTXProfileActionSettings* copy = record->Clone().release();
        KTXAction* action = KTXActionCreator::CreateNewAction(copy->UUID, copy);
        if (!action)
            return;
        action->setSettings(copy->Settings);
        grid.At(position) = action;
    });
    return grid;
}

void KTXProfileToActions::SaveActionGrid(KTXActionGrid& grid, const std::string& profileUUID)
{
    KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(profileUUID);
    if (!page)
        return;
    forEachPosition([&](KTXKeyPosition position) {
        page->SetActionSettingsAt(nullptr, position);
        KTXAction* action = grid.At(position);
        if (!action)
            return;
        action->StoreSettingsInProfileRecord();
        if (const KTXProfileActionSettings* record = action->GetSettingsRecord())
            page->SetActionSettingsAt(record, position);
    });
    page->Save();
}

void KTXProfileToActions::DeleteGridAction(KTXActionGrid* grid, KTXKeyPosition position)
{
    if (!grid || position.column < 0 || position.row < 0)
        return;
    KTXAction*& cell = grid->At(position);
    delete cell;
    cell = nullptr;
}

void KTXProfileToActions::DeleteActionGrid(KTXActionGrid* grid)
{
    if (!grid)
        return;
    for (KTXAction*& cell : grid->cells) {
        if (cell && cell->awaitsResult())
            KTXKeyRequestKeeper::GetInstance()->Keep(cell);
        else
            delete cell;
        cell = nullptr;
    }
}

KTXKeyPosition KTXProfileToActions::FindKeyOfActionSettings(const std::string& profileUUID,
                                                            const KTXProfileActionSettings* record)
{
    const KTXProfile* page = KTXProfileManager::GetInstance()->FindProfile(profileUUID);
    KTXKeyPosition found{-1, -1};
    if (!page || !record)
        return found;
    forEachPosition([&](KTXKeyPosition position) {
        if (found.column < 0 && page->GetActionSettingsAt(position) == record)
            found = position;
    });
    return found;
}
