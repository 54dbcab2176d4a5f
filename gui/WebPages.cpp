#include "gui/WebPages.h"

#include "foundation/DebugLog.h"
#include "foundation/Modules.h"
#include "platform/WebBrowser.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPointer>

#include <algorithm>
#include <vector>

ORV_DBG_MODULE("WebPages")

// The toolkit's global share context, which Qt's GUI library exports for
// its other modules (QtWebEngine among them) to set.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

QOpenGLContext* gShareContext = nullptr;

// While the application object ends, before its platform goes.
void deleteShareContext()
{
    qt_gl_set_global_share_context(nullptr);
    delete gShareContext;
    gShareContext = nullptr;
}

// The engine shares its OpenGL contexts with the toolkit's global share
// context, which the toolkit makes at the start when asked to. The program
// does not ask (it would load the OpenGL driver at every start): the context
// is set here, before the engine is loaded, as the engine itself would make
// it. It is made real only where the user chose the toolkit's OpenGL
// integration (QT_XCB_GL_INTEGRATION); the program's start goes without one,
// and the pages are then drawn in software.
void provideShareContext()
{
    if (!QCoreApplication::instance() || QOpenGLContext::globalShareContext())
        return;
    gShareContext = new QOpenGLContext();
    const QByteArray integration = qgetenv("QT_XCB_GL_INTEGRATION");
    if (!integration.isEmpty() && integration != "none" && !gShareContext->create())
        KTXLOG("No OpenGL context for the web pages: they are drawn in software");
    qt_gl_set_global_share_context(gShareContext);
    qAddPostRoutine(deleteShareContext);
}

// A page of the module as its owner holds it: the module's page until it
// is deleted or closed, then nothing (gui/WebPages.h).
class OpenWebPage final : public KTXWebPage
{
public:
    explicit OpenWebPage(KTXWebPage* page);
    ~OpenWebPage() override;
    OpenWebPage(const OpenWebPage&) = delete;
    OpenWebPage& operator=(const OpenWebPage&) = delete;

    // Deletes the module's page; the rest stays.
    void close() { mPage.reset(); }

    QWidget* view() const override { return mPage ? mPage->view() : nullptr; }
    void load(const QUrl& url) override
    {
        if (mPage)
            mPage->load(url);
    }
    void setHtml(const QString& html) override
    {
        if (mPage)
            mPage->setHtml(html);
    }
    QUrl url() const override { return mPage ? mPage->url() : QUrl(); }
    void offer(const QString& name, QObject* object) override
    {
        if (mPage)
            mPage->offer(name, object);
    }
    void runJavaScript(const QString& script, const std::function<void(const QVariant&)>& done) override
    {
        if (mPage)
            mPage->runJavaScript(script, done);
        else if (done)
            done(QVariant());
    }

private:
    std::unique_ptr<KTXWebPage> mPage;
};

// The pages made and not yet deleted or closed, oldest first.
std::vector<OpenWebPage*> gOpenPages;

OpenWebPage::OpenWebPage(KTXWebPage* page) : mPage(page)
{
    gOpenPages.push_back(this);
}

OpenWebPage::~OpenWebPage()
{
    const auto found = std::find(gOpenPages.begin(), gOpenPages.end(), this);
    if (found != gOpenPages.end())
        gOpenPages.erase(found);
}

// Closes every page still open, newest first, one at a time: an owner's
// callback that runs meanwhile (a console that writes its counts, a script's
// answer) may delete another page, which then leaves the list itself.
void closeOpenPages()
{
    if (gOpenPages.empty())
        return;
    KTXLOG("Closing %zu web page(s) as the application ends", gOpenPages.size());
    while (!gOpenPages.empty()) {
        OpenWebPage* page = gOpenPages.back();
        gOpenPages.pop_back();
        page->close();
    }
}

// The application object whose event loop has ended: it gets no new page,
// as nothing would close one.
QPointer<QCoreApplication> gEndedApplication;

void endPages()
{
    gEndedApplication = QCoreApplication::instance();
    closeOpenPages();
}

// For every application object, as it is made: the pages still open are
// closed when its event loop ends, before the engine, the toolkit's scene
// graph and the application object end; a page asked for after that (by
// work that the program's end still runs in loops of its own) is refused.
// (The routines of the application object's end are no place for it: the
// engine and the scene graph add theirs as a page is first shown, and end
// before a routine added earlier could close it.)
void closePagesAtTheEnd()
{
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &endPages);
}
Q_COREAPP_STARTUP_FUNCTION(closePagesAtTheEnd)

} // namespace

std::unique_ptr<KTXWebPage> KTXMakeWebPage(const KTXWebPageOptions& options)
{
    if (gEndedApplication && gEndedApplication == QCoreApplication::instance()) {
        KTXLOG("No web page: the application's event loop has ended");
        return nullptr;
    }
    provideShareContext();
    const auto make = reinterpret_cast<KTXWebPageMaker>(KTXModuleFunction("web", kKTXWebPageMakerSymbol));
    if (!make) {
        KTXLOG("No web page: %s", KTXModuleProblem("web").c_str());
        return nullptr;
    }
    KTXWebPage* page = make(options);
    if (!page)
        return nullptr;
    return std::make_unique<OpenWebPage>(page);
}

void KTXOpenClickedLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        platform::openAddress(url);
    else
        KTXLOG("Not opening a clicked link of scheme \"%s\": only http and https links go to the browser",
               scheme.toUtf8().constData());
}
