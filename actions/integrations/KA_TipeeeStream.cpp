#include "actions/integrations/KA_TipeeeStream.h"

KA_TipeeeStream::KA_TipeeeStream(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
