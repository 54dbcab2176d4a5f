// The connection to Streamlabs OBS: JSON-RPC over a local TCP socket on the
// configured port.
//
// A singleton on the GUI thread, created on the first GetInstance and kept
// until the process ends. The socket is not opened yet: requests are
// recorded (KTXBridgeCalls).
#pragma once

#include <QObject>

class KTXStreamlabsOBSConnectionManager : public QObject
{
public:
    static KTXStreamlabsOBSConnectionManager* GetInstance();

    // Connects anew when there is no valid socket; otherwise nothing.
    void ReconnectIfNeeded();

private:
    KTXStreamlabsOBSConnectionManager() = default;
};
