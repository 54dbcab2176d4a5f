/*
 * Plays PCM sound through the PulseAudio client library, each object with its own server
 * connection and stream, all of them served by one process-wide loop thread. The constructor
 * starts the connection; when the context is ready the loop thread opens the stream, and when that
 * is ready the state becomes Open and the caller can write, drain and ask for the played time.
 * State, error and pending operations are shared between the caller and the loop thread under the
 * loop's lock. Callbacks run with that lock held and report through mWake, which therefore must
 * not call the locking methods itself.
 */
#include "actions/sound/ServerStream.h"

#include <QCoreApplication>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

namespace {

// What the stream holds ahead of what the sink has played: the server
// starts a sound once it holds that much (or all of a shorter one), and the
// sink's own buffer is kept within it, so that the time the server tells is
// near what is heard.
constexpr pa_usec_t kLatencyUs = 200000;

// The connections' thread and its lock, for the life of the process.
pa_threaded_mainloop* connections()
{
    // Made once, on first use, by whichever thread comes first. A failure is kept too: the null
    // stays for the life of the process, and every later stream then reports NoServer.
    static pa_threaded_mainloop* const loop = [] {
        pa_threaded_mainloop* made = pa_threaded_mainloop_new();
        if (!made)
            return made;
        pa_threaded_mainloop_set_name(made, "SoundServer");
        if (pa_threaded_mainloop_start(made) < 0) {
            pa_threaded_mainloop_free(made);
            return static_cast<pa_threaded_mainloop*>(nullptr);
        }
        return made;
    }();
    return loop;
}

// Holds the loop's lock for a scope, so that no callback runs meanwhile. It is for threads other
// than the loop's own: the library forbids taking the lock there, which is why the callbacks use
// the members directly.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop* loop) : mLoop(loop) { pa_threaded_mainloop_lock(mLoop); }
    ~Locked() { pa_threaded_mainloop_unlock(mLoop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* const mLoop;
};

// Gives PA_SAMPLE_INVALID for what has no exact counterpart, which canPlay() then refuses: signed
// 24-bit little-endian samples give S24LE, but signed 8-bit or unsigned 16-bit ones are invalid.
pa_sample_format_t sampleFormatOf(const QAudioFormat& format)
{
    if (format.codec() != QLatin1String("audio/pcm"))
        return PA_SAMPLE_INVALID;
    const bool little = format.byteOrder() == QAudioFormat::LittleEndian;
    switch (format.sampleType()) {
    case QAudioFormat::UnSignedInt:
        return format.sampleSize() == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_INVALID;
    case QAudioFormat::SignedInt:
        switch (format.sampleSize()) {
        case 16:
            return little ? PA_SAMPLE_S16LE : PA_SAMPLE_S16BE;
        case 24:
            return little ? PA_SAMPLE_S24LE : PA_SAMPLE_S24BE;
        case 32:
            return little ? PA_SAMPLE_S32LE : PA_SAMPLE_S32BE;
        default:
            return PA_SAMPLE_INVALID;
        }
    case QAudioFormat::Float:
        return format.sampleSize() == 32 ? (little ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_FLOAT32BE) : PA_SAMPLE_INVALID;
    default:
        return PA_SAMPLE_INVALID;
    }
}

// The bounds keep the narrowing casts from turning a bad format into a plausible one: 257 channels
// would wrap to 1 in eight bits, but become 255, which is over the library's limit and so invalid.
// A negative rate becomes 0, invalid as well.
pa_sample_spec specOf(const QAudioFormat& format)
{
    pa_sample_spec spec;
    spec.format = sampleFormatOf(format);
    spec.rate = static_cast<uint32_t>(qMax(0, format.sampleRate()));
    spec.channels = static_cast<uint8_t>(qBound(0, format.channelCount(), 255));
    return spec;
}

} // namespace

bool ServerStream::canPlay(const QAudioFormat& format)
{
    const pa_sample_spec spec = specOf(format);
    return format.channelCount() <= int(PA_CHANNELS_MAX) && pa_sample_spec_valid(&spec);
}

void ServerStream::prepare()
{
    (void)connections();
}

ServerStream::ServerStream(const QAudioFormat& format, std::function<void()> wake)
    : mFormat(format), mWake(std::move(wake)), mLoop(connections())
{
    if (!mLoop) {
        mState = State::NoServer;
        mError = PA_ERR_INTERNAL;
        return;
    }
    // Held to the end of the constructor, so the loop thread cannot report on an object still
    // being built.
    const Locked locked(mLoop);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    mContext = pa_context_new(pa_threaded_mainloop_get_api(mLoop), name.isEmpty() ? "sound" : name.constData());
    if (!mContext) {
        mState = State::NoServer;
        mError = PA_ERR_INTERNAL;
        return;
    }
    // A server that does not run is none: the library is not to start one.
    // Where none runs the connection fails here, and the caller looks at
    // once: no news is woken for.
    if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail(pa_context_errno(mContext));
        return;
    }
    // Set only after the connect call, so a failure inside that call does not reach mWake. The
    // check below catches a context that has already gone bad without a callback.
    pa_context_set_state_callback(mContext, &ServerStream::onContextState, this);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext)))
        fail(pa_context_errno(mContext));
}

