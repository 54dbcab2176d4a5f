#include "gui/web/WebEnginePage.h"

#include <QOpenGLContext>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Where the toolkit has no OpenGL (the program's start goes without it),
// the views are drawn by Qt Quick's software renderer, as the engine's own
// frames then are, unless the user chose a renderer.
void chooseRenderer()
{
    static const bool chosen = [] {
        const QOpenGLContext* shared = QOpenGLContext::globalShareContext();
        if ((!shared || !shared->isValid()) && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        return true;
    }();
    (void)chosen;
}

} // namespace

KTXWebEnginePage::KTXWebEnginePage(QWebEngineProfile* profile, const KTXWebPageOptions& options)
    : QWebEnginePage(profile), mOptions(options)
{
}

bool KTXWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type != NavigationTypeLinkClicked || !mOptions.linkClicked)
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    mOptions.linkClicked(url);
    return false;
}

void KTXWebEnginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                int lineNumber, const QString& sourceID)
{
    if (mOptions.consoleMessage)
        mOptions.consoleMessage(static_cast<int>(level), message, lineNumber, sourceID);
    else
        QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

KTXWebEngineWebPage::KTXWebEngineWebPage(const KTXWebPageOptions& options)
    : mView((chooseRenderer(), new QWebEngineView())),
      mProfile(new QWebEngineProfile()), // no storage name: off the record
      mPage(new KTXWebEnginePage(mProfile, options))
{
    mView->setPage(mPage);
    mView->setObjectName(options.objectName);
    if (options.loadFinished)
        QObject::connect(mView, &QWebEngineView::loadFinished, mView, options.loadFinished);
}

KTXWebEngineWebPage::~KTXWebEngineWebPage()
{
    // Nothing of the teardown reaches the owner as the end of a load. The
    // channel and the page leave the view first; the profile goes after the
    // page made on it, the view last.
    QObject::disconnect(mView, &QWebEngineView::loadFinished, nullptr, nullptr);
    mPage->setWebChannel(nullptr);
    mView->setPage(nullptr);
    delete mChannel;
    delete mPage;
    delete mProfile;
    mView->close();
    delete mView;
}

QWidget* KTXWebEngineWebPage::view() const
{
    return mView;
}

void KTXWebEngineWebPage::load(const QUrl& url)
{
    mView->load(url);
}

void KTXWebEngineWebPage::setHtml(const QString& html)
{
    mView->setHtml(html);
}

QUrl KTXWebEngineWebPage::url() const
{
    return mView->url();
}

void KTXWebEngineWebPage::offer(const QString& name, QObject* object)
{
    if (!mChannel) {
        mChannel = new QWebChannel(mPage);
        mPage->setWebChannel(mChannel);
    }
    mChannel->registerObject(name, object);
}

void KTXWebEngineWebPage::runJavaScript(const QString& script, const std::function<void(const QVariant&)>& done)
{
    if (done)
        mPage->runJavaScript(script, [done](const QVariant& result) { done(result); });
    else
        mPage->runJavaScript(script);
}
