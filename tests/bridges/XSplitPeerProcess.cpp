/*
 * Runs the fake plugin as a child process and turns its standard output into whole lines that a
 * test can count. Both the ready-read signal and each count drain the output through the same
 * step, so a wait sees whatever has arrived. Lines pile up until the next start, which makes the
 * counts totals since then.
 */
#include "XSplitPeerProcess.h"

#include "BuildPaths.h"

#include <QProcessEnvironment>

XSplitPeerProcess::XSplitPeerProcess()
{
    QObject::connect(&mProcess, &QProcess::readyReadStandardOutput, [this] { collect(); });
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

XSplitPeerProcess::~XSplitPeerProcess()
{
    kill();
}

bool XSplitPeerProcess::start()
{
    mLines.clear();
    mPartial.clear();
    // Read at each start, so the child gets the $XDG_RUNTIME_DIR that is set at that moment.
    mProcess.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    mProcess.start(QStringLiteral(TP_XSPLIT_PLUGIN_PEER), QStringList());
    if (!mProcess.waitForStarted(kStartTimeoutMs))
        return false;
    return waitForLine("ready", 1, kStartTimeoutMs);
}

void XSplitPeerProcess::command(const std::string& line)
{
    mProcess.write(QByteArray::fromStdString(line + "\n"));
    mProcess.waitForBytesWritten(1000);
}

void XSplitPeerProcess::collect()
{
    mPartial.append(mProcess.readAllStandardOutput());
    // A read may end inside a line: "rea" then "dy\nco" gives "ready" and keeps "co" for the next
    // read.
    for (int end; (end = mPartial.indexOf('\n')) >= 0;) {
        mLines.append(QString::fromUtf8(mPartial.left(end)));
        mPartial.remove(0, end + 1);
    }
}

int XSplitPeerProcess::countLines(const std::string& line)
{
    collect();
    return int(mLines.count(QString::fromStdString(line)));
}

bool XSplitPeerProcess::waitForLine(const std::string& line, int count, int timeoutMs)
{
    return waitUntil([&] { return countLines(line) >= count; }, timeoutMs);
}

bool XSplitPeerProcess::waitForExit(int timeoutMs)
{
    if (mProcess.state() == QProcess::NotRunning)
        return true;
    if (mProcess.waitForFinished(timeoutMs))
        return true;
    // The false result tells the test that the program did not end by itself.
    kill();
    return false;
}

void XSplitPeerProcess::kill()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }
}