ServerStream::~ServerStream()
{
    if (!mLoop)
        return;
    // With the lock held no callback is under way, and all of them are cancelled or cleared before
    // it is released, so none can reach the destroyed object.
    const Locked locked(mLoop);
    for (pa_operation** operation : {&mDrain, &mTiming}) {
        if (*operation) {
            pa_operation_cancel(*operation);
            pa_operation_unref(*operation);
            *operation = nullptr;
        }
    }
    if (mStream) {
        pa_stream_set_state_callback(mStream, nullptr, nullptr);
        pa_stream_set_write_callback(mStream, nullptr, nullptr);
        // A stream that is not ready yet has no playback to disconnect; it ends with its context
        // below.
        if (pa_stream_get_state(mStream) == PA_STREAM_READY)
            pa_stream_disconnect(mStream);
        pa_stream_unref(mStream);
    }
    if (mContext) {
        pa_context_set_state_callback(mContext, nullptr, nullptr);
        pa_context_disconnect(mContext);
        pa_context_unref(mContext);
    }
}

// Only the first failure counts. When the connection breaks during play, the first report turns
// Open into Lost and stores its error; a second one, from the stream or the context, finds Lost
// and changes nothing.
void ServerStream::fail(int error)
{
    if (mState == State::Open)
        mState = State::Lost;
    else if (mState == State::Connecting)
        mState = State::NoServer;
    else
        return;
    mError = error;
}

void ServerStream::onContextState(pa_context* context, void* self)
{
    auto* stream = static_cast<ServerStream*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        stream->openStream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        stream->fail(pa_context_errno(context));
        break;
    default:
        return;
    }
    // Also reached after openStream(), so a stream that could not be made is noticed; a wake does
    // not by itself mean that the state has changed.
    stream->mWake();
}

void ServerStream::openStream()
{
    if (mStream)
        return;
    const pa_sample_spec spec = specOf(mFormat);
    pa_channel_map map;
    // A channel count without a standard layout gets one filled up with auxiliary channels, where
    // the plain default would have none.
    const pa_channel_map* channels = pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    mStream = pa_stream_new(mContext, "Sound", &spec, channels);
    if (!mStream) {
        fail(pa_context_errno(mContext));
        return;
    }
    pa_stream_set_state_callback(mStream, &ServerStream::onStreamState, this);
    pa_stream_set_write_callback(mStream, &ServerStream::onWritable, this);
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<uint32_t>(-1);
    // The target fill in bytes: 48000 Hz, stereo, 16-bit gives 9600 frames of 4 bytes, 38400 in
    // all. The fields set to -1 leave the choice to the server.
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatencyUs, &spec));
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize = static_cast<uint32_t>(-1);
    // The default sink as it is now (no device named). The time is the
    // server's, not the client library's interpolation of it, which runs on
    // while the sink is suspended.
    const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(mStream, nullptr, &buffer, flags, nullptr, nullptr) < 0)
        fail(pa_context_errno(mContext));
}

