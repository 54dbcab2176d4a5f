// What the two key-latency benchmarks share: presses sent from a thread of
// their own at a chosen moment, so that they can land while the GUI thread
// is busy (a page switch), and the baseline each press is measured
// against: an HTTP request made in-process at the same moment, from the
// same thread, to a server on a thread of its own over loopback, timed from
// the request to its answer. The request goes through the same machine at
// the same moment (two threads woken through the kernel, as a key report
// and its delivery to the GUI thread are), but nothing of the program's:
// a loaded machine slows both alike.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keylatency {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// A keep-alive HTTP/1.1 server on 127.0.0.1 that serves one client on its
// own thread: every request "GET /key HTTP/1.1" is answered "200 OK" with a
// two-byte body. The client side makes one request at a time on one
// connection and times it. Everything stays on loopback; the server ends
// with the connection.
class InProcessHttp
{
public:
    InProcessHttp() = default;
    InProcessHttp(const InProcessHttp&) = delete;
    InProcessHttp& operator=(const InProcessHttp&) = delete;

    ~InProcessHttp()
    {
        if (mClient >= 0)
            ::close(mClient);
        if (mServerThread.joinable())
            mServerThread.join();
        if (mListener >= 0)
            ::close(mListener);
    }

    // Listens, connects and starts the server thread; false on failure.
    bool start()
    {
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mListener < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mListener, 1) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        mClient = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mClient < 0 || ::connect(mClient, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        noDelay(mClient);
        const int served = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (served < 0)
            return false;
        noDelay(served);
        mServerThread = std::thread([served] { serve(served); });
        return request() >= 0.0;
    }

    // One request and its answer, in milliseconds; negative on failure.
    double request()
    {
        static const char kRequest[] = "GET /key HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const Clock::time_point start = Clock::now();
        if (!writeAll(mClient, kRequest, sizeof kRequest - 1))
            return -1.0;
        std::string answer;
        char buffer[256];
        while (answer.find("\r\n\r\nok") == std::string::npos) {
            const ssize_t got = ::read(mClient, buffer, sizeof buffer);
            if (got <= 0)
                return -1.0;
            answer.append(buffer, static_cast<size_t>(got));
        }
        return msBetween(start, Clock::now());
    }

private:
    static void noDelay(int socket)
    {
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    static bool writeAll(int socket, const char* data, size_t length)
    {
        while (length > 0) {
            const ssize_t written = ::write(socket, data, length);
            if (written <= 0)
                return false;
            data += written;
            length -= static_cast<size_t>(written);
        }
        return true;
    }

    static void serve(int socket)
    {
        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t got = ::read(socket, buffer, sizeof buffer);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (!writeAll(socket, kAnswer, sizeof kAnswer - 1)) {
                    ::close(socket);
                    return;
                }
            }
        }
        ::close(socket);
    }

    int mListener = -1;
    int mClient = -1;
    std::thread mServerThread;
};

// A thread that presses at a chosen moment: at(moment, press) returns at
// once; at that moment the thread notes the time, presses, and then makes
// the in-process request. wait() returns when both are done.
class Presser
{
public:
    explicit Presser(InProcessHttp& http) : mHttp(http), mThread([this] { run(); }) {}
    Presser(const Presser&) = delete;
    Presser& operator=(const Presser&) = delete;

    ~Presser()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnd = true;
        }
        mChanged.notify_all();
        mThread.join();
    }

    void at(Clock::time_point moment, std::function<void()> press)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mMoment = moment;
        mPress = std::move(press);
        mArmed = true;
        mDone = false;
        mChanged.notify_all();
    }

    // Waits until the press and the request are done: when the press was
    // sent, and what the request took (negative when it failed).
    void wait(Clock::time_point& pressedAt, double& requestMs)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
        pressedAt = mPressedAt;
        requestMs = mRequestMs;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return mArmed || mEnd; });
            if (mEnd)
                return;
            mArmed = false;
            const Clock::time_point moment = mMoment;
            std::function<void()> press = std::move(mPress);
            lock.unlock();
            std::this_thread::sleep_until(moment);
            const Clock::time_point pressedAt = Clock::now();
            press();
            const double requestMs = mHttp.request();
            lock.lock();
            mPressedAt = pressedAt;
            mRequestMs = requestMs;
            mDone = true;
            mChanged.notify_all();
        }
    }

    InProcessHttp& mHttp;
    std::mutex mMutex;
    std::condition_variable mChanged;
    Clock::time_point mMoment;
    std::function<void()> mPress;
    bool mArmed = false;
    bool mDone = false;
    bool mEnd = false;
    Clock::time_point mPressedAt;
    double mRequestMs = 0.0;
    std::thread mThread;
};

