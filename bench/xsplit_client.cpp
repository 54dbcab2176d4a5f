// From XSplitQt::IsAudioMicEnabled on the GUI thread until
// SignalMicrophoneStateChanged arrives there (queued from the pipes' reader
// thread), against the fake plugin of the tests, which answers the request.
// In the same run the same request and answer go over plain blocking Unix
// sockets to the same plugin, twice: read by the GUI thread itself, and read
// by a thread of its own that hands the answer to the GUI thread as a
// queued call, as the client's reader thread does. The client's round trip
// always holds those two wake-ups of other threads, which cost more than
// the round trip itself when the threads run on different cores: the
// target compares like with like, the client against the plain reader
// thread (ratios of the medians and of the 95th percentiles: 5 at most).
// The ratios to the GUI thread's own read are printed beside them. Exits 1
// when a target is missed.
#include "BuildPaths.h"
#include "XSplitBenchSupport.h"
#include "bridges/xsplit/XSplitQt.h"
#include "foundation/KTXSafeConnect.h"
#include "platform/LocalSockets.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 2000;
const char kRequest[] = "isAudioMicEnabled@@@@@"; // and its NUL
const char kAnswer[] = "{\"audioDevice\":\"Microphone\",\"enabled\":\"true\"}";
constexpr double kRatioTarget = 5.0;

[[noreturn]] void die(const char* what)
{
    fprintf(stderr, "bench_xsplit_client: %s\n", what);
    exit(1);
}

double percentile(std::vector<double> samples, double share)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? -1.0 : samples[std::min(samples.size() - 1, size_t(share * double(samples.size())))];
}

double us(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Waits on the GUI thread's event loop for one emission, at most 10 s.
class Waiter : public QObject
{
    Q_OBJECT

public:
    bool wait()
    {
        if (!mArrived) {
            QTimer::singleShot(10000, &mLoop, &QEventLoop::quit);
            mLoop.exec();
        }
        bool arrived = mArrived;
        mArrived = false;
        return arrived;
    }
    Clock::time_point arrivedAt;

public slots:
    void onMicrophone(bool enabled)
    {
        arrivedAt = Clock::now();
        mArrived = enabled;
        mLoop.quit();
    }

private:
    QEventLoop mLoop;
    bool mArrived = false;
};

std::vector<double> clientRoundTrips(XSplitQt* xsplit, Waiter& waiter)
{
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        if (!xsplit->IsAudioMicEnabled())
            die("IsAudioMicEnabled failed");
        if (!waiter.wait())
            die("no SignalMicrophoneStateChanged");
        samples.push_back(us(waiter.arrivedAt - start));
    }
    return samples;
}

// Reads one whole answer of answerLength bytes (its NUL last) from the
// plain socket into buffer; the bench ends on a time-out or a wrong answer.
void readAnswer(int in, std::vector<char>& buffer, size_t answerLength)
{
    size_t got = 0;
    while (got < answerLength) {
        pollfd entry{in, POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0)
            die("raw read timed out");
        ssize_t count = read(in, buffer.data() + got, buffer.size() - got);
        if (count <= 0)
            die("raw read failed");
        got += size_t(count);
    }
    if (got != answerLength || buffer[answerLength - 1] != '\0')
        die("raw answer is not the answer");
}

std::vector<double> rawRoundTrips(int out, int in)
{
    const std::string request(kRequest, sizeof(kRequest)); // with the NUL
    const size_t answerLength = sizeof(kRequest) - 1 + sizeof(kAnswer);
    std::vector<char> buffer(answerLength + 1);
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        if (platform::writeAllLocal(out, request.data(), request.size(), 10000) != request.size())
            die("raw write failed");
        readAnswer(in, buffer, answerLength);
        samples.push_back(us(Clock::now() - start));
    }
    return samples;
}