void ServerStream::onStreamState(pa_stream* stream, void* self)
{
    auto* server = static_cast<ServerStream*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        // A stream that becomes ready after a failure was recorded does not bring the state back
        // to Open.
        if (server->mState == State::Connecting)
            server->mState = State::Open;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        server->fail(pa_context_errno(pa_stream_get_context(stream)));
        break;
    default:
        return;
    }
    server->mWake();
}

void ServerStream::onWritable(pa_stream*, size_t, void* self)
{
    static_cast<ServerStream*>(self)->mWake();
}

void ServerStream::onDrained(pa_stream*, int success, void* self)
{
    auto* server = static_cast<ServerStream*>(self);
    // Dropping the reference and clearing the pointer lets drain() ask again after an unsuccessful
    // drain; after a successful one mDrained prevents it.
    pa_operation_unref(server->mDrain);
    server->mDrain = nullptr;
    server->mDrained = success != 0;
    server->mWake();
}

// The answer is read at the stream's next look, not woken for: a look asks
// again.
void ServerStream::onTimed(pa_stream*, int, void* self)
{
    auto* server = static_cast<ServerStream*>(self);
    pa_operation_unref(server->mTiming);
    server->mTiming = nullptr;
}

ServerStream::State ServerStream::state() const
{
    // Without a loop no other thread touches the object, and there is no lock to take.
    if (!mLoop)
        return mState;
    const Locked locked(mLoop);
    return mState;
}

QByteArray ServerStream::problem() const
{
    if (!mLoop)
        return QByteArrayLiteral("the client library could not start");
    const Locked locked(mLoop);
    return QByteArray(pa_strerror(mError));
}

qint64 ServerStream::writable() const
{
    if (!mLoop)
        return 0;
    const Locked locked(mLoop);
    if (mState != State::Open)
        return 0;
    const size_t size = pa_stream_writable_size(mStream);
    if (size == static_cast<size_t>(-1))
        return 0;
    // Rounds down to whole frames, since the library refuses parts of one: with 4-byte frames,
    // 4099 writable bytes give 4096. The minimum of 1 avoids a division by zero.
    const qint64 frame = qMax(1, mFormat.bytesPerFrame());
    return static_cast<qint64>(size) / frame * frame;
}

void ServerStream::write(const char* data, qint64 size)
{
    if (!mLoop || size <= 0)
        return;
    const Locked locked(mLoop);
    // With no free function given, the library copies the data, so the caller may reuse its buffer
    // on return. Outside Open the data is dropped without notice.
    if (mState == State::Open)
        pa_stream_write(mStream, data, static_cast<size_t>(size), nullptr, 0, PA_SEEK_RELATIVE);
}

void ServerStream::drain()
{
    if (!mLoop)
        return;
    const Locked locked(mLoop);
    // May be called repeatedly: a pending or completed drain is not started again.
    if (mState == State::Open && !mDrain && !mDrained)
        mDrain = pa_stream_drain(mStream, &ServerStream::onDrained, this);
}

bool ServerStream::drained() const
{
    if (!mLoop)
        return false;
    const Locked locked(mLoop);
    return mDrained;
}

qint64 ServerStream::playedUs() const
{
    if (!mLoop)
        return -1;
    const Locked locked(mLoop);
    if (mState != State::Open)
        return -1;
    pa_usec_t time = 0;
    // Fails until the first timing answer has arrived, so -1 means that no time is known, while 0
    // is a real position.
    if (pa_stream_get_time(mStream, &time) < 0)
        return -1;

    return static_cast<qint64>(time);
}

void ServerStream::askTime()
{
    if (!mLoop)
        return;
    const Locked locked(mLoop);
    // At most one question is under way. If it cannot be sent, the pointer stays null and the next
    // call tries again.
    if (mState == State::Open && !mTiming)
        mTiming = pa_stream_update_timing_info(mStream, &ServerStream::onTimed, this);
}