// The figures of one case and whether it met its target: a p95 of at most
// 10 ms, or on a loaded machine at most 1.5 x the p95 of the in-process
// request made at the same moments; or, for a case judged against settled
// presses of the same run, at most 1.5 x their p95.
struct Figures
{
    std::vector<double> presses;
    std::vector<double> requests;
    // Settled presses of the same run, where the case is judged against
    // them: each made once the GUI thread's work of the case was done.
    std::vector<double> settled;
};

constexpr double kTargetP95Ms = 10.0;
constexpr double kLoadRatio = 1.5;

// A case judged against its settled presses: the p95 at most 1.5 x theirs.
inline bool reportAgainstSettled(const char* label, const Figures& figures)
{
    const double p50 = percentile(figures.presses, 0.50);
    const double p95 = percentile(figures.presses, 0.95);
    const double max = percentile(figures.presses, 1.0);
    const double s50 = percentile(figures.settled, 0.50);
    const double s95 = percentile(figures.settled, 0.95);
    const double ratio = s95 > 0.0 ? p95 / s95 : 0.0;
    std::printf("  %s\n    %zu presses: p50 %6.2f  p95 %6.2f  max %6.2f ms; %zu settled presses of the same run: p50 "
                "%5.2f  p95 %5.2f ms; p95 %.2f x the settled p95 (target: at most %.1f x)\n",
                label, figures.presses.size(), p50, p95, max, figures.settled.size(), s50, s95, ratio, kLoadRatio);
    return s95 > 0.0 && ratio <= kLoadRatio;
}

// A case judged against its settled presses in rounds, each round's ratio
// of the p95s in ratios: the median of the rounds' ratios at most 1.5.
inline bool reportRoundsAgainstSettled(const char* label, const Figures& figures, std::vector<double> ratios)
{
    std::printf("  %s\n    %zu presses: p50 %6.2f  p95 %6.2f  max %6.2f ms; %zu settled presses of the same run, each "
                "as long after the press before it: p50 %5.2f  p95 %5.2f ms\n    the p95 against the settled p95 in "
                "%zu rounds:",
                label, figures.presses.size(), percentile(figures.presses, 0.50), percentile(figures.presses, 0.95),
                percentile(figures.presses, 1.0), figures.settled.size(), percentile(figures.settled, 0.50),
                percentile(figures.settled, 0.95), ratios.size());
    for (const double ratio : ratios)
        std::printf(" %.2f", ratio);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    std::printf(" x; their median %.2f x (target: at most %.1f x)\n", median, kLoadRatio);
    return !ratios.empty() && ratios.front() > 0.0 && median <= kLoadRatio;
}

inline bool report(const char* label, const Figures& figures)
{
    const double p50 = percentile(figures.presses, 0.50);
    const double p95 = percentile(figures.presses, 0.95);
    const double max = percentile(figures.presses, 1.0);
    const double b50 = percentile(figures.requests, 0.50);
    const double b95 = percentile(figures.requests, 0.95);
    const double target = std::max(kTargetP95Ms, kLoadRatio * b95);
    std::printf("  %s\n    press p50 %6.2f  p95 %6.2f  max %6.2f ms; in-process request p50 %5.2f  p95 %5.2f ms; "
                "p95 %.2f x the request's, %.2f of the target (%.1f ms)\n",
                label, p50, p95, max, b50, b95, b95 > 0.0 ? p95 / b95 : 0.0, p95 / target, target);
    return p95 <= target;
}

} // namespace keylatency
