// Round trips over the XSplit plugin's two sockets: a 100-byte and a 64 KB
// message go from XSplitPluginIPCBase::send through the echoing fake plugin
// (tests/bridges/peers) back to the data callback. The same messages then go
// the same way over plain blocking Unix sockets to the same plugin, in the
// same run, twice: read by the sending thread itself, and read by a thread
// of its own that hands each whole message to the waiting sender. The
// program reads on its reader thread, so its round trip always holds one
// wake-up of another thread, which costs about as much as the round trip
// itself (and more when the threads run on different cores): the target
// compares like with like, the program against the plain reader thread
// (ratio of the medians: 5 at most; a reader that slept 1 ms between
// reads would show about 50). The ratio to the sending thread's own read
// is printed beside it. Exits 1 when a target is missed.
#include "BuildPaths.h"
#include "XSplitBenchSupport.h"
#include "bridges/xsplit/XSplitPluginIPCClient.h"
#include "platform/LocalSockets.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Size
{
    const char* name;
    size_t bytes; // with the NUL
    int rounds;
};
const Size kSizes[] = {{"100 B", 100, 2000}, {"64 KB", 65536, 500}};
constexpr double kRatioTarget = 5.0;

double medianUs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? -1.0 : samples[samples.size() / 2];
}

double us(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

std::string message(size_t bytes)
{
    std::string text(bytes - 1, 'm');
    text.push_back('\0');
    return text;
}

[[noreturn]] void die(const char* what)
{
    fprintf(stderr, "bench_xsplit_pipes: %s\n", what);
    exit(1);
}

// The program's side: waits for each echo in the data callback.
struct Echoes
{
    std::mutex mutex;
    std::condition_variable arrived;
    bool connected = false;
    size_t count = 0;
    size_t lastLength = 0;

    static void onConnection(XSplitPluginIPCBase*, bool connected, void* self)
    {
        auto* echoes = static_cast<Echoes*>(self);
        std::lock_guard<std::mutex> lock(echoes->mutex);
        echoes->connected = connected;
        echoes->arrived.notify_all();
    }
    static void onData(XSplitPluginIPCBase*, const uint8_t*, uint32_t length, void* self)
    {
        auto* echoes = static_cast<Echoes*>(self);
        std::lock_guard<std::mutex> lock(echoes->mutex);
        ++echoes->count;
        echoes->lastLength = length;
        echoes->arrived.notify_all();
    }
    template <typename Predicate> bool waitFor(Predicate predicate, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), predicate);
    }
};

std::vector<double> programRoundTrips(XSplitPluginIPCClient& pipes, Echoes& echoes, const Size& size)
{
    const std::string text = message(size.bytes);
    std::vector<double> samples;
    for (int i = 0; i < size.rounds; ++i) {
        size_t before;
        {
            std::lock_guard<std::mutex> lock(echoes.mutex);
            before = echoes.count;
        }
        const auto start = Clock::now();
        if (!pipes.send(text.data(), uint32_t(text.size())))
            die("send failed");
        if (!echoes.waitFor([&] { return echoes.count > before; }) || echoes.lastLength != size.bytes)
            die("no echo");
        samples.push_back(us(Clock::now() - start));
    }
    return samples;
}

void writeAll(int fd, const std::string& text)
{
    if (platform::writeAllLocal(fd, text.data(), text.size(), 10000) != text.size())
        die("raw write failed");
}

void readMessage(int fd, std::vector<char>& buffer, size_t expected)
{
    size_t got = 0;
    while (got < expected) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 10000) <= 0)
            die("raw read timed out");
        ssize_t count = read(fd, buffer.data() + got, buffer.size() - got);
        if (count <= 0)
            die("raw read failed");
        got += size_t(count);
    }
    if (got != expected || buffer[expected - 1] != '\0')
        die("raw echo is not the message");
}

std::vector<double> rawRoundTrips(int out, int in, const Size& size)
{
    const std::string text = message(size.bytes);
    std::vector<char> buffer(size.bytes + 1);
    std::vector<double> samples;
    for (int i = 0; i < size.rounds; ++i) {
        const auto start = Clock::now();
        writeAll(out, text);
        readMessage(in, buffer, size.bytes);
        samples.push_back(us(Clock::now() - start));
    }
    return samples;
}

