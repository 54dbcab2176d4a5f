#include "actions/KA_HotKey.h"

KA_HotKey::KA_HotKey(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
