// The output end of a sound-board player: what KTXSoundBoardPlayer asks of
// the media player (a medium, play, stop, volume) and the reports it gets
// back (status, state, errors, position and duration), with the numbers of
// QMediaPlayer's enums.
//
// The program uses KTXQtSoundMediaPlayer, a QMediaPlayer. Tests may put a
// media player of their own in its place (KTXSoundBoardTesting.h), so that
// they drive the reports themselves. Owned by its player; GUI thread only.
#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

class QIODevice;
class QMediaPlayer;

class KTXSoundMediaPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The medium: a local file, read from stream when it is not null (the
    // stream must stay open while it plays). An empty url sets no medium.
    virtual void setMedia(const QUrl& url, QIODevice* stream) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Percent, 0 to 100.
    virtual void setVolume(int volume) = 0;

signals:
    void error(int code);                // QMediaPlayer::Error
    void mediaStatusChanged(int status); // QMediaPlayer::MediaStatus
    void stateChanged(int state);        // QMediaPlayer::State
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
};

// The media player of the program: Qt Multimedia (GStreamer on Linux).
class KTXQtSoundMediaPlayer : public KTXSoundMediaPlayer
{
    Q_OBJECT

public:
    explicit KTXQtSoundMediaPlayer(QObject* parent);

    void setMedia(const QUrl& url, QIODevice* stream) override;
    void play() override;
    void stop() override;
    void setVolume(int volume) override;

private:
    QMediaPlayer* mPlayer; // child
};

// Makes the media player of a new sound-board player (parent: the player).
using KTXSoundMediaPlayerFactory = std::function<KTXSoundMediaPlayer*(QObject* parent)>;
