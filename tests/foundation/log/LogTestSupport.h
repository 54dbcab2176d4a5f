// Shared pieces of the log tests: a fixture that starts every test from the
// initial options with only the callback sink on, and collects the lines.
#pragma once

#include "foundation/DebugLog.h"
#include "foundation/DebugLogTesting.h"

#include <QRegularExpression>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// True when the pattern matches the text from its start; with inWhole set it
// must match the whole text.
inline bool matchesPattern(const std::string& inText, const std::string& inPattern, bool inWhole = true)
{
    const QString pattern = QStringLiteral("\\A(?:") + QString::fromStdString(inPattern) +
                            (inWhole ? QStringLiteral(")\\z") : QStringLiteral(")"));
    const QRegularExpression expression(pattern);
    EXPECT_TRUE(expression.isValid()) << inPattern;
    return expression.match(QString::fromStdString(inText)).hasMatch();
}

struct CollectedLine
{
    int level;
    std::string text;
};

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(kDbgSinkCallback); }

    // Back to the initial options with the given sinks on and this fixture's
    // callback installed.
    void reset(int inSinks)
    {
        dbgtest_reset(inSinks);
        dbgsetcallback(&LogTest::collect, this);
    }

    void TearDown() override { dbgtest_reset(0); }

    std::vector<CollectedLine> takeLines()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<CollectedLine> lines;
        lines.swap(mLines);
        return lines;
    }

    // The one line collected since the last call (fails when there is not
    // exactly one).
    std::string takeLine()
    {
        const std::vector<CollectedLine> lines = takeLines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines.back().text;
    }

private:
    static void collect(void* userData, int level, const char* line, int length)
    {
        auto* self = static_cast<LogTest*>(userData);
        EXPECT_EQ(line[length], '\0');
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mLines.push_back({level, std::string(line, size_t(length))});
    }

    std::mutex mMutex;
    std::vector<CollectedLine> mLines;
};

// A syslog receiver: a UDP socket on a free port of 127.0.0.1.
class UdpReceiver
{
public:
    UdpReceiver()
    {
        mFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(mFd, 0);
        const int size = 4 * 1024 * 1024;
        setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    ~UdpReceiver() { close(mFd); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t port() const { return mPort; }

    // The next datagram, waiting at most inTimeoutMs for it.
    std::optional<std::string> receive(int inTimeoutMs = 5000)
    {
        pollfd entry{mFd, POLLIN, 0};
        if (poll(&entry, 1, inTimeoutMs) != 1)
            return std::nullopt;
        char buffer[65536];
        const ssize_t length = recv(mFd, buffer, sizeof buffer, 0);
        if (length < 0)
            return std::nullopt;
        return std::string(buffer, size_t(length));
    }

private:
    int mFd = -1;
    uint16_t mPort = 0;
};
