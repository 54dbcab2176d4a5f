// Pages that their owners keep past the application's end (as a singleton
// of the program does), in a process of their own: the pages are closed
// when the application's event loop ends, while the application object
// exists, and the process ends cleanly, without the engine's warning about
// a page that outlived its profile. What the owner holds then stays safe to
// call, and a page asked for after that is refused.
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

#include <cstring>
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

// A page asked for from a call queued as the event loop ends, which runs in
// a loop of the program's end (as its wait for the keypads to close
// processes events), with or without a page made before: the page is
// refused (null, logged), and the process ends cleanly. A page made there
// would never be closed and would take the process down at its end.
TP_TEST_CHILD(PageAskedForAfterTheEnd)
{
    KTXModules_SetFolderForTesting(TP_MODULE_DIR);
    const bool pageBefore = argc > 1 && std::strcmp(argv[1], "page-before") == 0;
    QApplication app(argc, argv);
    std::unique_ptr<KTXWebPage> before;
    if (pageBefore) {
        int loads = 0;
        KTXWebPageOptions options;
        options.loadFinished = [&loads](bool) { ++loads; };
        before = KTXMakeWebPage(options);
        if (!before)
            return 10;
        before->setHtml(QStringLiteral("<html><body>before</body></html>"));
        if (!waitUntil([&] { return loads > 0; }, kPageMs))
            return 11;
    }
    bool asked = false;
    int lateLoads = 0;
    std::unique_ptr<KTXWebPage> late;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        QTimer::singleShot(0, [&] {
            KTXWebPageOptions options;
            options.loadFinished = [&lateLoads](bool) { ++lateLoads; };
            late = KTXMakeWebPage(options);
            if (late)
                late->setHtml(QStringLiteral("<html><body>late</body></html>"));
            asked = true;
        });
    });
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    if (app.exec() != 0)
        return 12;
    LogCapture log;
    if (!waitUntil([&] { return asked; }, kPageMs))
        return 13;
    if (late) {
        // Kept past the end, as an owner that is never deleted keeps it.
        waitUntil([&] { return lateLoads > 0; }, kPageMs);
        late.release();
        return 14;
    }
    if (!log.contains("No web page: the application's event loop has ended"))
        return 15;
    return 0;
}

TEST(WebPagesAtTheEnd, NoPageIsMadeOnceTheEventLoopHasEnded)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server for QtWebEngine";
    for (const char* mode : {"first-page", "page-before"}) {
        SCOPED_TRACE(mode);
        const TestChildResult child = runTestChild("PageAskedForAfterTheEnd", QProcessEnvironment::systemEnvironment(),
                                                   {QString::fromLatin1(mode)}, 300000);
        ASSERT_TRUE(child.finished) << child.output.constData();
        EXPECT_EQ(child.exitCode, 0) << child.output.constData();
        EXPECT_FALSE(child.output.contains(kEngineWarning)) << child.output.constData();
    }
}

} // namespace
