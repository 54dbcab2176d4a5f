#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "foundation/DebugLog.h"
#include "foundation/Modules.h"
#include "foundation/QtMessageLog.h"

#include <QBuffer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include <dlfcn.h>

ORV_DBG_MODULE("KTXSoundMediaPlayer")

namespace {

// The sound system's own lines: Qt Multimedia's and GStreamer's warnings are
// Qt messages, which reach the log already. ALSA's library writes its errors
// to standard error instead ("ALSA lib pcm.c:2666:(snd_pcm_open_noupdate)
// Unknown PCM default" and the like, a page of them at the first sound on a
// machine without a sound device): here they become warnings of the log,
// tag "ALSA", in the form ALSA gives them.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
using AlsaErrorText = const char* (*)(int error);
AlsaErrorText gAlsaErrorText = nullptr;

void logAlsaError(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char message[1024] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    QByteArray text = QByteArray(file ? file : "") + ':' + QByteArray::number(line) + ":(" +
                      QByteArray(function ? function : "") + ") " + QByteArray(message);
    if (error != 0 && gAlsaErrorText)
        text += QByteArray(": ") + gAlsaErrorText(error);
    dbgprintf_(kDbgLevelWarning, "ALSA", "", "", "%s", logSafeText(QString::fromUtf8(text)).constData());
}

// The sound system loads ALSA's library at the first sound, when it uses
// ALSA at all. It is loaded here first, on the thread of the outputs before
// the first one is made (not linked: where it is missing, no
// sound system uses it either) and given the handler, which every later
// user of the library shares.
void routeAlsaErrorsToLog()
{
    static const bool routed = [] {
        void* library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return false;
        using SetHandler = int (*)(AlsaErrorHandler);
        const auto setHandler = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
        gAlsaErrorText = reinterpret_cast<AlsaErrorText>(dlsym(library, "snd_strerror"));
        return setHandler && setHandler(&logAlsaError) == 0;
    }();
    (void)routed;
}

// The module's output on the output thread. It reports through the signals
// of KTXSoundMediaPlayer, which the player on the GUI thread passes on.
class SoundOutputHost : public KTXSoundMediaPlayer
{
public:
    explicit SoundOutputHost(KTXSoundOutputMaker make) : mMake(make) {}

    // The output goes while this object is whole: its last reports are
    // signals of a living object.
    ~SoundOutputHost() override { mOutput.reset(); }

    // On the output thread, before anything else.
    void makeOutput()
    {
        routeAlsaErrorsToLog();
        KTXSoundOutputEvents events;
        events.error = [this](int code) { emit error(code); };
        events.mediaStatusChanged = [this](int status) { emit mediaStatusChanged(status); };
        events.stateChanged = [this](int state) { emit stateChanged(state); };
        events.positionChanged = [this](qint64 position) { emit positionChanged(position); };
        events.durationChanged = [this](qint64 duration) { emit durationChanged(duration); };
        mOutput.reset(mMake(events));
    }

    // The medium, with the stream's data in a buffer of this thread when
    // there was a stream.
    void setMediaData(const QUrl& url, const QByteArray& data, bool streamed)
    {
        std::unique_ptr<QBuffer> stream;
        if (streamed) {
            stream = std::make_unique<QBuffer>();
            stream->setData(data);
            stream->open(QIODevice::ReadOnly);
        }
        setMedia(url, stream.get());
        // The output has let go of the former stream now.
        mStream = std::move(stream);
    }

    void setMedia(const QUrl& url, QIODevice* stream) override
    {
        if (mOutput)
            mOutput->setMedia(url, stream);
    }
    void play() override
    {
        if (mOutput)
            mOutput->play();
    }
    void stop() override
    {
        if (mOutput)
            mOutput->stop();
    }
    void setVolume(int volume) override
    {
        if (mOutput)
            mOutput->setVolume(volume);
    }

private:
    const KTXSoundOutputMaker mMake;
    std::unique_ptr<QBuffer> mStream;
    std::unique_ptr<KTXSoundOutput> mOutput;
};

// The module's maker of outputs, looked up once: later players do not wait
// for the dynamic linker, which the output thread may be busy with.
KTXSoundOutputMaker outputMaker()
{
    static const auto make =
        reinterpret_cast<KTXSoundOutputMaker>(KTXModuleFunction("sound", kKTXSoundOutputMakerSymbol));
    return make;
}

// Runs the call on the host's thread, after the calls posted before it.
template <typename Call> void post(KTXSoundMediaPlayer* host, Call call)
{
    QMetaObject::invokeMethod(host, std::move(call), Qt::QueuedConnection);
}

} // namespace

