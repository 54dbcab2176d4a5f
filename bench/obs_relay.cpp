// From OBS_Sync::reqSourceState on the GUI thread until sourceStateChagned
// arrives there, with the fake OBS plugin of the tests answering command 6
// through the mailbox. Warm: the channel polls every 25 ms and acts on each
// poll (commands flowing); cold: the shared poll divisor at its maximum
// (10) before each request, as after a long idle time. In the same run a
// bare writer makes the same round trip to the same plugin: it writes the
// request under the same lock at once and then looks for the answer every
// 25 ms, on a clock of its own that does not start with the request (as
// the channel's timer does not): its first look comes after a random part
// of 25 ms, so that both meet the answer at every phase of their polls.
// Each request waits a random part of the poll period first (25 ms, or
// 250 ms when cold). Printed: medians and 95th percentiles and their
// ratios to the bare writer. Target: warm median at most 1.5 times the
// bare writer's; exits 1 when it is missed.
#include "BuildPaths.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/ipc/KTXSharedFileServer.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/DebugLog.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmRounds = 80;
constexpr int kColdRounds = 30;
constexpr int kPollMs = 25;
constexpr double kWarmMedianTarget = 1.5;

[[noreturn]] void die(const char* what)
{
    fprintf(stderr, "bench_obs_relay: %s\n", what);
    exit(1);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

std::mt19937 gRandom(45);

// Waits a random part of periodMs, serving events.
void randomPause(int periodMs = 25)
{
    const int pause = std::uniform_int_distribution<int>(0, periodMs - 1)(gRandom);
    QEventLoop loop;
    QTimer::singleShot(pause, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray text(const char* ascii)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_9);
    out << QString::fromLatin1(ascii);
    return bytes;
}

// The plugin's answer to command 6.
QByteArray answer()
{
    QByteArray bytes("\0\0", 2);
    for (const char* t : {"0", "Live", "Main", "Camera", "v4l2_input", "1"})
        bytes += text(t);
    return bytes;
}

std::vector<double> viaRelay(int rounds, bool cold)
{
    OBS_Sync* relay = OBS_Sync::GetInstance();
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // Cold: the idle poll acts once in ten ticks, at any phase of them.
        randomPause(cold ? 250 : 25);
        if (cold)
            IPC_Thread_BaseTesting::SetPollDivisor(10.0);
        QEventLoop loop;
        bool arrived = false;
        auto connection = QObject::connect(relay, &OBS_Sync::sourceStateChagned, &loop, [&] {
            arrived = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const auto start = Clock::now();
        relay->reqSourceState(false, "Live", "Main", "Camera", "v4l2_input");
        if (!arrived)
            loop.exec();
        const auto end = Clock::now();
        QObject::disconnect(connection);
        if (!arrived)
            die("no answer through the relay");
        times.push_back(ms(end - start));
    }
    return times;
}

std::vector<double> bare(int rounds)
{
    KTXSharedFileServer file(true, QStringLiteral("TESSALYPADSHM"), 100000);
    if (!file.isCreated())
        die("no mailbox for the bare writer");
    QByteArray request;
    {
        QDataStream out(&request, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_9);
        out << false << QStringLiteral("Live") << QStringLiteral("Main") << QStringLiteral("Camera")
            << QStringLiteral("v4l2_input");
    }
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        randomPause();
        const auto start = Clock::now();
        if (!file.lock())
            die("lock");
        IPC_CMD record = IPC_Thread_Base::makeIpcCmd(kShmIdObsPlugin, request, 6);
        record.writeHeader(file.data());
        std::memcpy(file.data() + IPC_CMD::kHeaderSize, request.constData(), size_t(request.size()));
        file.unlock();
        // The first look at a random phase of the poll period, then every
        // period, on the period's grid.
        auto look = start + std::chrono::milliseconds(std::uniform_int_distribution<int>(1, kPollMs)(gRandom));
        for (bool done = false; !done; look += std::chrono::milliseconds(kPollMs)) {
            std::this_thread::sleep_until(look);
            if (!file.lock())
                die("lock");
            IPC_CMD seen = IPC_CMD::readHeader(file.data());
            if (seen.recId == kShmIdApplication) {
                QByteArray payload(reinterpret_cast<const char*>(file.data() + IPC_CMD::kHeaderSize), int(seen.size));
                QDataStream in(payload);
                in.setVersion(QDataStream::Qt_5_9);
                qint16 unused;
                QString fields[6];
                in >> unused;
                for (QString& field : fields)
                    in >> field;
                IPC_Thread_Base::makeIpcCmd(kShmIdNobody, QByteArray(), 0).writeHeader(file.data());
                done = in.status() == QDataStream::Ok;
            }
            file.unlock();
            if (ms(Clock::now() - start) > 5000)
                die("no answer to the bare writer");
        }
        times.push_back(ms(Clock::now() - start));
    }
    return times;
}

// Prints one row; the ratio of the medians.
double row(const char* name, const std::vector<double>& ours, const std::vector<double>& raw)
{
    const double m = percentile(ours, 0.5), p = percentile(ours, 0.95);
    const double rm = percentile(raw, 0.5), rp = percentile(raw, 0.95);
    printf("%-6s %12.1f %12.1f %12.1f %12.1f %8.2f %8.2f\n", name, m, p, rm, rp, m / rm, p / rp);
    return m / rm;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir runtime;
    if (!runtime.isValid())
        die("no private runtime folder");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    dbgcommand("null");
    QCoreApplication app(argc, argv);

    IPC_Thread* channel = IPC_Thread::GetInstance();
    channel->start(25);

    QProcess plugin;
    plugin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    plugin.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    plugin.start(QStringLiteral(TP_OBS_PLUGIN_PEER), QStringList());
    if (!plugin.waitForStarted(10000) || !plugin.waitForReadyRead(10000))
        die("the fake plugin did not start");
    plugin.write("mode answer\nreply 6 6 " + answer().toHex() + "\n");
    plugin.waitForBytesWritten(1000);
    // Its output is not needed: read away as it comes.
    QObject::connect(&plugin, &QProcess::readyReadStandardOutput, [&] { plugin.readAllStandardOutput(); });

    viaRelay(5, false); // the first requests make the pieces
    const std::vector<double> warm = viaRelay(kWarmRounds, false);
    const std::vector<double> cold = viaRelay(kColdRounds, true);
    // The bare writer alone with the plugin.
    IPC_Thread::GetInstance()->stop();
    const std::vector<double> raw = bare(kWarmRounds);
    IPC_Thread::DeleteInstance();
    plugin.kill();
    plugin.waitForFinished(5000);

    printf("OBS relay: reqSourceState -> fake plugin (command 6) -> sourceStateChagned on the GUI thread\n");
    printf("%-6s %12s %12s %12s %12s %8s %8s\n", "", "median (ms)", "p95 (ms)", "bare median", "bare p95", "ratio",
           "p95 rat.");
    const double warmRatio = row("warm", warm, raw);
    row("cold", cold, raw);
    const bool met = warmRatio <= kWarmMedianTarget;
    printf("warm median ratio %.2f (target <= %.1f): %s\n", warmRatio, kWarmMedianTarget, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
