// The application object: its language and translations, and its three
// window actions. Each case runs in a process of its own, since a process
// has one application object.
#include "app/KTXTessalyPadApplication.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformationTesting.h"
#include "gui/MainWindowInterface.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// The main window as the actions reach it.
class WindowDouble : public QWidget, public MainWindowInterface
{
public:
    void UpdateProfileMenus() override {}
};

// argv[1]: the program data folder (with its "Translations").
void useProgramFolder(int argc, char** argv)
{
    KTXApplicationInformation_SetProgramLocationForTesting("/nowhere/tessalypad", argc > 1 ? argv[1] : "");
}

} // namespace

TP_TEST_CHILD(ApplicationTexts)
{
    useProgramFolder(argc, argv);
    if (argc > 2 && std::strcmp(argv[2], "debug") == 0)
        dbgcommand("KTXTessalyPadApplication DBG:1");
    int count = 1;
    KTXTessalyPadApplication application(count, argv, 0x050901);
    KTXTessalyPadApplication* app = &application;
    std::printf("texts: %s|%s|%s\n", app->CloseWindowAction()->text().toUtf8().constData(),
                app->MinimizeWindowAction()->text().toUtf8().constData(),
                app->PreferencesAction()->text().toUtf8().constData());
    std::fflush(stdout);
    return 0;
}

TP_TEST_CHILD(ApplicationWindowActions)
{
    useProgramFolder(argc, argv);
    int count = 1;
    KTXTessalyPadApplication application(count, argv, 0x050901);
    KTXTessalyPadApplication* app = &application;
    int failures = 0;
    auto check = [&](bool condition, const char* what) {
        if (!condition) {
            std::printf("failed: %s\n", what);
            ++failures;
        }
    };
    check(app->CloseWindowAction()->shortcut() == QKeySequence(QStringLiteral("Ctrl+W")), "Ctrl+W");
    check(app->MinimizeWindowAction()->shortcut() == QKeySequence(QStringLiteral("Ctrl+M")), "Ctrl+M");

    WindowDouble window;
    window.setWindowTitle(QStringLiteral("Tessaly Pad"));
    RegisterMainWindowInterface(&window);
    window.show();
    check(app->CloseWindowAction()->isEnabled() && app->MinimizeWindowAction()->isEnabled(), "enabled when shown");

    app->MinimizeWindowAction()->trigger();
    check(waitUntil([&] { return window.isMinimized(); }, 5000), "minimised");
    window.showNormal();
    app->CloseWindowAction()->trigger();
    check(!window.isVisible(), "closed");
    check(waitUntil([&] { return QApplication::activeWindow() == nullptr; }, 5000), "no active window");
    window.show();
    window.hide();
    check(!app->CloseWindowAction()->isEnabled() && !app->MinimizeWindowAction()->isEnabled(), "disabled when hidden");

    // Without a preferences dialog the entry does nothing.
    app->PreferencesAction()->trigger();
    RegisterMainWindowInterface(nullptr);
    app->CloseWindowAction()->trigger();
    std::printf("window actions done\n");
    std::fflush(stdout);
    return failures;
}

class Application : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mEnv = QProcessEnvironment::systemEnvironment();
        mEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), mHome.filePath(QStringLiteral("config")));
        mEnv.insert(QStringLiteral("XDG_DATA_HOME"), mHome.filePath(QStringLiteral("data")));
        mEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        mEnv.remove(QStringLiteral("LANGUAGE"));
        ASSERT_TRUE(QDir().mkpath(translations()));
    }

    QString translations() const { return mHome.filePath(QStringLiteral("program/Translations")); }

    void preferLanguage(const QString& language)
    {
        const QString file = mHome.filePath(QStringLiteral("config/Korvain Systems GmbH/TessalyPad.conf"));
        QDir().mkpath(QFileInfo(file).path());
        QFile settings(file);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\npreferred_localized_language=" + language.toUtf8() + "\n");
    }

    void systemLocale(const char* locale)
    {
        mEnv.insert(QStringLiteral("LC_ALL"), QLatin1String(locale));
        mEnv.insert(QStringLiteral("LANG"), QLatin1String(locale));
    }

    // A German catalogue of the program, made with the toolkit's own tool.
    bool makeGermanCatalogue()
    {
        const QString source = mHome.filePath(QStringLiteral("de_DE.ts"));
        QFile ts(source);
        if (!ts.open(QIODevice::WriteOnly))
            return false;
        ts.write(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS><TS version="2.1" language="de_DE">
<context><name>KTXTessalyPadApplication</name>
<message><source>Close Window</source><translation>Fenster schließen</translation></message>
</context></TS>
)");
        ts.close();
        return QProcess::execute(QStringLiteral("lrelease"), {QStringLiteral("-silent"), source, QStringLiteral("-qm"),
                                                              translations() + QStringLiteral("/de_DE.qm")}) == 0;
    }

    TestChildResult run(const char* child, bool debugChannel = false)
    {
        QStringList arguments = {mHome.filePath(QStringLiteral("program"))};
        if (debugChannel)
            arguments << QStringLiteral("debug");
        return runTestChild(child, mEnv, arguments);
    }

    QTemporaryDir mHome;
    QProcessEnvironment mEnv;
};

// The preferred language wins over the system's. A missing catalogue of
// another language is logged; of an English language or the "C" locale,
// whose texts the program has, only on the debug channel ("en" never).
TEST_F(Application, LanguageAndTranslations)
{
    if (!makeGermanCatalogue())
        GTEST_SKIP() << "no lrelease";
    struct Case
    {
        const char* name;
        const char* preferred;
        const char* system;
        bool debugChannel;
        const char* closeText;
        const char* logged; // nullptr: no line about the program's catalogue
    };
    const std::vector<Case> cases = {
        {"preferred German", "de_DE", "en_US.UTF-8", false, "Fenster schließen", nullptr},
        {"preferred English", "en", "de_DE.UTF-8", true, "Close Window", nullptr},
        {"system US English", "", "en_US.UTF-8", false, "Close Window", nullptr},
        {"system US English, debug channel", "", "en_US.UTF-8", true, "Close Window",
         "Could not load the 'en_US' localization"},
        {"C locale", "", "C.UTF-8", false, "Close Window", nullptr},
        {"C locale, debug channel", "", "C.UTF-8", true, "Close Window", "Could not load the 'C' localization"},
        {"system French", "", "fr_FR.UTF-8", false, "Close Window", "Could not load the 'fr_FR' localization"},
        {"system German", "", "de_DE.UTF-8", false, "Fenster schließen", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferLanguage(QLatin1String(c.preferred));
        systemLocale(c.system);
        const TestChildResult result = run("ApplicationTexts", c.debugChannel);
        ASSERT_TRUE(result.finished) << result.output.constData();
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output.contains(QByteArray("texts: ") + c.closeText + "|Minimize Window|Preferences\u2026"))
            << result.output.constData();
        if (c.logged) {
            EXPECT_TRUE(result.output.contains(c.logged)) << result.output.constData();
        } else {
            EXPECT_FALSE(result.output.contains("Could not load the '")) << result.output.constData();
        }
    }
}

// Close and minimise reach the main window; both are enabled while a window
// of the program is shown and disabled once none is shown or active.
TEST_F(Application, WindowActions)
{
    const TestChildResult result = run("ApplicationWindowActions");
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_EQ(result.exitCode, 0) << result.output.constData();
    EXPECT_TRUE(result.output.contains("window actions done")) << result.output.constData();
}
