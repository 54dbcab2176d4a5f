#include "actions/KA_Multimedia.h"

KA_Multimedia::KA_Multimedia(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
