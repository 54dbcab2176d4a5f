#include "actions/KA_StopSoundBoard.h"

KA_StopSoundBoard::KA_StopSoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
