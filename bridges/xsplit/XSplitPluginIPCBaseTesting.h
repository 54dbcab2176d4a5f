// Test seam of the XSplit sockets: the connector's retry periods, so that a
// test can tell a connection made on an event from one made by a retry.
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
};
