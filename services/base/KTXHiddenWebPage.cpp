#include "services/base/KTXHiddenWebPage.h"

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

void KTXMakeHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page)
{
    view = new QWebEngineView();
    profile = new QWebEngineProfile(); // no storage name: off the record
    page = new QWebEnginePage(profile);
    view->setPage(page);
    view->setObjectName(QStringLiteral("mWebEngineView"));
}

QWebChannel* KTXOfferToHiddenWebPage(QWebEnginePage* page, const QString& name, QObject* object)
{
    auto* channel = new QWebChannel(page);
    channel->registerObject(name, object);
    page->setWebChannel(channel);
    return channel;
}

void KTXDestroyHiddenWebPage(QWebEngineView*& view, QWebEngineProfile*& profile, QWebEnginePage*& page,
                             QWebChannel*& channel)
{
    if (view) {
        if (view->page())
            view->page()->setWebChannel(nullptr);
        view->setPage(nullptr);
    }
    delete channel;
    channel = nullptr;
    delete page;
    page = nullptr;
    delete profile;
    profile = nullptr;
    if (view) {
        view->close();
        delete view;
        view = nullptr;
    }
}
