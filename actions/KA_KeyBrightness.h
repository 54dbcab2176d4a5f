// Sets the brightness of the keypad whose key was pressed
// ("system.keybrightness"), by "actionIdx": 0 a step of 10 up and 1 a step
// of 10 down (both repeating while the key is held), 2 to 6 the fixed
// levels 100, 75, 50, 25 and 0. Each step starts from the level stored for
// that keypad; the level is stored, and the preferences dialog told, only
// when the keypad confirms it.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QTimer>

#include <string>

class KA_KeyBrightness : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_KeyBrightness(const KTXPluginAction* definition, KTXProfileActionSettings* record);

    std::string stateImageName(int state) const override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    void stopKeyRepeat() override;
    bool isConfigured() const override { return true; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The new level of a device at currentLevel for an action index (the
    // current level for an index outside 0 to 6).
    static int NextBrightness(int currentLevel, int actionIndex);
    // Applies the action index to the device: asks the device manager for
    // the new level and, on its confirmation, stores the level and invokes
    // the preferences dialog's "onNotifyBrightnessChanged" (queued).
    void ComputeBrightness(const std::string& deviceId);

    // The effect, 0 to 6 (settings key "actionIdx"); the form writes it
    // directly.
    int actionIdx = 0;

public slots:
    void sendOneKeyRepeat();
    void startSendingKeyRepeats();
    void stopSendingKeyRepeats();

private:
    QTimer* mRepeatTimer;
    qint64 mPressTimeMs = 0;
};
