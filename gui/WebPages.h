// The program's web pages: the services' hidden socket pages and the release
// notes of the update window. QtWebEngine, behind them, is by far the
// largest library the program uses; it lives in the web module
// (foundation/Modules.h), which the first page made loads. Until then the
// process has not loaded it.
//
// The module knows nothing of the program but this header: a page is made
// from plain values and callbacks, and offers plain calls. GUI thread only.
//
// The engine must see every page go while the application object exists:
// one that outlives it takes the engine's end down with it. Every page made
// here and still open is therefore closed when the application's event loop
// ends (QCoreApplication::aboutToQuit, which the program's end always
// passes): its view, page and profile are deleted then, whoever owns the
// KTXWebPage. What is left of a closed page stays safe to call and to
// delete: view() is null, load, setHtml and offer do nothing, url() is
// empty, and runJavaScript hands done an invalid value at once. From then
// on that application object gets no new page (KTXMakeWebPage returns null):
// the work that the program's end still runs in loops of its own would
// otherwise make a page that nothing closes. An application object that
// never runs its event loop leaves its pages to their owners.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QObject;
class QWidget;

struct KTXWebPageOptions
{
    // The view's object name.
    QString objectName;
    // Every console message of the page (its own and the browser's), with
    // the level as QWebEnginePage numbers it (0 info, 1 warning, 2 error);
    // when set, nothing of the console reaches standard error.
    std::function<void(int level, const QString& message, int lineNumber, const QString& sourceId)> consoleMessage;
    // When set, a clicked link is refused (the page stays where it is) and
    // handed here; every other navigation goes on in the page.
    std::function<void(const QUrl& url)> linkClicked;
    // When set, called with the outcome at the end of every load of the
    // page; never while the page is deleted or closed.
    std::function<void(bool ok)> loadFinished;
};

// A web view with a page on an off-the-record profile of its own (nothing
// stored on disk). The view has no parent until the caller gives it one and
// is never shown unless the caller shows it. Deleting the KTXWebPage (or
// closing it, see above) takes the page off the view and deletes the web
// channel, the page, the profile and the view, in that order.
class KTXWebPage
{
public:
    virtual ~KTXWebPage() = default;

    // The view, a QWebEngineView; null once the page is closed.
    virtual QWidget* view() const = 0;
    virtual void load(const QUrl& url) = 0;
    virtual void setHtml(const QString& html) = 0;
    virtual QUrl url() const = 0;
    // Offers object to the page's scripts under name, through the page's web
    // channel (made with the first offer).
    virtual void offer(const QString& name, QObject* object) = 0;
    // Runs script in the page; done gets its result on the GUI thread, or an
    // invalid value when the page goes first.
    virtual void runJavaScript(const QString& script, const std::function<void(const QVariant&)>& done) = 0;
};

// A new page, loading the web module the first time; null (logged) when the
// module cannot be loaded or the application's event loop has ended.
std::unique_ptr<KTXWebPage> KTXMakeWebPage(const KTXWebPageOptions& options);

// What a page that shows downloaded text does with a clicked link: an http
// or https link goes to the system (platform::openAddress); any other
// scheme is only logged, since a file or custom-scheme link of a downloaded
// page must not reach the system opener.
void KTXOpenClickedLink(const QUrl& url);

// What the web module exports under the name below: a new page (owned by the
// caller) or null.
using KTXWebPageMaker = KTXWebPage* (*)(const KTXWebPageOptions& options);
constexpr const char* kKTXWebPageMakerSymbol = "tessalypad_make_web_page";
