#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include <QMediaContent>
#include <QMediaPlayer>

KTXQtSoundMediaPlayer::KTXQtSoundMediaPlayer(QObject* parent)
    : KTXSoundMediaPlayer(parent), mPlayer(new QMediaPlayer(this))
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
