// Lines written from several threads while another thread swaps the log file
// and the syslog receiver: no line is torn, lost or written twice.
#include "LogTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

std::vector<std::string> readLines(const QString& inPath)
{
    QFile file(inPath);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n'));
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    }
    return lines;
}

} // namespace

TEST_F(LogTest, SinksSwappedWhileThreadsWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string paths[2] = {dir.filePath(QStringLiteral("a.log")).toStdString(),
                                  dir.filePath(QStringLiteral("b.log")).toStdString()};
    UdpReceiver plainReceiver;  // gets datagrams without header
    UdpReceiver headerReceiver; // gets datagrams with the RFC 5424 header

    reset(0);
    dbgtest_setsyslogport(plainReceiver.port());
    dbgcommand("syslog 127.0.0.1 none");
    dbgcommand(("logfile " + paths[0]).c_str());

    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    const std::string padding(300, 'p');
    std::atomic<int> running{kWriters};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w]() {
            for (int i = 0; i < kLines; ++i)
                dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "Writer::Run", "writer %d line %d %s", w, i,
                           padding.c_str());
            running.fetch_sub(1);
        });
    }
    int swaps = 0;
    threads.emplace_back([&]() {
        while (running.load() > 0) {
            const bool second = swaps % 2 == 0;
            dbgcommand(("logfile " + paths[second ? 1 : 0]).c_str());
            dbgtest_setsyslogport(second ? headerReceiver.port() : plainReceiver.port());
            dbgcommand(second ? "syslog 127.0.0.1 RFC5424" : "syslog 127.0.0.1 none");
            ++swaps;
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    dbgtest_reset(0);

    const std::string time = R"(\d\d:\d\d:\d\d\.\d\d\d )";
    const std::string writerLine =
        time + std::string(20, ' ') + "TessalyPad {20}    Writer::Run\\(\\):  {33}writer (\\d) line (\\d+) " + padding;
    const std::string commandLine = time + std::string(20, ' ') + "orv {27}    dbgcommand\\(\\):  {34}using .*";

    auto whole = [](const std::string& inPattern) {
        return QRegularExpression(QString::fromStdString("\\A(?:" + inPattern + ")\\z"));
    };
    const QRegularExpression writerExpression = whole(writerLine);
    const QRegularExpression commandExpression = whole(commandLine);

    // Every writer line is in exactly one of the files, whole.
    std::set<std::pair<int, int>> seen;
    for (const std::string& path : paths) {
        for (const std::string& line : readLines(QString::fromStdString(path))) {
            const QRegularExpressionMatch match = writerExpression.match(QString::fromStdString(line));
            if (match.hasMatch()) {
                EXPECT_TRUE(seen.insert({match.captured(1).toInt(), match.captured(2).toInt()}).second) << line;
            } else {
                EXPECT_TRUE(commandExpression.match(QString::fromStdString(line)).hasMatch()) << line;
            }
        }
    }
    EXPECT_EQ(seen.size(), size_t(kWriters * kLines));
    EXPECT_GT(swaps, 0);

    // Datagrams are whole lines with the header of the receiver they reached.
    const std::string anyLine = "(" + writerLine + "|" + commandLine + ")";
    const QRegularExpression plainExpression = whole(anyLine);
    const QRegularExpression headerExpression = whole(R"(<15>1 - [\d.]+ test_foundation_log \d+ orv - )" + anyLine);
    int plainCount = 0;
    while (const std::optional<std::string> datagram = plainReceiver.receive(0)) {
        EXPECT_TRUE(plainExpression.match(QString::fromStdString(*datagram)).hasMatch()) << *datagram;
        ++plainCount;
    }
    while (const std::optional<std::string> datagram = headerReceiver.receive(0))
        EXPECT_TRUE(headerExpression.match(QString::fromStdString(*datagram)).hasMatch()) << *datagram;
    EXPECT_GT(plainCount, 0);
}

// A callback that is replaced while another thread is handing it a line is
// not left until that line is done: whoever replaced it may delete what it
// writes into (a capture object of a test, say).
TEST_F(LogTest, ReplacingTheCallbackWaitsForTheLineItIsBeingGiven)
{
    struct Gate
    {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<bool> replaced{false};
        bool replacedWhileInside = false;
    };
    static Gate* gate = nullptr;
    Gate local;
    gate = &local;
    dbgsetcallback(
        [](void*, int, const char*, int) {
            gate->entered.set_value();
            gate->released.wait();
            gate->replacedWhileInside = gate->replaced.load();
        },
        nullptr);

    std::thread writer([] { dbgprintf_(1, "Test", "", "writer", "to the blocking callback"); });
    local.entered.get_future().wait();
    std::thread replacer([] {
        dbgsetcallback(nullptr, nullptr);
        gate->replaced = true;
    });
    // The replacement may not return while the line is in the callback;
    // given time to do so wrongly, it is then let through.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!local.replaced && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(local.replaced.load());
    local.release.set_value();
    writer.join();
    replacer.join();
    EXPECT_FALSE(local.replacedWhileInside);
    EXPECT_TRUE(local.replaced.load());
    gate = nullptr;
}
