// What the tests' clocked audio device (ClockedAudioPlugin.cpp) tells the
// tests about the outputs it played: one record per output started, which
// the device keeps up to date as it plays. The device is a Qt audio plugin
// that Qt loads itself; the tests find the records through the plugin's
// exported function (SoundTestSupport.h).
#pragma once

#include <QtGlobal>

#include <chrono>

// The clock of the records: the steady clock (std::chrono::steady_clock),
// in microseconds since its epoch; now.
inline qint64 clockedAudioNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One output of the device, from its start. Times are on the records'
// clock (clockedAudioNowUs); amounts of audio are in microseconds of the
// output's format.
struct ClockedAudioStream
{
    qint64 startedAt = 0;
    qint64 stoppedAt = -1;   // -1 while it runs
    qint64 takenUs = 0;      // taken from its source
    qint64 playedUs = 0;     // played: heard, on a sound card
    qint64 playedOutAt = -1; // when it last had played all it had taken; -1 before
    qint64 stalledUs = 0;    // time it stalled (played nothing, reported nothing)
    qint64 cutUs = 0;        // taken but not played when it was stopped
};

// Copies up to max records, oldest first, to streams; returns how many the
// device has.
using ClockedAudioStreamsFunction = int (*)(ClockedAudioStream* streams, int max);
constexpr char kClockedAudioStreamsSymbol[] = "tp_clocked_audio_streams";
