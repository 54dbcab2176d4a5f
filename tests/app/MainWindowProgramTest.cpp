// The real program on a private X server: what the user sees after the
// start is the main window, mapped at its fixed size.
#include "ProgramFixture.h"

using MainWindowProgram = ProgramFixture;

TEST_F(MainWindowProgram, ShowsTheMainWindowAtStart)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    QProcess& program = start({});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    EXPECT_TRUE(waitUntil([&] { return windowShown(program, QSize(754, 642)); }, kProgramWaitMs));
    EXPECT_EQ(terminate(program), 0);
}

// A start loads what it shows: with the main window up, neither the web
// engine nor the multimedia library is in the process (they come with the
// first page and the first sound), nor the machine's OpenGL driver, which
// the toolkit would load for its GL integration had the user not chosen one
// (the suite's own environment chooses none: here the program starts without
// that choice, as from the desktop).
TEST_F(MainWindowProgram, StartsWithoutTheWebEngineTheSoundLibraryOrTheOpenGLDriver)
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    mEnv.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    mEnv.remove(QStringLiteral("QT_QPA_OFFSCREEN_NO_GLX"));
    QProcess& program = start({});
    ASSERT_TRUE(waitUntilRunning(program)) << log().constData();
    ASSERT_TRUE(waitUntil([&] { return windowShown(program, QSize(754, 642)); }, kProgramWaitMs));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libQt5Widgets")); // the listing is real
    for (const char* library : {"libQt5WebEngineCore", "libQt5WebEngineWidgets", "libQt5Multimedia", "tessalypad-web",
                                "tessalypad-sound", "glx-integration", "libGLX_mesa", "_dri.so", "libEGL_mesa"})
        EXPECT_FALSE(mapped.contains(library)) << library;
    EXPECT_EQ(terminate(program), 0);
}
