// A media player that plays nothing but reports as one that plays: loaded,
// playing, its position and length, each on a later turn of the event loop.
// A sound key's own work at a press (its pictures, its reports) without the
// sound system, for the sound tests and the benchmark that compare a press
// after a sound key with it.
#pragma once

#include "actions/soundboard/KTXSoundMediaPlayer.h"

#include <QTimer>

class ReportingMediaPlayer : public KTXSoundMediaPlayer
{
public:
    using KTXSoundMediaPlayer::KTXSoundMediaPlayer;

    void setMedia(const QUrl& url, QIODevice*) override
    {
        if (!url.isEmpty())
            QTimer::singleShot(0, this, [this] { emit mediaStatusChanged(KTXSoundStatus::kLoaded); });
    }
    void play() override
    {
        QTimer::singleShot(0, this, [this] {
            emit stateChanged(KTXSoundState::kPlaying);
            emit positionChanged(0);
            emit durationChanged(6000);
        });
    }
    void stop() override {}
    void setVolume(int) override {}
};
