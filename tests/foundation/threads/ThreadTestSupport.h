// Helpers of the thread and connection tests: capturing log lines and
// waiting for a condition with a deadline.
#pragma once

#include "foundation/DebugLog.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Collects every log line written while it exists.
class LogCapture
{
public:
    LogCapture()
    {
        dbgsetcallback(&LogCapture::Receive, this);
        dbgcommand("callback");
    }
    ~LogCapture()
    {
        dbgcommand("nocallback");
        dbgsetcallback(nullptr, nullptr);
    }

    struct Line
    {
        int level;
        std::string text;    // the whole line
        std::string message; // what follows the function field
    };

    // The lines written under the given function name.
    std::vector<Line> LinesOf(const std::string& function) const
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

private:
    static void Receive(void* self, int level, const char* line, int length)
    {
        auto* capture = static_cast<LogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mMutex);
        capture->mLines.push_back({level, std::string(line, static_cast<size_t>(length)), std::string()});
    }

    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};

// Polls the condition until it holds or the deadline passes.
template <typename Condition> bool WaitUntil(Condition condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Signals and slots for the connection tests.
class SignalProbe : public QObject
{
    Q_OBJECT
public:
    std::atomic<int> pings{0};
    std::atomic<int> values{0};

    QString LastValue() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastValue;
    }
    QThread* LastValueThread() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastValueThread;
    }

signals:
    void ping();

public slots:
    void onPing() { ++pings; }
    void onValue(const QString& value)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastValue = value;
            mLastValueThread = QThread::currentThread();
        }
        ++values;
    }

private:
    mutable std::mutex mMutex;
    QString mLastValue;
    QThread* mLastValueThread = nullptr;
};
