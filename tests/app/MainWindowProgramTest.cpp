// The real program on a private X server: what the user sees after the
// start is the main window, mapped at its fixed size.
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

extern "C" const char* __lsan_default_suppressions();

namespace {

QByteArray readLog(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a top-level window of the program ("tessalypad" in its WM_CLASS)
// is viewable at that size.
bool programWindowShown(const QByteArray& display, const QSize& size)
{
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    bool found = false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* wmClass = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                nullptr);
            const std::string classes = wmClass ? std::string(static_cast<const char*>(xcb_get_property_value(wmClass)),
                                                              xcb_get_property_value_length(wmClass))
                                                : std::string();
            free(wmClass);
            if (classes.find("tessalypad") == std::string::npos)
                continue;
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr);
            found = attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    geometry->width == size.width() && geometry->height == size.height();
            free(attributes);
            free(geometry);
        }
        free(tree);
    }
    xcb_disconnect(connection);
    return found;
}

} // namespace

TEST(MainWindowProgram, ShowsTheMainWindowAtStart)
{
    const QByteArray display = PrivateXServer::instance().display();
    if (display.isEmpty())
        GTEST_SKIP() << "no X server";
    QTemporaryDir home;
    QProcessEnvironment env = PrivateXServer::instance().childEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString suppressions = home.filePath(QStringLiteral("lsan.supp"));
    {
        QFile file(suppressions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(__lsan_default_suppressions());
    }
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=%1:print_suppressions=0").arg(suppressions));
    const QString log = home.filePath(QStringLiteral("data/Korvain/TessalyPad/logs/TessalyPad0.log"));

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TP_EXECUTABLE), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    EXPECT_TRUE(waitUntil([&] { return readLog(log).contains("All object init done!"); }, 30000))
        << readLog(log).constData();
    EXPECT_TRUE(waitUntil([&] { return programWindowShown(display, QSize(754, 642)); }, 20000));

    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().right(4000).constData();
}
