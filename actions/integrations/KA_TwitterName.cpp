#include "actions/integrations/KA_TwitterName.h"

KA_TwitterName::KA_TwitterName(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
