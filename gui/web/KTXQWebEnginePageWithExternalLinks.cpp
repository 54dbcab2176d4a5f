/*
 * Sorts navigation requests: link clicks never load in the page and at most go to the desktop,
 * while everything else proceeds.
 */
#include "gui/web/KTXQWebEnginePageWithExternalLinks.h"

#include "foundation/DebugLog.h"

#include <QDesktopServices>

ORV_DBG_MODULE("KTXQWebEnginePageWithExternalLinks")

bool KTXQWebEnginePageWithExternalLinks::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Content the program loads itself also arrives here, so it must pass before the scheme is
    // looked at.
    if (type != QWebEnginePage::NavigationTypeLinkClicked)
        return true;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(url);
    else
        KTXLOG("Not opening a clicked link of scheme \"%s\": only http and https links go to the browser",
               scheme.toUtf8().constData());
    return false;
}
