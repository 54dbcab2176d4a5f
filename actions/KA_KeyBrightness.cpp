#include "actions/KA_KeyBrightness.h"

KA_KeyBrightness::KA_KeyBrightness(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
