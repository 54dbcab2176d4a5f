// What the XSplit benchmarks share: the runtime folder in which the program
// and the fake plugin of the tests (tests/bridges/peers) meet, and the
// plugin's start, which reports what the plugin said when it did not start.
#pragma once

#include "bridges/xsplit/XSplitPluginIPCClient.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace xsplitbench {

// A private runtime folder whose sockets' paths fit an AF_UNIX address
// (108 bytes with the NUL): in the temporary folder when its path is short
// enough, else in /tmp, so that a long TMPDIR does not keep the plugin from
// listening.
inline std::unique_ptr<QTemporaryDir> makeRuntimeFolder()
{
    const QString pattern = QStringLiteral("/tp-xsplit-XXXXXX");
    const size_t longestName =
        std::max(std::strlen(kXSplitPluginClientPipeName), std::strlen(kXSplitPluginServerPipeName));
    const size_t room = sizeof(sockaddr_un{}.sun_path);
    QString base = QDir::tempPath();
    if (size_t(QFile::encodeName(base + pattern).size()) + 1 + longestName + 1 > room)
        base = QStringLiteral("/tmp");
    return std::make_unique<QTemporaryDir>(base + pattern);
}

// Starts the fake plugin with this process's environment and waits (10 s at
// most) for its "ready" line. When it does not come, *problem holds what the
// plugin wrote (its other lines and its standard error) and how it ended.
inline bool startPlugin(QProcess& plugin, const QString& program, QByteArray* problem)
{
    plugin.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    plugin.start(program, QStringList());
    QByteArray said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        while (plugin.canReadLine()) {
            const QByteArray line = plugin.readLine().trimmed();
            if (line == "ready")
                return true;
            said += line + '\n';
        }
        if (plugin.state() == QProcess::NotRunning)
            break;
        plugin.waitForReadyRead(100);
    }
    said += plugin.readAllStandardOutput() + plugin.readAllStandardError();
    if (plugin.state() == QProcess::NotRunning)
        said += plugin.error() == QProcess::FailedToStart ? "could not be started: " + plugin.errorString().toUtf8()
                                                          : "ended with " + QByteArray::number(plugin.exitCode());
    else
        said += "no \"ready\" within 10 s";
    *problem = said.trimmed();
    return false;
}

} // namespace xsplitbench
