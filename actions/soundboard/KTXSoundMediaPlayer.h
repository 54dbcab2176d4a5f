// The output end of a sound-board player: what KTXSoundBoardPlayer asks of
// the media player (a medium, play, stop, volume) and the reports it gets
// back (status, state, errors, position and duration), with the numbers of
// KTXSoundOutput.h (QMediaPlayer's).
//
// The program uses KTXQtSoundMediaPlayer, the sound module's media player.
// Tests may put a media player of their own in its place
// (KTXSoundBoardTesting.h), so that they drive the reports themselves. Owned
// by its player; GUI thread only.
#pragma once

#include "actions/soundboard/KTXSoundOutput.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QIODevice;
class QThread;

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
    void error(int code);                // KTXSoundError
    void mediaStatusChanged(int status); // KTXSoundStatus
    void stateChanged(int state);        // KTXSoundState
    void positionChanged(qint64 position);
    void durationChanged(qint64 duration);
};

// The media player of the program: the sound module's output (Qt
// Multimedia's decoder, GStreamer on Linux, and the sound server), loaded by
// the first player made. The
// output lives on the thread given (the sound board's "SoundPlayersThread"),
// where it is made, fed and deleted: the calls here only post the work
// there, and its reports arrive as queued signals, so that the GUI thread
// never waits on the sound system. Without a thread the output is made at
// once and lives on the caller's thread. Without a module it may call
// (missing, broken, or of another build) a medium set ends in the error
// KTXSoundError::kServiceMissing, on the next turn of the event loop, and the
// key shows its alert; the log says why.
class KTXQtSoundMediaPlayer : public KTXSoundMediaPlayer
{
    Q_OBJECT

public:
    KTXQtSoundMediaPlayer(QObject* parent, QThread* outputThread);
    ~KTXQtSoundMediaPlayer() override;

    void setMedia(const QUrl& url, QIODevice* stream) override;
    void play() override;
    void stop() override;
    void setVolume(int volume) override;

private:
    KTXSoundMediaPlayer* mHost = nullptr; // on the output thread; null without the module
};

// Loads the sound module now and starts the sound system on the thread of
// the outputs, so that the first sound's press waits for neither. Once per
// process; nothing without the module.
void KTXPrepareSoundOutputs(QThread* outputThread);

// The delay's done sound and the like: a short sound of the sound module,
// loading the module; null (logged) without it.
std::unique_ptr<KTXSoundEffect> KTXMakeSoundEffect(const QUrl& source);

// Makes the media player of a new sound-board player (parent: the player).
using KTXSoundMediaPlayerFactory = std::function<KTXSoundMediaPlayer*(QObject* parent)>;
