#include "gui/HighDpiScaling.h"

#include "foundation/DebugLog.h"
#include "gui/ScreenScale.h"
#include "platform/XMonitors.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

ORV_DBG_MODULE("MainWindow")

namespace {

// Runs at the end of the application object's construction: the screens
// exist by then. Asking a screen for its DPI makes Qt read "QT_FONT_DPI"
// (it keeps the value), after which the variable can go.
void forgetFontDpi()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->logicalDotsPerInch();
    }
    qunsetenv("QT_FONT_DPI");
}

} // namespace

HighDpiEnvironment highDpiEnvironment(double scaleFactor, int monitorCount)
{
    HighDpiEnvironment environment;
    if (!(scaleFactor >= 2.0)) {
        environment.fontDpi = "96";
        return environment;
    }
    const QByteArray factor = QByteArray::number(scaleFactor, 'g', 6);
    for (int monitor = 0; monitor < qMax(monitorCount, 1); ++monitor) {
        if (monitor > 0)
            environment.screenScaleFactors += ';';
        environment.screenScaleFactors += factor;
    }
    return environment;
}

void configureHighDpiScaling()
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    const double factor = screenScaleFactor();
    const HighDpiEnvironment environment =
        highDpiEnvironment(factor, factor >= 2.0 ? platform::x11::monitorCount() : 1);
    KTXLOG("Screen scale factor %g", factor);
    if (!environment.fontDpi.isEmpty()) {
        qputenv("QT_FONT_DPI", environment.fontDpi);
        qAddPreRoutine(forgetFontDpi);
    }
    if (!environment.screenScaleFactors.isEmpty()) {
        KTXLOG("QT_SCREEN_SCALE_FACTORS=%s", environment.screenScaleFactors.constData());
        qputenv("QT_SCREEN_SCALE_FACTORS", environment.screenScaleFactors);
    }
}
