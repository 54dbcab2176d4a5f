/*
 * Silences the whole sound board from one key: the press just reports success, and the release
 * asks the shared manager to stop all players, whichever keys started them.
 */
#include "actions/KA_StopSoundBoard.h"

#include "actions/soundboard/KTXSoundBoardManager.h"
#include "foundation/DebugLog.h"

ORV_DBG_MODULE("KA_StopSoundBoard")

KA_StopSoundBoard::KA_StopSoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
}

bool KA_StopSoundBoard::ProcessKeyDown()
{
    return true;
}

bool KA_StopSoundBoard::ProcessKeyUp()
{
    KTXLOG("Stopping every sound");
    KTXSoundBoardManager::GetInstance()->StopAllPlayers();
    return true;
}

bool KA_StopSoundBoard::isConfigured() const
{
    // There is nothing to fill in, so the key counts as configured from the start.
    return true;
}

void KA_StopSoundBoard::setSettings(const nlohmann::json&) {}

nlohmann::json KA_StopSoundBoard::getSettings() const
{
    return nlohmann::json();
}
