// The capture-application bridge on the test interface library of the tests
// (built with TP_BUILD_TESTS=ON):
// 1. RekordoVueSync::toggleRecording against the same four entry-point calls
//    (IsRunning, GetCapabilities, IsRecording, StartRecording) made directly
//    through their resolved pointers;
// 2. a callback called on the library's own thread until the receiver's slot
//    runs on the GUI thread, against a bare queued QMetaObject::invokeMethod
//    from the same library thread to the same receiver.
// Printed: medians of both sides and their ratios (target: 2 at most).
#include "BuildPaths.h"
#include "bridges/capture/RekordoVueSync.h"
#include "foundation/DebugLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_capture_bridge: %s\n", what);
    std::exit(1);
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? -1.0 : samples[samples.size() / 2];
}

double ns(Clock::duration duration)
{
    return std::chrono::duration<double, std::nano>(duration).count();
}

template <typename Func> Func resolved(QLibrary& library, const char* name)
{
    auto function = reinterpret_cast<Func>(library.resolve(name));
    if (!function)
        die(name);
    return function;
}

class Receiver : public QObject
{
public:
    void onValue(uint value)
    {
        last = value;
        arrivedAt = Clock::now();
        arrived = true;
    }
    uint last = 0;
    bool arrived = false;
    Clock::time_point arrivedAt;
};

struct Posting
{
    Receiver* receiver;
    uint value;
};

// Waits on the GUI thread until the receiver's slot has run; the time from
// start until then.
double deliveredAfter(Receiver& receiver, Clock::time_point start)
{
    const auto deadline = start + std::chrono::seconds(10);
    while (!receiver.arrived) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (Clock::now() > deadline)
            die("a call did not arrive");
    }
    receiver.arrived = false;
    return ns(receiver.arrivedAt - start);
}

} // namespace

int main(int argc, char** argv)
{
#ifndef TP_KRDAPILITE_FULL
    die("built without the test interface library (TP_BUILD_TESTS=ON)");
#else
    QTemporaryDir root;
    if (!root.isValid())
        die("no temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    QCoreApplication app(argc, argv);
    dbgcommand("null");

    // A private copy of the test library, named in the capture application's settings.
    const QString folder = root.path() + "/RekordoVue";
    const QString file = folder + "/libKRDAPILite.so";
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(TP_KRDAPILITE_FULL), file))
        die("cannot copy the test library");
    chmod(QFile::encodeName(folder).constData(), 0700);
    chmod(QFile::encodeName(file).constData(), 0755);
    QSettings(QStringLiteral("Korvain Systems GmbH"), QStringLiteral("RekordoVue"))
        .setValue(QStringLiteral("ExePath"), folder);

    QLibrary library(file);
    if (!library.load())
        die("cannot load the test library");
    auto setRunning = resolved<void (*)(bool)>(library, "KRDTest_SetRunning");
    auto setCapabilities = resolved<void (*)(uint32_t)>(library, "KRDTest_SetCapabilities");
    auto takeCallLog = resolved<const char* (*)()>(library, "KRDTest_TakeCallLog");
    auto fireCallback = resolved<int (*)(int, uint32_t)>(library, "KRDTest_FireCallback");
    auto runOnLibraryThread = resolved<void (*)(void (*)(void*), void*)>(library, "KRDTest_RunOnLibraryThread");
    auto isRunning = resolved<bool (*)()>(library, "KRDAPILite_IsRunning");
    auto getCapabilities = resolved<uint32_t (*)()>(library, "KRDAPILite_GetCapabilities");
    auto isRecording = resolved<bool (*)()>(library, "KRDAPILite_IsRecording");
    auto startRecording = resolved<int32_t (*)()>(library, "KRDAPILite_StartRecording");

    RekordoVueSync bridge;
    setRunning(true);
    setCapabilities(0x2);

    // 1. The toggle through the bridge against the four bare calls, in
    // alternating batches (the mean of a batch is one sample).
    const int kBatches = 400;
    const int kPerBatch = 100;
    std::vector<double> direct;
    std::vector<double> bridged;
    for (int batch = 0; batch < kBatches; ++batch) {
        auto start = Clock::now();
        for (int i = 0; i < kPerBatch; ++i) {
            if (!bridge.toggleRecording())
                die("the toggle failed");
        }
        bridged.push_back(ns(Clock::now() - start) / kPerBatch);
        takeCallLog();
        start = Clock::now();
        for (int i = 0; i < kPerBatch; ++i) {
            if (!isRunning() || !(getCapabilities() & 0x2) || isRecording() || startRecording() != 0)
                die("a direct call failed");
        }
        direct.push_back(ns(Clock::now() - start) / kPerBatch);
        takeCallLog();
    }
    const double directMedian = median(direct);
    const double bridgedMedian = median(bridged);
    std::printf("toggleRecording (ns): direct four calls median %.0f; through the bridge median %.0f; ratio %.2f "
                "(target <= 2)\n",
                directMedian, bridgedMedian, bridgedMedian / directMedian);
    const bool callsMet = bridgedMedian / directMedian <= 2;

    // 2. From the library's thread to the GUI thread.
    Receiver receiver;
    QObject::connect(&bridge, &RekordoVueSync::sceneChanged, &receiver, &Receiver::onValue);
    const int kRounds = 4000;
    std::vector<double> queued;
    std::vector<double> signalled;
    for (int round = 0; round < kRounds; ++round) {
        const uint value = uint(round);
        auto start = Clock::now();
        if (!fireCallback(3, value))
            die("no scene callback");
        signalled.push_back(deliveredAfter(receiver, start));
        if (receiver.last != value)
            die("the scene callback carried a wrong value");

        Posting posting{&receiver, value};
        start = Clock::now();
        runOnLibraryThread(
            [](void* argument) {
                const Posting* p = static_cast<const Posting*>(argument);
                Receiver* target = p->receiver;
                const uint v = p->value;
                QMetaObject::invokeMethod(
                    target, [target, v] { target->onValue(v); }, Qt::QueuedConnection);
            },
            &posting);
        queued.push_back(deliveredAfter(receiver, start));
        if (receiver.last != value)
            die("the queued call carried a wrong value");
    }
    const double queuedMedian = median(queued);
    const double signalledMedian = median(signalled);
    std::printf("library thread to GUI thread (us): bare queued invokeMethod median %.1f; callback and signal median "
                "%.1f; ratio %.2f (target <= 2)\n",
                queuedMedian / 1000, signalledMedian / 1000, signalledMedian / queuedMedian);
    const bool met = callsMet && signalledMedian / queuedMedian <= 2;
    std::printf("%s\n", met ? "PASS" : "FAIL: a target is missed");
    return met ? 0 : 1;
#endif
}
