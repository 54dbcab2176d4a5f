/*
 * Builds one temporary folder for the test process and points the config, data and system bus
 * variables below it during static initialisation. testRootFolder() hands out that same folder
 * afterwards.
 */
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

namespace {

struct PrivateFolders
{
    QTemporaryDir root;
    PrivateFolders()
    {
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.filePath(QStringLiteral("no-bus")).toUtf8());
    }
};

PrivateFolders& privateFolders()
{
    // Created on first use, so the order of static initialisers does not matter.
    static PrivateFolders folders;
    return folders;
}

// Before main: the settings store must not see the user's own folders.
const bool gFoldersReady = (privateFolders(), true);

} // namespace

QString testRootFolder()
{
    return privateFolders().root.path();
}
