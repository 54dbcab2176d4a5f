#include "support/TestSupport.h"

#include "foundation/DebugLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

LogCapture::LogCapture()
{
    dbgcommand("null");
    dbgsetcallback(&LogCapture::receive, this);
    dbgcommand("callback");
}

LogCapture::~LogCapture()
{
    dbgcommand("nocallback");
    dbgsetcallback(nullptr, nullptr);
    dbgcommand("oslog");
}

bool LogCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Line& line : mLines) {
        if (line.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> texts;
    for (const Line& line : mLines)
        texts.push_back(line.text);
    return texts;
}

std::vector<LogCapture::Line> LogCapture::LinesOf(const std::string& function) const
{
    const std::string field = function + "(): ";
    std::vector<Line> found;
    std::lock_guard<std::mutex> lock(mMutex);
    for (const Line& line : mLines) {
        const size_t at = line.text.find(field);
        if (at == std::string::npos)
            continue;
        Line copy = line;
        size_t start = at + field.size();
        while (start < copy.text.size() && copy.text[start] == ' ')
            ++start;
        size_t end = copy.text.size();
        while (end > start && (copy.text[end - 1] == '\n' || copy.text[end - 1] == '\r'))
            --end;
        copy.message = copy.text.substr(start, end - start);
        found.push_back(copy);
    }
    return found;
}

void LogCapture::receive(void* self, int level, const char* line, int length)
{
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mMutex);
    capture->mLines.push_back({level, std::string(line, size_t(length)), std::string()});
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const bool onAppThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (onAppThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : mName(name)
{
    if (const char* old = getenv(name))
        mOld = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (mOld)
        setenv(mName.c_str(), mOld->c_str(), 1);
    else
        unsetenv(mName.c_str());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

unsigned ordinaryUserId()
{
    return geteuid() == 0 ? 65534u : unsigned(geteuid());
}

bool runAsOrdinaryUser(const std::function<void()>& function)
{
    bool ran = false;
    std::thread thread([&] {
        if (geteuid() == 0) {
            // Raw system calls: they change this thread's credentials alone
            // (the C library's wrappers would change every thread's). The
            // thread ends with them.
            const long nobody = 65534;
            if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
                syscall(SYS_setresuid, nobody, nobody, nobody) != 0)
                return;
        }
        ran = true;
        function();
    });
    thread.join();
    return ran;
}
