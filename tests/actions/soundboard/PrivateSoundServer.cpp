/*
 * Runs a PulseAudio server as a child process and listens to it through a client connection.
 * start() launches the process, tries connectClient() until the server answers or ends, and then
 * sets the default sink; kill() closes the connection before it ends the process. The client
 * library works on a thread of its own: callers take the loop's lock and wait, and callbacks on
 * that thread wake them with a signal. The same thread feeds the recorded samples to onRecorded(),
 * which counts the audible stretches in an atomic that outlasts restarts of the server.
 */
#include "PrivateSoundServer.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <csignal>

namespace soundtest {

namespace {

// A server starts in well under a second; a loaded machine (the stress
// runs) may take many times that.
constexpr int kServerWaitMs = 60000;
// How often a connection is tried while the server comes up.
constexpr qint64 kConnectPaceMs = 20;
// The level of a stretch above which it is not silence: the tests' tone is
// at about 1400 (its RMS), rounding and resampling stay in the tens.
constexpr double kSilenceLevel = 300.0;

// Holds the loop's lock for a scope. It is for callers on other threads only: callbacks run on the
// loop's own thread with the lock already held and must not take it.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop* loop) : mLoop(loop) { pa_threaded_mainloop_lock(mLoop); }
    ~Locked() { pa_threaded_mainloop_unlock(mLoop); }

private:
    pa_threaded_mainloop* const mLoop;
};

void signalLoop(pa_threaded_mainloop* loop)
{
    // The 0 means that the callback does not wait for the woken thread, which gets the lock back
    // only once the callback has returned.
    pa_threaded_mainloop_signal(loop, 0);
}

QString socketOf(const QString& folder)
{
    // The server's socket, the address in nameIn() and the one in connectClient() all come from
    // here and have to agree. The "unix:" in front is added by the callers that need it.
    return folder + "/pulse/native";
}

// Waits, under the lock, until the operation is done; whether it was.
bool finish(pa_threaded_mainloop* loop, pa_operation* operation)
{
    // The library returns no operation when a request could not be sent.
    if (!operation)
        return false;
    // The context, the stream and other requests signal the same loop, so being woken does not
    // mean that this operation is done. Waiting gives up the lock meanwhile, which lets the answer
    // come in.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    // A cancelled operation, as after a lost connection, has stopped running too but brought no
    // answer. The state is read before the reference is given up.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

} // namespace

PrivateSoundServer::PrivateSoundServer(const QString& folder) : mFolder(folder)
{
    mLoop = pa_threaded_mainloop_new();
    if (mLoop && pa_threaded_mainloop_start(mLoop) < 0) {
        // Without a running thread every wait would last for ever, so the loop is dropped and
        // start() reports the failure.
        pa_threaded_mainloop_free(mLoop);
        mLoop = nullptr;
    }
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Before the loop goes, since closing the connection needs its lock and its thread.
    kill();
    if (mLoop) {
        // Waits for the loop's thread to end, so the lock must not be held here.
        pa_threaded_mainloop_stop(mLoop);
        pa_threaded_mainloop_free(mLoop);
    }
}

QString PrivateSoundServer::whyNotHere()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        return QStringLiteral("no PulseAudio server (the program \"pulseaudio\") is installed: scripts/deps --test "
                              "installs it where PipeWire's pulse server is not installed");
    return QString();
}

void PrivateSoundServer::nameIn(const QString& folder, QProcessEnvironment& environment)
{
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder + "/pulse");
    environment.insert(QStringLiteral("PULSE_SERVER"), "unix:" + socketOf(folder));
}

bool PrivateSoundServer::running() const
{
    // True already while the process is still starting.
    return mProcess && mProcess->state() != QProcess::NotRunning;
}

