// The sound module's side of the sounds (foundation/Modules.h): Qt
// Multimedia, behind the sound-board players and the delay's done sound,
// lives in the module "sound", which a shown sound key or the first sound
// played loads. Until then the process has not loaded the multimedia
// library.
//
// The module knows nothing of the program but this header: an output is made
// from plain callbacks and offers plain calls. An output is used on the
// thread that made it, and reports there. The module's output decodes a
// sound with QAudioDecoder and plays it on the sound server that answers when
// the sound starts (its default sink then), or with QAudioOutput on Qt's
// default audio device where none answers; it reports as Qt's media player
// would, with its numbers.
#pragma once

#include <QUrl>

#include <functional>

class QIODevice;

// The numbers of QMediaPlayer's enums, which the reports carry (the module
// checks that they match).
namespace KTXSoundState {
constexpr int kStopped = 0;
constexpr int kPlaying = 1;
constexpr int kPaused = 2;
} // namespace KTXSoundState

namespace KTXSoundStatus {
constexpr int kUnknown = 0;
constexpr int kNoMedia = 1;
constexpr int kLoading = 2;
constexpr int kLoaded = 3;
constexpr int kStalled = 4;
constexpr int kBuffering = 5;
constexpr int kBuffered = 6;
constexpr int kEndOfMedia = 7;
constexpr int kInvalid = 8;
} // namespace KTXSoundStatus

namespace KTXSoundError {
constexpr int kNone = 0;
constexpr int kResource = 1;
constexpr int kFormat = 2;
constexpr int kNetwork = 3;
constexpr int kAccessDenied = 4;
constexpr int kServiceMissing = 5;
} // namespace KTXSoundError

// What an output reports, on the GUI thread.
struct KTXSoundOutputEvents
{
    std::function<void(int code)> error;                // KTXSoundError
    std::function<void(int status)> mediaStatusChanged; // KTXSoundStatus
    std::function<void(int state)> stateChanged;        // KTXSoundState
    std::function<void(qint64 position)> positionChanged;
    std::function<void(qint64 duration)> durationChanged;
};

// One sound output: a medium at a time, decoded and played; its end, once
// the audio device has played all of it, is reported as the state stopped
// with the status end of media. The position is what the device has played.
class KTXSoundOutput
{
public:
    virtual ~KTXSoundOutput() = default;

    // The medium: a local file, read from stream when it is not null (the
    // stream must stay open while it plays). An empty url sets no medium.
    virtual void setMedia(const QUrl& url, QIODevice* stream) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    // Percent, 0 to 100.
    virtual void setVolume(int volume) = 0;
};

// A short sound kept loaded, played at full volume on each call.
class KTXSoundEffect
{
public:
    virtual ~KTXSoundEffect() = default;
    virtual void play() = 0;
};

// What the sound module exports under the names below: new objects (owned by
// the caller).
using KTXSoundOutputMaker = KTXSoundOutput* (*)(const KTXSoundOutputEvents& events);
using KTXSoundEffectMaker = KTXSoundEffect* (*)(const QUrl& source);
constexpr const char* kKTXSoundOutputMakerSymbol = "tessalypad_make_sound_output";
constexpr const char* kKTXSoundEffectMakerSymbol = "tessalypad_make_sound_effect";
// Starts what the outputs use (the decoder's back end, the audio devices),
// so that the first output made later is quick. On the thread of the
// outputs; optional.
using KTXSoundPreparer = void (*)();
constexpr const char* kKTXSoundPreparerSymbol = "tessalypad_prepare_sound";
