#include "gui/WebEngineSandbox.h"

#include "foundation/DebugLog.h"

#include <QtGlobal>

#include <unistd.h>

ORV_DBG_MODULE("MainWindow")

void prepareWebEngineSandbox()
{
    if (geteuid() != 0)
        return;
    // What QtWebEngine reads when it starts, as its --no-sandbox switch.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    KTXLOG("Running as root: the web engine (the services' socket pages, the release notes) runs without its "
           "sandbox, which it does not allow for root");
}
