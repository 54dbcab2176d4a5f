// A media key ("system.multimedia"): previous track, play / pause, next
// track, stop, mute, volume up or volume down by "actionIdx" (0 to 6). A
// press sends the key, holding the keypad key repeats it at the keyboard's
// rate, and the release lets it go; stopKeyRepeat and the destructor
// release a held key.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QTimer>

class KA_Multimedia : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_Multimedia(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_Multimedia() override;

    std::string stateImageName(int state) const override;
    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    void stopKeyRepeat() override;
    bool isConfigured() const override { return true; }
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    bool IsHolding() const { return mHeld; }

    // The media key, 0 to 6 (settings key "actionIdx"); the form writes it
    // directly.
    int actionIdx = 0;

public slots:
    void sendOneKeyRepeat();
    void startSendingKeyRepeats();
    void stopSendingKeyRepeats();

private:
    QTimer* mRepeatTimer;
    qint64 mPressTimeMs = 0;
    bool mHeld = false;
    int mHeldIndex = 0; // the key pressed, until released
};
