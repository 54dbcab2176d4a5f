// The web module missing (a broken installation) or of another build (a
// package upgraded while the program runs), in a process of its own (a
// module once loaded stays): no page is made, and the log says why, once.
#include "BuildPaths.h"
#include "foundation/Modules.h"
#include "foundation/ModulesTesting.h"
#include "gui/WebPages.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// A child starts and ends an instrumented executable: under load (the
// stress runs) that alone can take a minute.
const int kChildMs = 180000;

TP_TEST_CHILD(WebPageWithoutItsModule)
{
    QApplication app(argc, argv);
    // The module folder and the reason the log gives (default: an empty
    // folder, the module missing).
    QTemporaryDir empty;
    KTXModules_SetFolderForTesting(argc > 1 ? argv[1] : empty.path().toStdString());
    const std::string refusal = "No web page: " + std::string(argc > 2 ? argv[2] : "the web module is not available");
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        if (KTXMakeWebPage(KTXWebPageOptions()))
            return 10;
    }
    if (KTXModuleLoaded("web"))
        return 11;
    int tries = 0;
    int refusals = 0;
    for (const std::string& line : log.lines()) {
        tries += line.find("tessalypad-web.so") != std::string::npos;
        refusals += line.find(refusal) != std::string::npos;
    }
    return tries == 1 && refusals == 2 ? 0 : 12;
}

TEST(WebModule, WithoutItNoPageIsMadeAndTheLogSaysWhy)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const TestChildResult child = runTestChild("WebPageWithoutItsModule", environment, {}, kChildMs);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}

TEST(WebModule, OfAnotherBuildNoPageIsMadeAndTheLogAsksForARestart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(TP_OTHER_BUILD_MODULE), folder.path() + "/tessalypad-web.so"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const TestChildResult child = runTestChild(
        "WebPageWithoutItsModule", environment,
        {folder.path(), QStringLiteral("the program was updated while it ran and wants a restart")}, kChildMs);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}
