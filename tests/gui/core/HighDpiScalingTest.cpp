// The scaling set-up before the application object: the variables for each
// scale factor, and what Qt makes of them in a real process on an X server
// with the given Xft.dpi.
#include "gui/HighDpiScaling.h"
#include "platform/XMonitors.h"
#include "support/PrivateXServer.h"
#include "support/TestChild.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(HighDpiScaling, EnvironmentForEachFactor)
{
    const struct
    {
        double factor;
        int monitors;
        const char* fontDpi;
        const char* screenScaleFactors;
    } cases[] = {
        {1.0, 1, "96", ""},
        {1.25, 2, "96", ""},
        {1.5, 3, "96", ""}, // high DPI for the pictures, yet unscaled
        {1.999, 1, "96", ""},
        {2.0, 1, "", "2"},
        {2.0, 3, "", "2;2;2"},
        {2.5, 2, "", "2.5;2.5"},
        {3.0, 0, "", "3"}, // no monitor reported: one
        {1.0 / 3.0 * 7.0, 1, "", "2.33333"},
    };
    for (const auto& c : cases) {
        const HighDpiEnvironment environment = highDpiEnvironment(c.factor, c.monitors);
        EXPECT_EQ(environment.fontDpi, QByteArray(c.fontDpi)) << c.factor << " x" << c.monitors;
        EXPECT_EQ(environment.screenScaleFactors, QByteArray(c.screenScaleFactors)) << c.factor << " x" << c.monitors;
    }
}

// The program's start in short: the set-up, the application object, and a
// line with what Qt uses.
TP_TEST_CHILD(PrintScaling)
{
    configureHighDpiScaling();
    QApplication app(argc, argv);
    QWidget widget;
    widget.setFont(QFont(QStringLiteral("Arial"), 10));
    std::printf("platform=%s pixels=%d ratio=%g fontdpi=[%s] factors=[%s] pixmaps=%d\n",
                qPrintable(QGuiApplication::platformName()), QFontInfo(widget.font()).pixelSize(),
                QGuiApplication::primaryScreen()->devicePixelRatio(), qgetenv("QT_FONT_DPI").constData(),
                qgetenv("QT_SCREEN_SCALE_FACTORS").constData(),
                int(QCoreApplication::testAttribute(Qt::AA_UseHighDpiPixmaps)));
    return 0;
}

TEST(HighDpiScaling, WhatQtUsesOnAnXServer)
{
    PrivateXServer& server = PrivateXServer::instance();
    if (server.display().isEmpty())
        GTEST_SKIP() << "no X server";
    // Xvfb has one monitor.
    ASSERT_EQ(platform::x11::monitorCount(), 1);

    const struct
    {
        const char* resources;
        const char* expected;
    } cases[] = {
        {"", "platform=xcb pixels=13 ratio=1 fontdpi=[] factors=[] pixmaps=1"},
        {"Xft.dpi:\t120\n", "platform=xcb pixels=13 ratio=1 fontdpi=[] factors=[] pixmaps=1"},
        {"Xft.dpi:\t144\n", "platform=xcb pixels=13 ratio=1 fontdpi=[] factors=[] pixmaps=1"},
        {"Xft.dpi:\t192\n", "platform=xcb pixels=13 ratio=2 fontdpi=[] factors=[2] pixmaps=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resources);
        ASSERT_TRUE(server.setResources(c.resources));
        QProcessEnvironment environment = server.childEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        for (const char* name : {"QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR",
                                 "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING"})
            environment.remove(name);
        // Qt's X11 platform and its keyboard library are not ours to check.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0:strict_string_checks=0");
        const TestChildResult result = runTestChild("PrintScaling", environment);
        ASSERT_TRUE(result.finished) << result.output.constData();
        EXPECT_EQ(result.exitCode, 0) << result.output.constData();
        EXPECT_TRUE(result.output.contains(c.expected)) << result.output.constData();
    }
    server.setResources(QByteArray());
}

} // namespace
