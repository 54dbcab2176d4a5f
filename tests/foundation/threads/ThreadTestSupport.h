// Helpers of the thread and connection tests: capturing log lines and
// waiting for a condition with a deadline.
#pragma once

#include "foundation/DebugLog.h"
#include "support/TestSupport.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
