#include "services/oauth/KTXOAuthWebEnginePage.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/oauth/KTXOAuthWebWindow.h"

ORV_DBG_MODULE("KTXOAuthWebEnginePage")

KTXOAuthWebEnginePage::KTXOAuthWebEnginePage(QWebEngineProfile* profile, const QString& redirectPrefix)
    : QWebEnginePage(profile, nullptr), mRedirectPrefix(redirectPrefix)
{
}

KTXOAuthWebEnginePage::~KTXOAuthWebEnginePage()
{
    const QList<KTXOAuthWebWindow*> popups = mPopups;
    mPopups.clear();
    // Deleted now, not later: their pages live on the opener's profile,
    // which the opener's window deletes right after this page.
    for (KTXOAuthWebWindow* popup : popups) {
        popup->disconnect(this);
        popup->close();
        delete popup;
    }
}

QList<KTXOAuthWebWindow*> KTXOAuthWebEnginePage::popups() const
{
    return mPopups;
}

bool KTXOAuthWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type);
    Q_UNUSED(isMainFrame);
    const QString text = url.toString();
    if (!mRedirectPrefix.isEmpty() && text.startsWith(mRedirectPrefix, Qt::CaseSensitive)) {
        emit callbackCatched(text);
        return false;
    }
    return true;
}

QWebEnginePage* KTXOAuthWebEnginePage::createWindow(WebWindowType type)
{
    switch (type) {
    case WebBrowserWindow:
    case WebBrowserTab:
    case WebDialog:
    case WebBrowserBackgroundTab:
        break;
    default:
        return nullptr;
    }
    auto* popup = new KTXOAuthWebWindow(QSize(600, 500), mRedirectPrefix, profile());
    KTXSafeConnect::Connect(popup, SIGNAL(callbackCalled(const QString&)), this,
                            SLOT(onAuthWindowCallbackCalled(const QString&)));
    KTXSafeConnect::Connect(popup, SIGNAL(windowClosed()), this, SLOT(onCreatedWindowClosed()));
    KTXSafeConnect::Connect(popup->page(), SIGNAL(windowCloseRequested()), this, SLOT(onWindowCloseRequested()));
    mPopups.append(popup);
    popup->open();
    return popup->page();
}

void KTXOAuthWebEnginePage::onAuthWindowCallbackCalled(QString inURLString)
{
    emit callbackCatched(inURLString);
}

void KTXOAuthWebEnginePage::release(KTXOAuthWebWindow* popup)
{
    if (!mPopups.removeOne(popup))
        return;
    popup->disconnect(this);
    popup->close();
    popup->deleteLater();
}

void KTXOAuthWebEnginePage::onCreatedWindowClosed()
{
    release(qobject_cast<KTXOAuthWebWindow*>(sender()));
}

void KTXOAuthWebEnginePage::onWindowCloseRequested()
{
    for (KTXOAuthWebWindow* popup : mPopups) {
        if (popup->page() == sender()) {
            release(popup);
            return;
        }
    }
}
