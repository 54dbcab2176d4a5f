#include "bridges/xsplit/XSplitPluginIPCClient.h"

bool XSplitPluginIPCClient::connect()
{
    if (!createServerPipe(kXSplitPluginClientPipeName))
        return false;
    return connectClient(kXSplitPluginServerPipeName);
}

void XSplitPluginIPCClient::disconnect()
{
    stopServer();
    stopClient();
}