bool PrivateSoundServer::start(std::string* problem)
{
    kill();
    if (!mLoop) {
        if (problem)
            *problem = "the client library's thread did not start";
        return false;
    }
    // A home, a configuration and a state folder of its own: the server
    // writes nothing of the user's, and talks to no session bus.
    for (const char* sub : {"home", "config", "state"})
        QDir().mkpath(mFolder + "/" + sub);
    // The variables set below replace the inherited ones; the rest, such as PATH, stays.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    nameIn(mFolder, environment);
    environment.insert(QStringLiteral("HOME"), mFolder + "/home");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), mFolder + "/config");
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), mFolder + "/state");
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + mFolder + "/no-bus");
    environment.remove(QStringLiteral("DISPLAY"));
    // Numbered per start, so that a restart in the same folder keeps the log of the server before
    // it.
    const QString log = QStringLiteral("%1/server-%2.log").arg(mFolder).arg(++mStarts);
    mProcess = std::make_unique<QProcess>();
    mProcess->setProcessEnvironment(environment);
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    mProcess->setStandardOutputFile(log + ".out");
    // With -n the server loads no default script, only the modules named here, in this order:
    // "out" has to exist before "front" can play on it, and the socket comes last, when both sinks
    // are there. The idle time of -1 keeps the server running without clients.
    mProcess->start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"), QStringLiteral("--realtime=no"),
         QStringLiteral("--high-priority=no"), QStringLiteral("--log-level=info"), "--log-target=newfile:" + log,
         QStringLiteral("--load=module-null-sink sink_name=out"),
         QStringLiteral("--load=module-remap-sink sink_name=front master=out"),
         "--load=module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" + socketOf(mFolder)});
    // Until a connection is ready, or the server ended.
    QElapsedTimer sinceTry;
    // Also true when the server has ended, which saves waiting out the whole minute. The caller
    // therefore has to check afterwards which of the two it was.
    const auto answersOrEnded = [&] {
        if (!running())
            return true;
        // The timer is not valid before the first try, which is thus made at once; later tries
        // begin at least 20 ms apart.
        if (sinceTry.isValid() && sinceTry.elapsed() < kConnectPaceMs)
            return false;
        sinceTry.start();
        return connectClient();
    };
    const bool answered = mProcess->waitForStarted(kServerWaitMs) && waitUntil(answersOrEnded, kServerWaitMs);
    if (answered && running() && mContext && setDefaultSink())
        return true;
    if (problem) {
        QFile file(log);
        *problem = "the private PulseAudio server did not come up: ";
        if (file.open(QIODevice::ReadOnly))
            *problem += file.readAll().toStdString();
        QFile out(log + ".out");
        if (out.open(QIODevice::ReadOnly))
            *problem += out.readAll().toStdString();
    }
    kill();
    return false;
}

// A single try. On success the context and the recording stay; on failure both are released and
// null again, since a context that failed cannot be connected a second time.
bool PrivateSoundServer::connectClient()
{
    const Locked locked(mLoop);
    mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), "test monitor");
    pa_context_set_state_callback(
        mContext, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, mLoop);
    const QByteArray address = "unix:" + QFile::encodeName(socketOf(mFolder));
    bool ready = false;
    // Without autospawn, a server that is not up yet makes the try fail instead of starting
    // another one.
    if (pa_context_connect(mContext, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(mContext);
            // Leaves the loop at the two possible ends, ready or failed; the states on the way
            // there count as good and are waited through.
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) {
                ready = state == PA_CONTEXT_READY;
                break;
            }
            pa_threaded_mainloop_wait(mLoop);
        }
    }
    if (ready) {
        // The monitor as 16-bit mono at 8000 Hz, in fragments of 10 ms.
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
        mRecording = pa_stream_new(mContext, "monitor", &spec, nullptr);
        pa_stream_set_state_callback(
            mRecording, [](pa_stream*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, mLoop);
        pa_stream_set_read_callback(
            mRecording,
            [](pa_stream* stream, size_t, void* self) {
                const void* data = nullptr;
                size_t size = 0;
                // A size of 0 means the buffer is empty, and then nothing may be dropped. Data of
                // null with a size is a gap in the recording: it is dropped like a fragment, but
                // not counted.
                while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
                    if (data)
                        static_cast<PrivateSoundServer*>(self)->onRecorded(static_cast<const qint16*>(data),
                                                                           size / sizeof(qint16));
                    pa_stream_drop(stream);
                }
            },
            this);
        pa_buffer_attr buffer;
        // -1 leaves a value to the server. Only the fragment size matters here: 10 ms at 8000
        // samples of 2 bytes a second are 160 bytes.
        buffer.maxlength = static_cast<uint32_t>(-1);
        buffer.tlength = static_cast<uint32_t>(-1);
        buffer.prebuf = static_cast<uint32_t>(-1);
        buffer.minreq = static_cast<uint32_t>(-1);
        buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
        if (pa_stream_connect_record(mRecording, "out.monitor", &buffer, PA_STREAM_ADJUST_LATENCY) >= 0) {
            while (pa_stream_get_state(mRecording) == PA_STREAM_CREATING)
                pa_threaded_mainloop_wait(mLoop);
        }
        // If the connect call itself failed, the stream never left its first state, which is not
        // ready either.
        ready = pa_stream_get_state(mRecording) == PA_STREAM_READY;
    }
    if (ready)
        return true;
    if (mRecording) {
        // The library may hold references of its own to the stream, so the callbacks are taken off
        // before this one is given up.
        pa_stream_set_state_callback(mRecording, nullptr, nullptr);
        pa_stream_set_read_callback(mRecording, nullptr, nullptr);
        pa_stream_unref(mRecording);
        mRecording = nullptr;
    }
    pa_context_set_state_callback(mContext, nullptr, nullptr);
    pa_context_disconnect(mContext);
    pa_context_unref(mContext);
    mContext = nullptr;
    return false;
}

