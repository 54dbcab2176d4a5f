#include "actions/KA_SoundBoard.h"

KA_SoundBoard::KA_SoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXSettingsKeepingAction(definition, record)
{
}
