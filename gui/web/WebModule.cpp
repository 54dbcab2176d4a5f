// The web module's entry points (gui/WebPages.h, foundation/Modules.h).
#include "foundation/Modules.h"
#include "gui/web/WebEnginePage.h"

extern "C" Q_DECL_EXPORT KTXWebPage* tessalypad_make_web_page(const KTXWebPageOptions& options)
{
    return new KTXWebEngineWebPage(options);
}

// The build's identity, which the program compares before it calls anything
// else here (foundation/Modules.h).
extern "C" Q_DECL_EXPORT const char* tessalypad_module_identity()
{
    return KTXBuildIdentity();
}