// The same with a reader thread of its own, which hands each whole message
// to the sender through a condition, as the program's reader thread does.
std::vector<double> rawThreadedRoundTrips(int out, int in, const Size& size)
{
    const std::string text = message(size.bytes);
    Echoes echoes;
    std::thread reader([&] {
        std::vector<char> buffer(size.bytes + 1);
        for (int i = 0; i < size.rounds; ++i) {
            readMessage(in, buffer, size.bytes);
            Echoes::onData(nullptr, nullptr, uint32_t(size.bytes), &echoes);
        }
    });
    std::vector<double> samples;
    for (int i = 0; i < size.rounds; ++i) {
        const size_t before = size_t(i);
        const auto start = Clock::now();
        writeAll(out, text);
        if (!echoes.waitFor([&] { return echoes.count > before; }))
            die("no raw echo");
        samples.push_back(us(Clock::now() - start));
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
    peer.write("report off\n");
    peer.waitForBytesWritten(1000);

    std::vector<double> program[2];
    std::vector<double> raw[2];
    std::vector<double> rawThreaded[2];
    // Two rounds each, alternating, so that a drift of the machine's load
    // hits both sides alike.
    for (int round = 0; round < 2; ++round) {
        {
            Echoes echoes;
            XSplitPluginIPCClient pipes;
            pipes.setCallbacks(&Echoes::onConnection, &Echoes::onData, &echoes);
            if (!pipes.connect() || !echoes.waitFor([&] { return echoes.connected; }))
                die("no connection to the fake plugin");
            // The plugin's own connection to the program comes a little later.
            const std::string probe = message(8);
            bool echoed = false;
            for (int i = 0; i < 1000 && !echoed; ++i) {
                pipes.send(probe.data(), uint32_t(probe.size()));
                echoed = echoes.waitFor([&] { return echoes.count > 0; }, 10);
            }
            if (!echoed)
                die("the fake plugin does not echo");
            for (int s = 0; s < 2; ++s) {
                std::vector<double> samples = programRoundTrips(pipes, echoes, kSizes[s]);
                program[s].insert(program[s].end(), samples.begin(), samples.end());
            }
            pipes.disconnect();
        }
        {
            const std::string clientPath = runtime.path().toStdString() + "/" + kXSplitPluginClientPipeName;
            const std::string serverPath = runtime.path().toStdString() + "/" + kXSplitPluginServerPipeName;
            platform::LocalSocketFile file;
            int listener = platform::listenLocalSocket(clientPath, &file);
            int out = -1;
            for (int i = 0; i < 1000 && out < 0; ++i) {
                out = platform::connectLocalSocket(serverPath);
                if (out < 0)
                    usleep(1000);
            }
            pollfd entry{listener, POLLIN, 0};
            if (listener < 0 || out < 0 || poll(&entry, 1, 10000) <= 0)
                die("no raw connection to the fake plugin");
            int in = platform::acceptLocalPeer(listener);
            if (in < 0)
                die("the fake plugin did not connect");
            for (int s = 0; s < 2; ++s) {
                std::vector<double> samples = rawRoundTrips(out, in, kSizes[s]);
                raw[s].insert(raw[s].end(), samples.begin(), samples.end());
                samples = rawThreadedRoundTrips(out, in, kSizes[s]);
                rawThreaded[s].insert(rawThreaded[s].end(), samples.begin(), samples.end());
            }
            close(in);
            close(out);
            close(listener);
            platform::removeLocalSocketFile(file);
        }
    }
    peer.write("quit\n");
    peer.waitForBytesWritten(1000);
    if (!peer.waitForFinished(5000))
        peer.kill();

    printf("XSplit sockets: round trip send -> fake plugin echo -> data callback (medians)\n");
    printf("%-6s %13s %16s %16s %9s %10s\n", "size", "program (us)", "raw thread (us)", "raw same (us)", "ratio",
           "to same");
    bool met = true;
    for (int s = 0; s < 2; ++s) {
        const double ours = medianUs(program[s]);
        const double threaded = medianUs(rawThreaded[s]);
        const double plain = medianUs(raw[s]);
        const bool sizeMet = ours / threaded <= kRatioTarget;
        met = met && sizeMet;
        printf("%-6s %13.1f %16.1f %16.1f %9.2f %10.2f  %s\n", kSizes[s].name, ours, threaded, plain, ours / threaded,
               ours / plain, sizeMet ? "met" : "NOT met");
    }
    printf("target: ratio to the plain reader thread <= %.0f\n", kRatioTarget);
    return met ? 0 : 1;
}