void PrivateSoundServer::onRecorded(const qint16* samples, size_t count)
{
    // 8000 * 5 / 1000 = 40 samples. A stretch may begin in one fragment and end in the next, which
    // is why it is kept in a member.
    constexpr size_t kStretch = 8000 * kStretchMs / 1000;
    for (size_t i = 0; i < count; ++i) {
        mStretch.push_back(samples[i]);
        if (mStretch.size() < kStretch)
            continue;
        double sum = 0;
        for (const qint16 sample : mStretch)
            sum += double(sample) * sample;
        // Compares mean squares, which saves the root: the mean has to exceed 300 * 300 = 90000,
        // while a tone with an RMS of 1400 gives 1960000.
        if (sum / kStretch > kSilenceLevel * kSilenceLevel)
            ++mAudibleStretches;
        mStretch.clear();
    }
}

void PrivateSoundServer::disconnectClient()
{
    if (!mLoop)
        return;
    const Locked locked(mLoop);
    if (mRecording) {
        // The callbacks go first, so that disconnecting cannot call back into this object.
        pa_stream_set_state_callback(mRecording, nullptr, nullptr);
        pa_stream_set_read_callback(mRecording, nullptr, nullptr);
        if (pa_stream_get_state(mRecording) == PA_STREAM_READY)
            pa_stream_disconnect(mRecording);
        pa_stream_unref(mRecording);
        mRecording = nullptr;
    }
    if (mContext) {
        pa_context_set_state_callback(mContext, nullptr, nullptr);
        pa_context_disconnect(mContext);
        pa_context_unref(mContext);
        mContext = nullptr;
    }
    // What was recorded of a stretch goes with the connection.
    mStretch.clear();
}

void PrivateSoundServer::kill()
{
    disconnectClient();
    if (!mProcess)
        return;
    // The call below is the system's kill(), not this method. Waiting for the end of the process
    // lets start() use the folder again right away.
    if (running()) {
        ::kill(static_cast<pid_t>(mProcess->processId()), SIGKILL);
        mProcess->waitForFinished(kServerWaitMs);
    }
    mProcess.reset();
}

namespace {

// What a request that only succeeds or fails answers.
struct Answer
{
    pa_threaded_mainloop* loop;
    bool success = false;
};

void answered(pa_context*, int success, void* data)
{
    auto* answer = static_cast<Answer*>(data);
    answer->success = success != 0;
    signalLoop(answer->loop);
}

} // namespace

bool PrivateSoundServer::setDefaultSink()
{
    const Locked locked(mLoop);
    Answer answer{mLoop};
    // Both halves are needed: finish() tells that the server answered, success what it answered.
    // The order matters too, as success is set only during the wait.
    return finish(mLoop, pa_context_set_default_sink(mContext, "front", &answered, &answer)) && answer.success;
}

bool PrivateSoundServer::suspendSink(bool suspended)
{
    const Locked locked(mLoop);
    if (!mContext)
        return false;
    Answer answer{mLoop};
    return finish(mLoop, pa_context_suspend_sink_by_name(mContext, "front", suspended ? 1 : 0, &answered, &answer)) &&
           answer.success;
}

int PrivateSoundServer::playbackStreams()
{
    const Locked locked(mLoop);
    if (!mContext)
        return 0;
    struct Count
    {
        pa_threaded_mainloop* loop;
        int streams = 0;
    } count{mLoop};
    pa_operation* operation = pa_context_get_sink_input_info_list(
        mContext,
        [](pa_context*, const pa_sink_input_info* info, int last, void* data) {
            // Called once for each stream and once more with last set, which ends the list: three
            // streams make four calls. Only that final call wakes the waiting thread.
            auto* count = static_cast<Count*>(data);
            if (!last && info)
                ++count->streams;
            else
                signalLoop(count->loop);
        },
        &count);
    // A request that was not answered gives 0 as well.
    return finish(mLoop, operation) ? count.streams : 0;
}

} // namespace soundtest