KTXQtSoundMediaPlayer::KTXQtSoundMediaPlayer(QObject* parent, QThread* outputThread) : KTXSoundMediaPlayer(parent)
{
    const KTXSoundOutputMaker make = outputMaker();
    if (!make) {
        KTXLOG("No sound: %s", KTXModuleProblem("sound").c_str());
        return;
    }
    auto* host = new SoundOutputHost(make);
    mHost = host;
    connect(host, &KTXSoundMediaPlayer::error, this, &KTXSoundMediaPlayer::error, Qt::QueuedConnection);
    connect(host, &KTXSoundMediaPlayer::mediaStatusChanged, this, &KTXSoundMediaPlayer::mediaStatusChanged,
            Qt::QueuedConnection);
    connect(host, &KTXSoundMediaPlayer::stateChanged, this, &KTXSoundMediaPlayer::stateChanged, Qt::QueuedConnection);
    connect(host, &KTXSoundMediaPlayer::positionChanged, this, &KTXSoundMediaPlayer::positionChanged,
            Qt::QueuedConnection);
    connect(host, &KTXSoundMediaPlayer::durationChanged, this, &KTXSoundMediaPlayer::durationChanged,
            Qt::QueuedConnection);
    if (outputThread) {
        host->moveToThread(outputThread);
        post(host, [host] { host->makeOutput(); });
    } else {
        host->makeOutput();
    }
}

// The host goes on its own thread, after the calls posted to it; a thread
// that has ended runs nothing any more, so the host goes here then.
KTXQtSoundMediaPlayer::~KTXQtSoundMediaPlayer()
{
    if (!mHost)
        return;
    mHost->disconnect(this);
    QThread* thread = mHost->thread();
    if (thread != QThread::currentThread() && thread->isRunning())
        mHost->deleteLater();
    else
        delete mHost;
}

void KTXQtSoundMediaPlayer::setMedia(const QUrl& url, QIODevice* stream)
{
    if (!mHost) {
        if (!url.isEmpty())
            QTimer::singleShot(0, this, [this] { emit error(KTXSoundError::kServiceMissing); });
        return;
    }
    // The stream's data go to the output's thread (a buffer's are shared,
    // not copied).
    QByteArray data;
    if (auto* buffer = qobject_cast<QBuffer*>(stream))
        data = buffer->data().mid(static_cast<int>(buffer->pos()));
    else if (stream)
        data = stream->readAll();
    auto* host = static_cast<SoundOutputHost*>(mHost);
    post(host, [host, url, data, streamed = stream != nullptr] { host->setMediaData(url, data, streamed); });
}

void KTXQtSoundMediaPlayer::play()
{
    if (KTXSoundMediaPlayer* host = mHost)
        post(host, [host] { host->play(); });
}

void KTXQtSoundMediaPlayer::stop()
{
    if (KTXSoundMediaPlayer* host = mHost)
        post(host, [host] { host->stop(); });
}

void KTXQtSoundMediaPlayer::setVolume(int volume)
{
    if (KTXSoundMediaPlayer* host = mHost)
        post(host, [host, volume] { host->setVolume(volume); });
}

namespace {
std::atomic<bool> gSoundSystemPrepared{false};
} // namespace

bool KTXSoundBoard_SoundSystemPreparedForTesting()
{
    return gSoundSystemPrepared;
}

void KTXPrepareSoundOutputs(QThread* outputThread)
{
    static bool prepared = false;
    if (prepared || !outputThread || !outputMaker())
        return;
    prepared = true;
    const auto prepare = reinterpret_cast<KTXSoundPreparer>(KTXModuleFunction("sound", kKTXSoundPreparerSymbol));
    auto* context = new QObject();
    context->moveToThread(outputThread);
    QMetaObject::invokeMethod(
        context,
        [context, prepare] {
            routeAlsaErrorsToLog();
            if (prepare)
                prepare();
            gSoundSystemPrepared = true;
            context->deleteLater();
        },
        Qt::QueuedConnection);
}

std::unique_ptr<KTXSoundEffect> KTXMakeSoundEffect(const QUrl& source)
{
    routeAlsaErrorsToLog();
    const auto make = reinterpret_cast<KTXSoundEffectMaker>(KTXModuleFunction("sound", kKTXSoundEffectMakerSymbol));
    if (!make) {
        KTXLOG("No sound effect: %s", KTXModuleProblem("sound").c_str());
        return nullptr;
    }
    return std::unique_ptr<KTXSoundEffect>(make(source));
}
