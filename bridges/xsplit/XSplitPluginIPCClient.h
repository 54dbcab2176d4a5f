// The program's side of the XSplit plugin link, with the two socket names
// that the plugin knows (see the README's section for plugin writers).
#pragma once

#include "bridges/xsplit/XSplitPluginIPCBase.h"

// The socket the program listens on; the plugin connects and writes.
constexpr const char* kXSplitPluginClientPipeName = "Korvain_TessalyPad_XSplitPlugin_Client";
// The plugin's socket; the program connects and writes.
constexpr const char* kXSplitPluginServerPipeName = "Korvain_TessalyPad_XSplitPlugin_Server";

class XSplitPluginIPCClient : public XSplitPluginIPCBase
{
public:
    // Listens on the program's socket and, only when that worked, starts
    // connecting to the plugin's. The result of the last call made.
    bool connect();
    // stopServer, then stopClient.
    void disconnect();
};
