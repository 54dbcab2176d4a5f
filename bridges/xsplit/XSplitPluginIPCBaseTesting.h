// Test seam of the XSplit sockets: the connector's retry periods and its
// rest, so that a test can tell a connection made on an event from one made
// by a retry, and how often the connector woke up.
// The program never includes this header.
#pragma once

#include "bridges/xsplit/XSplitPluginIPCBase.h"

struct XSplitPluginIPCBaseTesting
{
    // Takes effect from the connector's next wait on.
    static void SetRetryPeriods(XSplitPluginIPCBase& pipes, int refusedRetryWindowMs, int fallbackRetryMs)
    {
        pipes.mRefusedRetryWindowMs = refusedRetryWindowMs;
        pipes.mFallbackRetryMs = fallbackRetryMs;
    }
    // The rest after a wake-up for other names; from the next rest on.
    static void SetBusyFolderRest(XSplitPluginIPCBase& pipes, int restMs) { pipes.mBusyFolderRestMs = restMs; }
    // How often the connector's waits have ended so far.
    static int ConnectorWakeups(const XSplitPluginIPCBase& pipes) { return pipes.mConnectorWakeups.load(); }
};
