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

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

LogCapture::LogCapture()
{
    dbgsetcallback(&LogCapture::receive, this);
    dbgcommand("callback");
}

LogCapture::~LogCapture()
{
    dbgcommand("nocallback");
    dbgsetcallback(nullptr, nullptr);
}

bool LogCapture::contains(const std::string& text) const
{
    for (const std::string& line : mLines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

void LogCapture::receive(void* self, int, const char* line, int length)
{
    static_cast<LogCapture*>(self)->mLines.emplace_back(line, size_t(length));
}
