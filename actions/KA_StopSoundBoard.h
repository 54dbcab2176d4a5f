// Stops every sound of the sound board ("soundboard.stopaudioplay"), on the
// release of its key. It has no settings. GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>

class KA_StopSoundBoard : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_StopSoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;
};
