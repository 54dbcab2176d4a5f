// The web module's entry point (gui/WebPages.h, foundation/Modules.h).
#include "gui/web/WebEnginePage.h"

extern "C" Q_DECL_EXPORT KTXWebPage* tessalypad_make_web_page(const KTXWebPageOptions& options)
{
    return new KTXWebEngineWebPage(options);
}
