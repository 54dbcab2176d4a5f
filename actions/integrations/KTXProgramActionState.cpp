/*
 * Sets a key's state through the grid model that shows the action or, when none does, in the
 * action and its profile record.
 */
#include "actions/integrations/KTXProgramActionState.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"

void KTXSetProgramActionState(KTXAction* action, unsigned int state)
{
    if (!action)
        return;
    if (KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(action)) {
        model->SetActionState(action, state);
        return;
    }
    // The index is set first, so that the record is stored with it.
    action->SetCurrentStateIndex(static_cast<int>(state));
    action->StoreSettingsInProfileRecord();
}

void KTXSetProgramActionActive(KTXAction* action, bool active)
{
    KTXSetProgramActionState(action, active ? 0u : 1u);
}
