#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include "foundation/DebugLog.h"
#include "foundation/Modules.h"
#include "foundation/QtMessageLog.h"

#include <QTimer>

#include <cstdarg>
#include <cstdio>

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
                      QByteArray(function ? function : "") + ") " + message;
    if (error != 0 && gAlsaErrorText)
        text += QByteArray(": ") + gAlsaErrorText(error);
    dbgprintf_(kDbgLevelWarning, "ALSA", "", "", "%s", logSafeText(QString::fromUtf8(text)).constData());
}

// The sound system loads ALSA's library at the first sound, when it uses
// ALSA at all. It is loaded here first (not linked: where it is missing, no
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

} // namespace

KTXQtSoundMediaPlayer::KTXQtSoundMediaPlayer(QObject* parent) : KTXSoundMediaPlayer(parent)
{
    routeAlsaErrorsToLog();
    const auto make = reinterpret_cast<KTXSoundOutputMaker>(KTXModuleFunction("sound", kKTXSoundOutputMakerSymbol));
    if (!make) {
        KTXLOG("No sound: %s", KTXModuleProblem("sound").c_str());
        return;
    }
    KTXSoundOutputEvents events;
    events.error = [this](int code) { emit error(code); };
    events.mediaStatusChanged = [this](int status) { emit mediaStatusChanged(status); };
    events.stateChanged = [this](int state) { emit stateChanged(state); };
    events.positionChanged = [this](qint64 position) { emit positionChanged(position); };
    events.durationChanged = [this](qint64 duration) { emit durationChanged(duration); };
    mOutput.reset(make(events));
}

// The output goes while this object is whole: its last reports are signals
// of a living object.
KTXQtSoundMediaPlayer::~KTXQtSoundMediaPlayer()
{
    mOutput.reset();
}

void KTXQtSoundMediaPlayer::setMedia(const QUrl& url, QIODevice* stream)
{
    if (mOutput)
        mOutput->setMedia(url, stream);
    else if (!url.isEmpty())
        QTimer::singleShot(0, this, [this] { emit error(KTXSoundError::kServiceMissing); });
}

void KTXQtSoundMediaPlayer::play()
{
    if (mOutput)
        mOutput->play();
}

void KTXQtSoundMediaPlayer::stop()
{
    if (mOutput)
        mOutput->stop();
}

void KTXQtSoundMediaPlayer::setVolume(int volume)
{
    if (mOutput)
        mOutput->setVolume(volume);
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
