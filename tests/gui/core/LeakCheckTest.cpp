// The leak check of the test executables: a block that a test leaks fails
// its executable, while nothing of the machine's graphics driver is counted.
// Qt would load the driver through GLX on its X11 and offscreen platforms
// whenever DISPLAY is set, and unload it before the check, so that no
// suppression could name what it leaked; the tests run without OpenGL.
#include "support/PrivateXServer.h"
#include "support/TestChild.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QFile>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define TP_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TP_LEAK_CHECKED 1
#endif
#endif

namespace {

char* volatile gLeaked = nullptr;

TP_TEST_CHILD(LeakABlock)
{
    gLeaked = new char[1000];
    gLeaked[0] = 1;
    gLeaked = nullptr;
    return 0;
}

// Shows a window as the web engine suites do (one GL context shared by
// every page, made with the application object), then names any GL driver
// mapped into the process and fails.
TP_TEST_CHILD(ShowAWindowAndEnd)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(64, 48);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 60000))
        return 3;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 4;
    QByteArrayList drivers;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QByteArray file = line.mid(line.lastIndexOf(' ') + 1);
        if ((file.endsWith("_dri.so") || file.contains("libGLX_mesa") || file.contains("libEGL_mesa")) &&
            !drivers.contains(file))
            drivers << file;
    }
    if (!drivers.isEmpty()) {
        std::fprintf(stderr, "GL driver loaded: %s\n", drivers.join(' ').constData());
        return 5;
    }
    return 0;
}

TEST(LeakCheck, WhatATestLeaksFailsItsExecutable)
{
#ifndef TP_LEAK_CHECKED
    GTEST_SKIP() << "built without the leak check";
#endif
    const TestChildResult result = runTestChild("LeakABlock", QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(result.finished) << result.output.constData();
    EXPECT_NE(result.exitCode, 0) << result.output.constData();
    EXPECT_TRUE(result.output.contains("ERROR: LeakSanitizer: detected memory leaks")) << result.output.constData();
    EXPECT_TRUE(result.output.contains("Direct leak of 1000 byte(s) in 1 object(s)")) << result.output.constData();
}

// A window shown on an X server, by either platform, loads no GL driver and
// leaves no leak behind.
TEST(LeakCheck, AWindowOnTheDisplayLoadsNoGLDriverOnEitherPlatform)
{
    PrivateXServer& server = PrivateXServer::instance();
    if (server.display().isEmpty())
        GTEST_SKIP() << "no X server";
    for (const char* platform : {"offscreen", "xcb"}) {
        SCOPED_TRACE(platform);
        QProcessEnvironment environment = server.childEnvironment();
        environment.insert("QT_QPA_PLATFORM", platform);
        // The X11 keyboard library reads past the end of the names it copies
        // with strndup (within the strings' bounds); strict checks report that.
        environment.insert("ASAN_OPTIONS", "detect_leaks=1:strict_string_checks=0");
        const TestChildResult result = runTestChild("ShowAWindowAndEnd", environment);
        ASSERT_TRUE(result.finished) << result.output.constData();
        EXPECT_EQ(result.exitCode, 0) << result.output.constData();
        EXPECT_FALSE(result.output.contains("LeakSanitizer")) << result.output.constData();
    }
}

} // namespace
