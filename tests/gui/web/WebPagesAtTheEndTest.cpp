// Pages that their owners keep past the application's end (as a singleton
// of the program does), in a process of their own: the pages are closed
// when the application's event loop ends, while the application object
// exists, and the process ends cleanly, without the engine's warning about
// a page that outlived its profile. What the owner holds then stays safe to
// call.
#include "BuildPaths.h"
#include "foundation/ModulesTesting.h"
#include "gui/WebPages.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

const int kPageMs = 60000;
const char kEngineWarning[] = "Release of profile requested but WebEnginePage still not deleted";

// Two loaded pages that nothing deletes, as a never-deleted owner keeps them.
KTXWebPage* gKept[2] = {};
QPointer<QWidget> gViews[2];

// 0 when every kept page is closed and what is left of it answers as a
// closed page does.
int checkClosed()
{
    for (int i = 0; i < 2; ++i) {
        if (gViews[i] || gKept[i]->view())
            return 20 + i;
        bool answered = false;
        QVariant result(1);
        gKept[i]->runJavaScript(QStringLiteral("1"), [&](const QVariant& value) {
            answered = true;
            result = value;
        });
        if (!answered || result.isValid())
            return 30 + i;
        gKept[i]->load(QUrl(QStringLiteral("about:blank")));
        gKept[i]->setHtml(QStringLiteral("<p>late</p>"));
        gKept[i]->offer(QStringLiteral("late"), nullptr);
        if (!gKept[i]->url().isEmpty() || gKept[i]->view())
            return 40 + i;
    }
    return 0;
}

TP_TEST_CHILD(PagesKeptPastTheEnd)
{
    KTXModules_SetFolderForTesting(TP_MODULE_DIR);
    QApplication app(argc, argv);
    for (int i = 0; i < 2; ++i) {
        int loads = 0;
        KTXWebPageOptions options;
        options.loadFinished = [&loads](bool) { ++loads; };
        std::unique_ptr<KTXWebPage> page = KTXMakeWebPage(options);
        if (!page)
            return 10;
        page->setHtml(QStringLiteral("<html><body>kept</body></html>"));
        if (!waitUntil([&] { return loads > 0; }, kPageMs))
            return 11;
        gViews[i] = page->view();
        gKept[i] = page.release();
    }
    // As SIGTERM and "--quit" end the program's loop.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    if (app.exec() != 0)
        return 12;
    return checkClosed();
}

TEST(WebPagesAtTheEnd, PagesKeptPastTheEventLoopAreClosedAtItsEnd)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server for QtWebEngine";
    const TestChildResult child =
        runTestChild("PagesKeptPastTheEnd", QProcessEnvironment::systemEnvironment(), QStringList(), 300000);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
    EXPECT_FALSE(child.output.contains(kEngineWarning)) << child.output.constData();
}

} // namespace
