// The bridge to the capture application Rekordo Vue: its scenes, recording,
// streaming, commentary and screenshot state.
//
// A singleton on the GUI thread, created on the first GetInstance and kept
// until the process ends. The application's interface library is not loaded
// yet: requests are recorded (KTXBridgeCalls).
#pragma once

#include <QObject>

class RekordoVueSync : public QObject
{
public:
    static RekordoVueSync* GetInstance();

    // Re-emits the capture application's whole state.
    void reportCurrentState();

private:
    RekordoVueSync() = default;
};