// The same with a reader thread of its own that hands each answer to the
// GUI thread's event loop as a queued call.
std::vector<double> rawThreadedRoundTrips(int out, int in, Waiter& waiter)
{
    const std::string request(kRequest, sizeof(kRequest)); // with the NUL
    const size_t answerLength = sizeof(kRequest) - 1 + sizeof(kAnswer);
    std::thread reader([&] {
        std::vector<char> buffer(answerLength + 1);
        for (int i = 0; i < kRounds; ++i) {
            readAnswer(in, buffer, answerLength);
            QMetaObject::invokeMethod(&waiter, "onMicrophone", Qt::QueuedConnection, Q_ARG(bool, true));
        }
    });
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        if (platform::writeAllLocal(out, request.data(), request.size(), 10000) != request.size())
            die("raw write failed");
        if (!waiter.wait())
            die("no raw answer");
        samples.push_back(us(waiter.arrivedAt - start));
    }
    reader.join();
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::unique_ptr<QTemporaryDir> runtimeFolder = xsplitbench::makeRuntimeFolder();
    const QTemporaryDir& runtime = *runtimeFolder;
    if (!runtime.isValid())
        die(("no runtime folder: " + runtime.errorString().toStdString()).c_str());
    setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);

    QProcess peer;
    QByteArray problem;
    if (!xsplitbench::startPlugin(peer, QStringLiteral(TP_XSPLIT_PLUGIN_PEER), &problem))
        die(("the fake plugin did not start: " + problem).constData());
    peer.write(QByteArray("report off\necho off\nreply getActiveScene {\"activeScene\":\"0\"}\n") +
               "reply isAudioMicEnabled " + kAnswer + "\n");
    peer.waitForBytesWritten(1000);

    XSplitQt* xsplit = XSplitQt::GetInstance();
    Waiter waiter;
    KTXSafeConnect::Connect(xsplit, SIGNAL(SignalMicrophoneStateChanged(bool)), &waiter, SLOT(onMicrophone(bool)));

    std::vector<double> client;
    std::vector<double> raw;
    std::vector<double> rawThreaded;
    for (int round = 0; round < 2; ++round) {
        {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!xsplit->IsRunning() && Clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (!xsplit->IsRunning())
                die("the client does not run");
            QCoreApplication::processEvents();
            std::vector<double> samples = clientRoundTrips(xsplit, waiter);
            client.insert(client.end(), samples.begin(), samples.end());
            xsplit->Stop();
        }
        {
            const std::string base = runtime.path().toStdString() + "/";
            platform::LocalSocketFile file;
            int listener = platform::listenLocalSocket(base + kXSplitPluginClientPipeName, &file);
            int out = -1;
            for (int i = 0; i < 1000 && out < 0; ++i) {
                out = platform::connectLocalSocket(base + kXSplitPluginServerPipeName);
                if (out < 0)
                    usleep(1000);
            }
            pollfd entry{listener, POLLIN, 0};
            if (listener < 0 || out < 0 || poll(&entry, 1, 10000) <= 0)
                die("no raw connection to the fake plugin");
            int in = platform::acceptLocalPeer(listener);
            if (in < 0)
                die("the fake plugin did not connect");
            std::vector<double> samples = rawRoundTrips(out, in);
            raw.insert(raw.end(), samples.begin(), samples.end());
            samples = rawThreadedRoundTrips(out, in, waiter);
            rawThreaded.insert(rawThreaded.end(), samples.begin(), samples.end());
            close(in);
            close(out);
            close(listener);
            platform::removeLocalSocketFile(file);
        }
        if (round == 0 && !xsplit->Start())
            die("the client does not start again");
    }
    peer.write("quit\n");
    peer.waitForBytesWritten(1000);
    if (!peer.waitForFinished(5000))
        peer.kill();

    printf("XSplit client: IsAudioMicEnabled -> fake plugin -> SignalMicrophoneStateChanged on the GUI thread\n");
    printf("%-8s %12s %16s %14s %8s %9s\n", "", "client (us)", "raw thread (us)", "raw same (us)", "ratio", "to same");
    const double shares[] = {0.5, 0.95};
    const char* names[] = {"median", "p95"};
    bool met = true;
    for (int i = 0; i < 2; ++i) {
        const double ours = percentile(client, shares[i]);
        const double threaded = percentile(rawThreaded, shares[i]);
        const double plain = percentile(raw, shares[i]);
        const bool shareMet = ours / threaded <= kRatioTarget;
        met = met && shareMet;
        printf("%-8s %12.1f %16.1f %14.1f %8.2f %9.2f  %s\n", names[i], ours, threaded, plain, ours / threaded,
               ours / plain, shareMet ? "met" : "NOT met");
    }
    printf("target: ratios to the plain reader thread <= %.0f\n", kRatioTarget);
    return met ? 0 : 1;
}

#include "xsplit_client.moc"
