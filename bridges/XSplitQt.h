// The XSplit client: talks to the XSplit plugin over two named pipes.
//
// A singleton on the GUI thread, created on the first GetInstance and kept
// until the process ends. The pipes are not opened yet: the client is never
// connected, and what is asked of it is recorded (KTXBridgeCalls).
#pragma once

#include <QObject>

class XSplitQt : public QObject
{
public:
    static XSplitQt* GetInstance();

    // Whether the pipes to the plugin are connected.
    bool IsConnected() const;

private:
    XSplitQt() = default;
};
