#include "gui/WebPages.h"

#include "foundation/DebugLog.h"
#include "foundation/Modules.h"
#include "platform/WebBrowser.h"

#include <QCoreApplication>
#include <QOpenGLContext>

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

} // namespace

std::unique_ptr<KTXWebPage> KTXMakeWebPage(const KTXWebPageOptions& options)
{
    provideShareContext();
    const auto make = reinterpret_cast<KTXWebPageMaker>(KTXModuleFunction("web", kKTXWebPageMakerSymbol));
    if (!make) {
        KTXLOG("No web page: the web module is not available");
        return nullptr;
    }
    return std::unique_ptr<KTXWebPage>(make(options));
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
