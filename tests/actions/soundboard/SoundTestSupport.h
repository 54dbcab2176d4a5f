// Helpers of the sound-board tests: sound files written by the tests, a
// media player the tests drive in place of Qt Multimedia, and the tests'
// clocked audio device as Qt plays on it.
#pragma once

#include "actions/soundboard/KTXSoundMediaPlayer.h"
#include "clockedaudio/ClockedAudio.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soundtest {

// A PCM WAV file: 16-bit mono at 8000 Hz, a quiet tone of the given length.
QByteArray wavData(int milliseconds);
// An ID3v2 tag of the given size (header included, at least 10 bytes) whose
// size field holds size - 10.
QByteArray id3Tag(int size);
void writeBytes(const QString& path, const QByteArray& data);

// The media player of the unit tests: records what it is asked and reports
// what the test tells it to.
class DrivenMediaPlayer : public KTXSoundMediaPlayer
{
    Q_OBJECT

public:
    explicit DrivenMediaPlayer(QObject* parent);
    ~DrivenMediaPlayer() override;

    void setMedia(const QUrl& url, QIODevice* stream) override;
    void play() override { ++plays; }
    void stop() override;
    void setVolume(int value) override { volume = value; }

    // The reports of a media player.
    void reportStatus(int status) { emit mediaStatusChanged(status); }
    void reportState(int state) { emit stateChanged(state); }
    void reportError(int code) { emit error(code); }
    void reportProgress(qint64 position, qint64 duration);

    QUrl url;
    bool streamed = false;
    QByteArray streamData; // what the stream held when the medium was set
    int mediaSets = 0;
    int plays = 0;
    int stops = 0;
    int volume = -1;
};

// The driven media players in existence, oldest first.
std::vector<DrivenMediaPlayer*>& drivenPlayers();
// Installs DrivenMediaPlayer as the media player of new sound-board players
// until the object goes.
class UseDrivenPlayers
{
public:
    UseDrivenPlayers();
    ~UseDrivenPlayers();
};

// The records of the clocked audio device's outputs in this process,
// oldest first; none where Qt has not loaded the device (it does so at the
// first sound when its folder is in QT_PLUGIN_PATH, as CTest has it for the
// sound suites).
std::vector<ClockedAudioStream> clockedStreams();
// Success when the clocked device played the last output of the process,
// made since it had `before` records (the sound of a test is played on it
// and not somewhere else, unheard or on a sound card).
::testing::AssertionResult playedOnTheClockedDevice(size_t before);

// How the clocked device behaves for the outputs started while the object
// lives (the application's properties that the device reads; see
// ClockedAudioPlugin.cpp): milliseconds, 0 for none.
struct ClockedBehaviour
{
    int prebufferMs = 0;
    int bufferMs = 0; // 0: the device's own, 50 ms
    int latencyMs = 0;
    int stallAfterMs = 0;
    int stallMs = 0; // negative: for good
};
class UseClockedBehaviour
{
public:
    explicit UseClockedBehaviour(const ClockedBehaviour& behaviour);
    ~UseClockedBehaviour();
};

} // namespace soundtest
