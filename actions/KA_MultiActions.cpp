#include "actions/KA_MultiActions.h"

KA_MultiActions::KA_MultiActions(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
