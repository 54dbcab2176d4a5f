// The program's command line and its identity on the desktop: the options
// the program knows, run as processes of their own; the instance and class
// names and the icon that the main window shows the desktop.
#include "BuildPaths.h"
#include "ProgramFixture.h"

#include "foundation/Version.h"
#include "profiles/ProfileArchive.h"
#include "resources/TPResources.h"
#include "support/ImageCompare.h"
#include "support/X11ProcessWindow.h"

#include <QFileInfo>

namespace {

struct Finished
{
    int exitCode = -1000;
    QByteArray out;
    QByteArray err;
};

} // namespace

class CommandLine : public ProgramFixture
{
protected:
    // Runs the program to its end with the arguments.
    Finished run(const QStringList& arguments)
    {
        QProcess program;
        program.setProcessEnvironment(mEnv);
        program.start(QStringLiteral(TP_EXECUTABLE), arguments);
        Finished result;
        if (!program.waitForFinished(kProgramWaitMs) || program.exitStatus() != QProcess::NormalExit) {
            program.kill();
            program.waitForFinished(10000);
            return result;
        }
        result.exitCode = program.exitCode();
        result.out = program.readAllStandardOutput();
        result.err = program.readAllStandardError();
        return result;
    }

    // A profile archive holding one profile named name.
    QString makeArchive(const QString& name)
    {
        const QString folder = mHome.filePath(QStringLiteral("export/0F0E0D0C.tyProfile"));
        QDir().mkpath(folder);
        QFile manifest(folder + "/manifest.json");
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write(QStringLiteral(R"({"Actions":{},"Name":"%1","Version":"1.0"})").arg(name).toUtf8());
        manifest.close();
        const QString archive = mHome.filePath(QStringLiteral("export/%1.tessalyPadProfile").arg(name));
        EXPECT_TRUE(ProfileArchive::zipPath(folder.toStdString(), archive.toStdString()));
        return archive;
    }
};

// The words that end the program at once: help and version on standard
// output with 0; an unknown option, or a value for an option that takes
// none, with the usage on standard error and 2. None of them starts the
// program (no log file).
TEST_F(CommandLine, OptionsThatEndAtOnce)
{
    const QByteArray version = QByteArray("Tessaly Pad ") + kTessalyPadVersion + "\n";
    struct Case
    {
        QStringList arguments;
        int exitCode;
        std::vector<QByteArray> out; // parts of standard output (none: it stays empty)
        QByteArray error;            // a part of standard error ("": it stays empty)
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")},
         0,
         {"Usage: ", "--help", "--version", "--runinbk", "--quit", "[profile]", "One instance runs per\nuser;"},
         ""},
        {{QStringLiteral("-h")}, 0, {"Usage: "}, ""},
        {{QStringLiteral("--version")}, 0, {version}, ""},
        {{QStringLiteral("--runinbk"), QStringLiteral("--help")}, 0, {"Usage: "}, ""},
        {{QStringLiteral("--bogus")}, 2, {}, "Unknown option 'bogus'."},
        {{QStringLiteral("--quitx")}, 2, {}, "Unknown option 'quitx'."},
        {{QStringLiteral("--runinbk=yes")}, 2, {}, "Unexpected value after '--runinbk'."},
        {{QStringLiteral("some.tessalyPadProfile"), QStringLiteral("--bogus")}, 2, {}, "Unknown option 'bogus'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Finished result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        if (c.out.empty()) {
            EXPECT_EQ(result.out, QByteArray());
        }
        for (const QByteArray& part : c.out)
            EXPECT_TRUE(result.out.contains(part)) << result.out.constData();
        if (c.error.isEmpty()) {
            EXPECT_EQ(result.err, QByteArray());
        } else {
            EXPECT_TRUE(result.err.contains(c.error)) << result.err.constData();
            EXPECT_TRUE(result.err.contains("Usage: ")) << result.err.constData();
        }
        EXPECT_FALSE(QFile::exists(logsFolder()));
    }
    // "--quit" with nobody running: 0, and no log file either; nothing on
    // standard output or standard error (see RuntimeFolderTest for the
    // other starts that do not run).
    const Finished quit = run({QStringLiteral("--quit")});
    EXPECT_EQ(quit.exitCode, 0);
    EXPECT_FALSE(QFile::exists(logsFolder()));
    EXPECT_EQ(quit.out, QByteArray());
    EXPECT_EQ(quit.err.toStdString(), "");
}

// A profile archive as the first argument starts the program and imports
// it; an unknown option meanwhile ends with 2 and hands nothing to the
// running instance.
TEST_F(CommandLine, AFileStartsAndImportsAnUnknownOptionHandsNothingOver)
{
    const QString archive = makeArchive(QStringLiteral("From The Command Line"));
    QProcess& program = start({archive});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    EXPECT_TRUE(
        waitUntil([&] { return log().contains("Imported " + archive.toUtf8() + " as profile "); }, kProgramWaitMs))
        << log().constData();

    const Finished bogus = run({QStringLiteral("--bogus"), archive});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_FALSE(log().contains("Another Tessaly Pad instance is running. Quit!")) << log().constData();
    EXPECT_EQ(log().count("Imported "), 1);
    EXPECT_EQ(terminate(program), 0);
}

// The main window carries the instance name "tessalypad" and the class
// "Tessaly Pad" (which the desktop entry names as StartupWMClass) and the
// program's icon in both sizes. The start says nothing on standard error
// that a user would take for a fault: no toolkit warning about the network
// polling, no missing catalogue for the "C" locale.
TEST_F(CommandLine, TheMainWindowCarriesTheProgramsIdentity)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    TPResources_Init();
    mEnv.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    mEnv.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    mEnv.remove(QStringLiteral("LANGUAGE"));
    mPrograms.push_back(std::make_unique<QProcess>());
    QProcess& program = *mPrograms.back();
    program.setProcessEnvironment(mEnv);
    program.start(QStringLiteral(TP_EXECUTABLE), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    ASSERT_TRUE(waitUntil([&] { return windowShown(program); }, kProgramWaitMs));

    const X11WindowIdentity identity =
        x11ProcessWindowIdentity(mDisplay, quint32(program.processId()), QSize(754, 642));
    ASSERT_TRUE(identity.found);
    EXPECT_EQ(identity.wmClass, QByteArray("tessalypad\0Tessaly Pad\0", 23));
    std::map<int, QImage> icons;
    for (const QImage& icon : identity.icons)
        icons[icon.width()] = icon;
    ASSERT_EQ(icons.count(64), 1u);
    ASSERT_EQ(icons.count(128), 1u);
    EXPECT_TRUE(imagecompare::picturesMatch(icons[64], QImage(QStringLiteral(":/images/logo.png"))));
    EXPECT_TRUE(imagecompare::picturesMatch(icons[128], QImage(QStringLiteral(":/images/logo@2x.png"))));

    EXPECT_EQ(terminate(program), 0);
    // The toolkit's messages go into the log, and from there to standard
    // error once the start runs as the instance.
    const QByteArray errors = program.readAllStandardError() + log();
    EXPECT_FALSE(errors.contains("Timers cannot have negative intervals")) << errors.constData();
    EXPECT_FALSE(errors.contains("localization")) << errors.constData();
}
