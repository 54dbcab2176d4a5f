#include "actions/KA_Text.h"

KA_Text::KA_Text(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
