// The web module missing (a broken installation), in a process of its own
// (a module once loaded stays): no page is made, and the log says why, once.
#include "foundation/Modules.h"
#include "foundation/ModulesTesting.h"
#include "gui/WebPages.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TP_TEST_CHILD(WebPageWithoutItsModule)
{
    QApplication app(argc, argv);
    QTemporaryDir empty;
    KTXModules_SetFolderForTesting(empty.path().toStdString());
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
        tries += line.find("Cannot load the web module") != std::string::npos;
        refusals += line.find("No web page: the web module is not available") != std::string::npos;
    }
    return tries == 1 && refusals == 2 ? 0 : 12;
}

TEST(WebModule, WithoutItNoPageIsMadeAndTheLogSaysWhy)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const TestChildResult child = runTestChild("WebPageWithoutItsModule", environment);
    ASSERT_TRUE(child.finished) << child.output.constData();
    EXPECT_EQ(child.exitCode, 0) << child.output.constData();
}
