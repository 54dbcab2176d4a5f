#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include "foundation/DebugLog.h"
#include "foundation/QtMessageLog.h"

#include <QMediaContent>
#include <QMediaPlayer>

#include <cstdarg>
#include <cstdio>

#include <dlfcn.h>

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

KTXQtSoundMediaPlayer::KTXQtSoundMediaPlayer(QObject* parent)
    : KTXSoundMediaPlayer(parent), mPlayer((routeAlsaErrorsToLog(), new QMediaPlayer(this)))
{
    connect(mPlayer, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this](QMediaPlayer::Error code) { emit error(static_cast<int>(code)); });
    connect(mPlayer, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { emit mediaStatusChanged(static_cast<int>(status)); });
    connect(mPlayer, &QMediaPlayer::stateChanged, this,
            [this](QMediaPlayer::State state) { emit stateChanged(static_cast<int>(state)); });
    connect(mPlayer, &QMediaPlayer::positionChanged, this, &KTXSoundMediaPlayer::positionChanged);
    connect(mPlayer, &QMediaPlayer::durationChanged, this, &KTXSoundMediaPlayer::durationChanged);
}

void KTXQtSoundMediaPlayer::setMedia(const QUrl& url, QIODevice* stream)
{
    mPlayer->setMedia(url.isEmpty() ? QMediaContent() : QMediaContent(url), stream);
}

void KTXQtSoundMediaPlayer::play()
{
    mPlayer->play();
}

void KTXQtSoundMediaPlayer::stop()
{
    mPlayer->stop();
}

void KTXQtSoundMediaPlayer::setVolume(int volume)
{
    mPlayer->setVolume(volume);
}
