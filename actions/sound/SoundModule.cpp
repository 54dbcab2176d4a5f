// The sound module (actions/soundboard/KTXSoundOutput.h): Qt Multimedia's
// media player and sound effect. The only code of the program that links Qt
// Multimedia; it uses Qt alone.
#include "actions/soundboard/KTXSoundOutput.h"
#include "foundation/Modules.h"

#include <QMediaContent>
#include <QMediaPlayer>
#include <QSoundEffect>

static_assert(KTXSoundState::kStopped == QMediaPlayer::StoppedState &&
                  KTXSoundState::kPlaying == QMediaPlayer::PlayingState &&
                  KTXSoundState::kPaused == QMediaPlayer::PausedState,
              "the states are QMediaPlayer's");
static_assert(KTXSoundStatus::kUnknown == QMediaPlayer::UnknownMediaStatus &&
                  KTXSoundStatus::kNoMedia == QMediaPlayer::NoMedia &&
                  KTXSoundStatus::kLoading == QMediaPlayer::LoadingMedia &&
                  KTXSoundStatus::kLoaded == QMediaPlayer::LoadedMedia &&
                  KTXSoundStatus::kStalled == QMediaPlayer::StalledMedia &&
                  KTXSoundStatus::kBuffering == QMediaPlayer::BufferingMedia &&
                  KTXSoundStatus::kBuffered == QMediaPlayer::BufferedMedia &&
                  KTXSoundStatus::kEndOfMedia == QMediaPlayer::EndOfMedia &&
                  KTXSoundStatus::kInvalid == QMediaPlayer::InvalidMedia,
              "the statuses are QMediaPlayer's");
static_assert(KTXSoundError::kNone == QMediaPlayer::NoError &&
                  KTXSoundError::kResource == QMediaPlayer::ResourceError &&
                  KTXSoundError::kFormat == QMediaPlayer::FormatError &&
                  KTXSoundError::kNetwork == QMediaPlayer::NetworkError &&
                  KTXSoundError::kAccessDenied == QMediaPlayer::AccessDeniedError &&
                  KTXSoundError::kServiceMissing == QMediaPlayer::ServiceMissingError,
              "the errors are QMediaPlayer's");

namespace {

class MediaPlayerOutput : public KTXSoundOutput
{
public:
    explicit MediaPlayerOutput(const KTXSoundOutputEvents& events) : mEvents(events)
    {
        // The player is the context of its own connections: none outlives it.
        QObject::connect(&mPlayer, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), &mPlayer,
                         [this](QMediaPlayer::Error code) { report(mEvents.error, static_cast<int>(code)); });
        QObject::connect(
            &mPlayer, &QMediaPlayer::mediaStatusChanged, &mPlayer,
            [this](QMediaPlayer::MediaStatus status) { report(mEvents.mediaStatusChanged, static_cast<int>(status)); });
        QObject::connect(&mPlayer, &QMediaPlayer::stateChanged, &mPlayer,
                         [this](QMediaPlayer::State state) { report(mEvents.stateChanged, static_cast<int>(state)); });
        QObject::connect(&mPlayer, &QMediaPlayer::positionChanged, &mPlayer,
                         [this](qint64 position) { report(mEvents.positionChanged, position); });
        QObject::connect(&mPlayer, &QMediaPlayer::durationChanged, &mPlayer,
                         [this](qint64 duration) { report(mEvents.durationChanged, duration); });
    }

    ~MediaPlayerOutput() override { QObject::disconnect(&mPlayer, nullptr, &mPlayer, nullptr); }

    void setMedia(const QUrl& url, QIODevice* stream) override
    {
        mPlayer.setMedia(url.isEmpty() ? QMediaContent() : QMediaContent(url), stream);
    }
    void play() override { mPlayer.play(); }
    void stop() override { mPlayer.stop(); }
    void setVolume(int volume) override { mPlayer.setVolume(volume); }

private:
    template <typename Callback, typename Value> static void report(const Callback& callback, Value value)
    {
        if (callback)
            callback(value);
    }

    const KTXSoundOutputEvents mEvents;
    QMediaPlayer mPlayer;
};

class Effect : public KTXSoundEffect
{
public:
    explicit Effect(const QUrl& source)
    {
        mEffect.setSource(source);
        mEffect.setVolume(1.0);
    }
    void play() override { mEffect.play(); }

private:
    QSoundEffect mEffect;
};

} // namespace

extern "C" Q_DECL_EXPORT KTXSoundOutput* tessalypad_make_sound_output(const KTXSoundOutputEvents& events)
{
    return new MediaPlayerOutput(events);
}

extern "C" Q_DECL_EXPORT KTXSoundEffect* tessalypad_make_sound_effect(const QUrl& source)
{
    return new Effect(source);
}

// The build's identity, which the program compares before it calls anything
// else here (foundation/Modules.h).
extern "C" Q_DECL_EXPORT const char* tessalypad_module_identity()
{
    return KTXBuildIdentity();
}
