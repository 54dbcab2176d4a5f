// The sound module (actions/soundboard/KTXSoundOutput.h): Qt Multimedia's
// audio decoder, the sound server's client library and Qt's audio output,
// and Qt's sound effect. The only code of the program that links Qt
// Multimedia or the sound server's library.
//
// A sound is decoded by QAudioDecoder (an audio-only pipeline) and played on
// the sound server that answers when it starts (ServerStream.h: PulseAudio,
// or PipeWire's pulse server), on its default sink as it is then; where no
// server answers, on Qt's default audio output (an ALSA device, or none).
// Qt's own PulseAudio output is not used: it keeps the server it found at its
// first use for the life of the process. Qt's media player is not used
// either: on the X11 platform its GStreamer back end makes a video window
// control for every player and tries the machine's video sinks for it, which
// can take seconds where there is no GPU device.
#include "actions/sound/ServerStream.h"
#include "actions/soundboard/KTXSoundOutput.h"
#include "foundation/Modules.h"

#include <QAudioDecoder>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>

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

// How much decoded audio is kept ahead of the output, in microseconds.
constexpr qint64 kDecodedAheadUs = 1000000;
// How often the output's progress is looked at while it plays.
constexpr int kLookMs = 20;
// A device shows its progress in steps (a sound server as it asks for more,
// every 20 ms or so): a pause in it shorter than this is a step, a longer
// one a stall (a suspended sink, a busy server), which plays nothing.
constexpr qint64 kProgressStepUs = 100000;
// A device that shows no progress for this long with the sound's end in its
// buffer is given up: it will not play on (a stream whose rest is shorter
// than what it waits for before it starts again). A sound server's stream
// that holds part of the sound and plays nothing for this long is given up
// alike: a sink suspended for good, a server that stopped. A sink that
// takes a second or two to wake is waited for.
constexpr qint64 kGiveUpUs = 5000000;
// A sound server that takes this long to answer a new connection (it
// accepted it and then says nothing) is none: the sound plays unheard.
constexpr qint64 kAnswerUs = 5000000;
// The server went away while it played a sound: the rest of the sound is
// played on the server that answers within this time (one restarted, or
// started again by the session), else the sound is cut there. While none
// answers, a new connection is asked for at this pace.
constexpr qint64 kRejoinUs = 3000000;
constexpr qint64 kAskAgainUs = 100000;
// The server has played out what it held (it drained the stream): the
// played time it tells reaches the sound's end within the sink's latency; a
// time that has not moved for this long is the end all the same.
constexpr qint64 kDrainedStillUs = 500000;

// Whether the last sound found a sound server, for the log, which says when
// none answers and when one answers again, once each time: sounds on a
// machine without a server do not repeat it.
enum : int
{
    kServerUnknown,
    kServerAnswered,
    kServerNone,
};
std::atomic<int> gServerSeen{kServerUnknown};

void noteNoServer(const QByteArray& problem)
{
    if (gServerSeen.exchange(kServerNone) != kServerNone)
        qWarning("No sound server answered (%s): sounds play on the default audio device", problem.constData());
}

void noteServerAnswers()
{
    if (gServerSeen.exchange(kServerAnswered) == kServerNone)
        qInfo("A sound server answers: sounds play on it");
}

// Scales the samples in place by the volume, for a format of the machine's
// byte order (a server's stream volume would be the sink's in a server that
// keeps flat volumes); other data are left as they are.
template <typename Sample> void scaleSamples(QByteArray& data, double factor, double offset = 0)
{
    auto* samples = reinterpret_cast<Sample*>(data.data());
    const int count = data.size() / static_cast<int>(sizeof(Sample));
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<Sample>((samples[i] - offset) * factor + offset);
}

void scaleVolume(QByteArray& data, const QAudioFormat& format, int volume)
{
    if (volume >= 100 || format.byteOrder() != QAudioFormat::Endian(QSysInfo::ByteOrder))
        return;
    const double factor = volume / 100.0;
    switch (format.sampleType()) {
    case QAudioFormat::SignedInt:
        if (format.sampleSize() == 16)
            scaleSamples<qint16>(data, factor);
        else if (format.sampleSize() == 32)
            scaleSamples<qint32>(data, factor);
        break;
    case QAudioFormat::UnSignedInt:
        if (format.sampleSize() == 8)
            scaleSamples<quint8>(data, factor, 128);
        break;
    case QAudioFormat::Float:
        if (format.sampleSize() == 32)
            scaleSamples<float>(data, factor);
        break;
    default:
        break;
    }
}

// The decoded audio between the decoder and the output, which reads it
// (QAudioOutput's pull mode). Reading returns nothing while the decoder is
// behind; the sound is over once the decoder has finished and everything was
// read.
class DecodedAudio : public QIODevice
{
public:
    DecodedAudio() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return queued() + QIODevice::bytesAvailable(); }

    void append(const QByteArray& data)
    {
        if (mRead > 0 && mRead >= mData.size() / 2) {
            mData.remove(0, static_cast<int>(mRead));
            mRead = 0;
        }
        mData.append(data);
    }
    void clear()
    {
        mData.clear();
        mRead = 0;
        mTaken = 0;
    }
    qint64 queued() const { return mData.size() - mRead; }
    // Everything read since the last clear.
    qint64 taken() const { return mTaken; }

    // Called after every read.
    std::function<void()> onRead;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, queued());
        if (count > 0) {
            std::memcpy(data, mData.constData() + mRead, static_cast<size_t>(count));
            mRead += count;
            mTaken += count;
        }
        if (onRead)
            onRead();
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray mData;
    qint64 mRead = 0;
    qint64 mTaken = 0;
};

class DecodedSoundOutput : public KTXSoundOutput
{
public:
    explicit DecodedSoundOutput(const KTXSoundOutputEvents& events) : mEvents(events)
    {
        // The context object is the context of every connection; the
        // destructor cuts the decoder's and the output's first, so that
        // nothing reports into a half-destroyed output.
        QObject::connect(&mDecoder, &QAudioDecoder::bufferReady, &mContext, [this] { decode(); });
        QObject::connect(&mDecoder, &QAudioDecoder::finished, &mContext, [this] { onDecoded(); });
        QObject::connect(&mDecoder, QOverload<QAudioDecoder::Error>::of(&QAudioDecoder::error), &mContext,
                         [this](QAudioDecoder::Error code) { onDecoderError(code); });
        QObject::connect(&mDecoder, &QAudioDecoder::durationChanged, &mContext, [this](qint64 duration) {
            if (duration > 0 && mStatus != KTXSoundStatus::kNoMedia)
                report(mEvents.durationChanged, duration);
        });
        mAudio.onRead = [this] {
            decode();
            if (mOutput) // the device's read, not the silent clock's
                endIfDrained();
        };
        mLook.setInterval(kLookMs);
        QObject::connect(&mLook, &QTimer::timeout, &mContext, [this] { look(); });
        mClockEnd.setSingleShot(true);
        QObject::connect(&mClockEnd, &QTimer::timeout, &mContext, [this] { onClockEnd(); });
        mSilentClock.setInterval(20);
        QObject::connect(&mSilentClock, &QTimer::timeout, &mContext, [this] { playSilentlyOn(); });
    }

    ~DecodedSoundOutput() override
    {
        QObject::disconnect(&mDecoder, nullptr, &mContext, nullptr);
        mAudio.onRead = nullptr;
        halt();
        mEndedOutput.reset();
    }

    void setMedia(const QUrl& url, QIODevice* stream) override
    {
        halt();
        mFormat = QAudioFormat();
        mDecodedBytes = 0;
        mDecoderDone = false;
        mPlayRequested = false;
        if (url.isEmpty()) {
            mDecoder.setSourceFilename(QString()); // lets go of the last stream
            setStatus(KTXSoundStatus::kNoMedia);
            return;
        }
        if (mDecoder.error() == QAudioDecoder::ServiceMissingError) {
            setStatus(KTXSoundStatus::kInvalid);
            report(mEvents.error, KTXSoundError::kServiceMissing);
            return;
        }
        setStatus(KTXSoundStatus::kLoading);
        if (stream)
            mDecoder.setSourceDevice(stream);
        else
            mDecoder.setSourceFilename(url.toLocalFile());
        mDecoder.start();
    }

    void play() override
    {
        mPlayRequested = true;
        if (mStatus == KTXSoundStatus::kLoaded)
            startOutput();
    }

    void stop() override
    {
        mPlayRequested = false;
        const bool wasPlaying = mState != KTXSoundState::kStopped;
        halt();
        if (mStatus != KTXSoundStatus::kNoMedia && mStatus != KTXSoundStatus::kInvalid)
            setStatus(KTXSoundStatus::kLoaded);
        if (wasPlaying)
            report(mEvents.stateChanged, KTXSoundState::kStopped);
    }

    void setVolume(int volume) override
    {
        mVolume = qBound(0, volume, 100);
        if (mOutput)
            mOutput->setVolume(mVolume / 100.0);
    }

private:
    template <typename Callback, typename Value> static void report(const Callback& callback, Value value)
    {
        if (callback)
            callback(value);
    }

    void setStatus(int status)
    {
        if (mStatus == status)
            return;
        mStatus = status;
        report(mEvents.mediaStatusChanged, status);
    }

    // Stops decoding and output without a report; the state is stopped. The
    // output may be the sender of the report that led here: it is deleted at
    // the next halt or with this object.
    void halt()
    {
        mLook.stop();
        mClockEnd.stop();
        mSilentClock.stop();
        mSilent = false;
        if (mOutput) {
            QObject::disconnect(mOutput.get(), nullptr, &mContext, nullptr);
            mOutput->stop();
            mEndedOutput = std::move(mOutput);
        }
        mServer.reset();
        mLostSince.invalidate();
        mUnplayed.clear();
        mUnplayedFrom = 0;
        mStreamFrom = 0;
        mWritten = 0;
        mPlayed = 0;
        mDrainAsked = false;
        mDecoder.stop();
        mAudio.clear();
        mState = KTXSoundState::kStopped;
    }

    // Takes what the decoder has, up to a second ahead of the output once
    // the format is known.
    void decode()
    {
        while (mDecoder.bufferAvailable()) {
            if (mFormat.isValid() && mAudio.queued() >= mFormat.bytesForDuration(kDecodedAheadUs))
                break;
            const QAudioBuffer buffer = mDecoder.read();
            if (!buffer.isValid() || buffer.byteCount() <= 0)
                continue;
            if (!mFormat.isValid()) {
                mFormat = buffer.format();
                mAudio.append(QByteArray(buffer.constData<char>(), buffer.byteCount()));
                mDecodedBytes += buffer.byteCount();
                setStatus(KTXSoundStatus::kLoaded);
                if (mPlayRequested)
                    startOutput();
                continue;
            }
            mAudio.append(QByteArray(buffer.constData<char>(), buffer.byteCount()));
            mDecodedBytes += buffer.byteCount();
        }
    }

    void onDecoded()
    {
        decode();
        if (mDecoder.bufferAvailable())
            return; // finished is reported once the rest was taken
        mDecoderDone = true;
        if (!mFormat.isValid()) {
            // Nothing to play.
            setStatus(KTXSoundStatus::kInvalid);
            return;
        }
        if (mDecoder.duration() <= 0)
            report(mEvents.durationChanged, mFormat.durationForBytes(static_cast<qint32>(mDecodedBytes)) / 1000);
        endIfDrained();
        if (mServer)
            look();
    }

    void onDecoderError(QAudioDecoder::Error code)
    {
        int reported = KTXSoundError::kResource;
        switch (code) {
        case QAudioDecoder::FormatError:
            reported = KTXSoundError::kFormat;
            break;
        case QAudioDecoder::AccessDeniedError:
            reported = KTXSoundError::kAccessDenied;
            break;
        case QAudioDecoder::ServiceMissingError:
            reported = KTXSoundError::kServiceMissing;
            break;
        default:
            break;
        }
        const bool wasPlaying = mState != KTXSoundState::kStopped;
        halt();
        if (reported == KTXSoundError::kFormat)
            setStatus(KTXSoundStatus::kInvalid);
        report(mEvents.error, reported);
        if (wasPlaying)
            report(mEvents.stateChanged, KTXSoundState::kStopped);
    }

    // The sound plays on the sound server that answers now; where none
    // does, on Qt's default audio output.
    void startOutput()
    {
        if (mState != KTXSoundState::kStopped || !mFormat.isValid())
            return;
        mState = KTXSoundState::kPlaying;
        report(mEvents.stateChanged, KTXSoundState::kPlaying);
        report(mEvents.positionChanged, qint64(0));
        mStillUs = 0;
        mHeardUs = 0;
        mNotifiedMs = 0;
        if (!ServerStream::canPlay(mFormat)) {
            startDevice();
            return;
        }
        askServer();
        mLook.start();
        look(); // a machine without a server says so at once
    }

    // A new connection to the server, for the sound from what was played.
    void askServer()
    {
        mServer = std::make_unique<ServerStream>(mFormat, [this] { wake(); });
        mAskedSince.start();
        mLookSince.start();
        mStreamFrom = mPlayed;
        mWritten = mPlayed;
        mDrainAsked = false;
    }

    // On the server connections' thread: a look here, once for any number
    // of calls before it runs.
    void wake()
    {
        if (!mWakePosted.exchange(true))
            QMetaObject::invokeMethod(
                &mContext,
                [this] {
                    mWakePosted = false;
                    look();
                },
                Qt::QueuedConnection);
    }

    void startDevice()
    {
        mOutput = std::make_unique<QAudioOutput>(mFormat);
        mOutput->setVolume(mVolume / 100.0);
        QObject::connect(mOutput.get(), &QAudioOutput::stateChanged, &mContext,
                         [this](QAudio::State state) { onOutputState(state); });
        // What the device has played as of the last look.
        QObject::connect(mOutput.get(), &QAudioOutput::notify, &mContext,
                         [this] { report(mEvents.positionChanged, mHeardUs / 1000); });
        mOutputSince.start();
        mLookSince.start();
        mDeviceTaken = 0;
        mStarted = false;
        mPlayingUs = 0;
        mStillUs = 0;
        mLastStepUs = 0;
        mHeardUs = 0;
        mClockEndSet = false;
        mLook.start();
        mOpening = true;
        mOutput->start(&mAudio);
        mOpening = false;
        // An output that did not open (no device, or Qt's own sound server
        // client without its server) plays nothing.
        if (mOutput && mOutput->state() == QAudio::StoppedState && mOutput->error() != QAudio::NoError)
            playSilently();
    }

    void onOutputState(QAudio::State state)
    {
        if (!mOutput || mOpening)
            return;
        if (state == QAudio::StoppedState && mOutput->error() == QAudio::OpenError) {
            playSilently();
            return;
        }
        if (state == QAudio::StoppedState && mOutput->error() != QAudio::NoError) {
            // The device failed while it played.
            halt();
            report(mEvents.error, KTXSoundError::kResource);
            report(mEvents.stateChanged, KTXSoundState::kStopped);
            return;
        }
        // The device may have played everything: a look on the next turn,
        // not inside the output's report, which the end would stop.
        if (state == QAudio::IdleState)
            QMetaObject::invokeMethod(
                &mContext, [this] { look(); }, Qt::QueuedConnection);
    }

    // Without an audio device that opens (none at all, no sound server) the
    // sound plays on without being heard, for its length, as GStreamer's
    // automatic audio sink does: the key shows its time as it runs, and the
    // end is an end, not an error.
    void playSilently()
    {
        if (mOutput) {
            QObject::disconnect(mOutput.get(), nullptr, &mContext, nullptr);
            mEndedOutput = std::move(mOutput);
        }
        mLook.stop();
        mClockEnd.stop();
        static bool logged = false;
        if (!logged) {
            logged = true;
            qWarning("No audio output could be opened: sounds play without being heard");
        }
        mSilent = true;
        mSilentPlayed = 0;
        mSilentNotified = 0;
        mSilentSince.start();
        mSilentClock.start();
    }

    // Takes from the decoded audio what the time since the start allows.
    void playSilentlyOn()
    {
        const qint64 due = mFormat.bytesForDuration(mSilentSince.nsecsElapsed() / 1000) - mSilentPlayed;
        if (due > 0) {
            QByteArray discarded(static_cast<int>(qMin<qint64>(due, mAudio.queued())), Qt::Uninitialized);
            if (!discarded.isEmpty())
                mSilentPlayed += mAudio.read(discarded.data(), discarded.size());
            if (discarded.isEmpty())
                decode();
        }
        const qint64 position = mFormat.durationForBytes(static_cast<qint32>(mSilentPlayed)) / 1000;
        if (position >= mSilentNotified + 1000) {
            mSilentNotified = position;
            report(mEvents.positionChanged, position);
        }
        if (mDecoderDone && mAudio.queued() == 0)
            finish();
    }

    qint64 microseconds(qint64 bytes) const { return bytes * 1000000 / qMax(1, mFormat.bytesForDuration(1000000)); }

    // Once everything was decoded and handed to the device, the sound ends
    // when the device has played it (look). A device that has not started
    // playing by the time the sound's length and the device's buffer have
    // passed since its start ends by that clock: a stream may never start,
    // as with PulseAudio a sound of a few milliseconds that was handed over
    // whole before the server started it. Called inside the device's read
    // too, where what it reads is not yet in its buffer: the next look
    // tells.
    void endIfDrained()
    {
        if (mSilent) {
            if (mDecoderDone && mAudio.queued() == 0)
                finish();
            return;
        }
        if (!mDecoderDone || !mOutput || mAudio.queued() > 0)
            return;
        if (!mClockEndSet) {
            mClockEndSet = true;
            const qint64 lengthUs = microseconds(mAudio.taken());
            const qint64 remainingUs = qMax<qint64>(0, lengthUs - mOutputSince.nsecsElapsed() / 1000);
            const qint64 bufferUs = microseconds(qMax(0, mOutput->bufferSize()));
            mClockEnd.start(static_cast<int>(qMin<qint64>((remainingUs + bufferUs) / 1000 + 1, INT_MAX)));
        }
    }

    void onClockEnd()
    {
        look();
        if (mOutput && !mStarted)
            finish();
    }

    // How far the device has played, from what the output itself tells:
    // what it took out of its buffer (what it was handed less what its
    // buffer still holds), and the time it has played since it began to
    // take. What a device takes, a sound server's sink ahead of what it
    // plays, is played no sooner than that time allows; a time in which it
    // took nothing while it had more to take was a stall, in which it played
    // nothing, whatever the clock. The sound ends once the device has taken
    // all of it and had the time to play it.
    void look()
    {
        if (mServer) {
            lookOnServer();
            return;
        }
        if (!mOutput || mSilent)
            return;
        const qint64 sinceUs = mLookSince.nsecsElapsed() / 1000;
        mLookSince.start();
        const qint64 handed = mAudio.taken();
        const qint64 held = qBound<qint64>(0, qint64(mOutput->bufferSize()) - mOutput->bytesFree(), handed);
        const qint64 taken = qMax(mDeviceTaken, handed - held);
        const bool tookMore = taken > mDeviceTaken;
        mDeviceTaken = taken;
        const bool allHanded = mDecoderDone && mAudio.queued() == 0;
        const bool allTaken = allHanded && taken == handed;
        if (!mStarted) {
            // It began somewhere in the time since the last look, which is
            // not counted.
            mStarted = tookMore;
        } else if (tookMore || allTaken) {
            // A look that comes late (a loaded machine) cannot tell how much
            // of the time since the last one the device played: after a
            // pause it counts none of it (the device may have stalled
            // through most of it), else a step at most, so that the sound's
            // end is never reckoned before the device has played it. The
            // looks after it count on.
            const bool late = sinceUs > kProgressStepUs;
            const qint64 counted = !late ? sinceUs : (mStillUs > 0 ? 0 : kProgressStepUs);
            if (mStillUs < kProgressStepUs && !late)
                mPlayingUs += mStillUs;
            mStillUs = 0;
            mPlayingUs += counted;
            mLastStepUs = counted;
        } else {
            const bool stalls = mStillUs < kProgressStepUs && mStillUs + sinceUs >= kProgressStepUs;
            mStillUs += sinceUs;
            // The stall may have begun right after the look before the last
            // one: the time counted at the last look is not counted either.
            if (stalls)
                mPlayingUs -= qMin(mPlayingUs, mLastStepUs);
        }
        mHeardUs = qMin(microseconds(taken), mPlayingUs);
        if (allTaken && mHeardUs >= microseconds(handed)) {
            finish();
        } else if (allHanded && mStarted && !allTaken && mStillUs >= kGiveUpUs) {
            qWarning("The audio output has played nothing for %lld s: the sound is cut %lld ms before its end",
                     static_cast<long long>(mStillUs / 1000000),
                     static_cast<long long>(microseconds(handed) / 1000 - mHeardUs / 1000));
            finish();
        }
    }

    // What the sound server has played, from the time it tells: what it was
    // handed and not played yet is kept, so that a server that goes away is
    // not the end of the sound. The sound ends once the server has played
    // all of it; a server that holds part of it and plays nothing (a
    // suspended sink) is waited for, up to a bound.
    void lookOnServer()
    {
        const qint64 sinceUs = mLookSince.nsecsElapsed() / 1000;
        mLookSince.start();
        const ServerStream::State state = mServer->state();
        if (state == ServerStream::State::Lost) {
            // The rest on the server that answers now.
            if (!mLostSince.isValid())
                mLostSince.start();
            askServer();
            return;
        }
        if (state != ServerStream::State::Open) {
            const qint64 askedUs = mAskedSince.nsecsElapsed() / 1000;
            if (mLostSince.isValid()) {
                if (mLostSince.nsecsElapsed() / 1000 >= kRejoinUs) {
                    qWarning("The sound server went away: the sound is cut %lld ms before its end",
                             static_cast<long long>(qMax<qint64>(0, lengthMs() - mHeardUs / 1000)));
                    finish();
                } else if (state == ServerStream::State::NoServer && askedUs >= kAskAgainUs) {
                    askServer();
                }
            } else if (state == ServerStream::State::NoServer) {
                noteNoServer(mServer->problem());
                mServer.reset();
                startDevice();
            } else if (askedUs >= kAnswerUs) {
                if (gServerSeen.exchange(kServerNone) != kServerNone)
                    qWarning("The sound server did not answer in %lld s: sounds play without being heard",
                             static_cast<long long>(kAnswerUs / 1000000));
                mServer.reset();
                playSilently();
            }
            return;
        }
        mLostSince.invalidate();
        noteServerAnswers();
        feedServer();

        // The time as of the server's last answer, and the next one asked.
        const qint64 timeUs = mServer->playedUs();
        mServer->askTime();
        const qint64 played = timeUs < 0 ? mPlayed : qBound(mPlayed, mStreamFrom + bytesOf(timeUs), mWritten);
        if (played > mPlayed) {
            mPlayed = played;
            mStillUs = 0;
            forgetPlayed();
        } else if (mWritten > mPlayed) {
            // The server holds part of the sound and has played nothing of
            // it since the last look.
            mStillUs += sinceUs;
        }
        mHeardUs = microseconds(mPlayed);
        if (mHeardUs / 1000 >= mNotifiedMs + 1000) {
            mNotifiedMs = mHeardUs / 1000;
            report(mEvents.positionChanged, mNotifiedMs);
        }

        const qint64 handed = mAudio.taken();
        const bool allWritten = mDecoderDone && mAudio.queued() == 0 && mWritten == handed;
        if (allWritten && !mDrainAsked) {
            mDrainAsked = true;
            mServer->drain();
        }
        if (allWritten && mPlayed >= handed) {
            finish();
        } else if (allWritten && mServer->drained() && mStillUs >= kDrainedStillUs) {
            finish();
        } else if (mStillUs >= kGiveUpUs) {
            qWarning("The audio output has played nothing for %lld s: the sound is cut %lld ms before its end",
                     static_cast<long long>(mStillUs / 1000000),
                     static_cast<long long>(qMax<qint64>(0, lengthMs() - mHeardUs / 1000)));
            finish();
        }
    }

    // Writes what the server takes: first what it was handed before and
    // has not played (on a new connection), then decoded audio.
    void feedServer()
    {
        const qint64 frame = qMax(1, mFormat.bytesPerFrame());
        qint64 room = mServer->writable();
        while (room >= frame) {
            if (mWritten == mAudio.taken()) {
                const qint64 wanted = qMin(room, mAudio.queued()) / frame * frame;
                if (wanted <= 0)
                    break;
                const int size = mUnplayed.size();
                mUnplayed.resize(size + static_cast<int>(wanted));
                const qint64 got = mAudio.read(mUnplayed.data() + size, wanted);
                mUnplayed.resize(size + static_cast<int>(qMax<qint64>(0, got)));
                if (got <= 0)
                    break;
            }
            const qint64 count = qMin(room, mAudio.taken() - mWritten);
            QByteArray data = mUnplayed.mid(static_cast<int>(mWritten - mUnplayedFrom), static_cast<int>(count));
            scaleVolume(data, mFormat, mVolume);
            mServer->write(data.constData(), data.size());
            mWritten += count;
            room -= count;
        }
    }

    // What the server has played is not needed any more.
    void forgetPlayed()
    {
        const qint64 done = mPlayed - mUnplayedFrom;
        if (done < 65536)
            return;
        mUnplayed.remove(0, static_cast<int>(done));
        mUnplayedFrom = mPlayed;
    }

    // Whole frames of the format for the time.
    qint64 bytesOf(qint64 us) const { return us * mFormat.sampleRate() / 1000000 * mFormat.bytesPerFrame(); }

    // The sound's length as far as it is known, in milliseconds.
    qint64 lengthMs() const { return qMax(mDecoder.duration(), microseconds(mDecodedBytes) / 1000); }

    void finish()
    {
        if (mSilent)
            report(mEvents.positionChanged, mFormat.durationForBytes(static_cast<qint32>(mSilentPlayed)) / 1000);
        else if (mOutput || mServer)
            report(mEvents.positionChanged, mHeardUs / 1000);
        halt();
        setStatus(KTXSoundStatus::kEndOfMedia);
        report(mEvents.stateChanged, KTXSoundState::kStopped);
    }

    const KTXSoundOutputEvents mEvents;
    QObject mContext;
    QAudioDecoder mDecoder;
    DecodedAudio mAudio;
    // The sound on the sound server. Its bytes are counted from the sound's
    // start.
    std::unique_ptr<ServerStream> mServer;
    std::atomic<bool> mWakePosted{false};
    QElapsedTimer mAskedSince; // the server's connection was asked for
    QElapsedTimer mLostSince;  // the server went away during the sound; invalid otherwise
    qint64 mStreamFrom = 0;    // where the server's stream begins in the sound
    qint64 mWritten = 0;       // the sound up to here was written to the server's stream
    qint64 mPlayed = 0;        // the server has played the sound up to here
    QByteArray mUnplayed;      // the sound from mUnplayedFrom, read and not yet played
    qint64 mUnplayedFrom = 0;
    bool mDrainAsked = false;
    qint64 mNotifiedMs = 0; // the position last reported
    std::unique_ptr<QAudioOutput> mOutput;
    std::unique_ptr<QAudioOutput> mEndedOutput; // stopped
    bool mOpening = false;                      // inside the output's start
    QTimer mLook;                               // while the output plays
    QTimer mClockEnd;                           // everything was handed over: its remaining length
    bool mClockEndSet = false;
    QElapsedTimer mOutputSince;
    QElapsedTimer mLookSince;
    qint64 mDeviceTaken = 0; // bytes the device took out of its buffer
    bool mStarted = false;   // it took some
    qint64 mPlayingUs = 0;   // the time it has played since
    qint64 mStillUs = 0;     // the time since it last took some, while it had more to take
    qint64 mLastStepUs = 0;  // the time counted at the last look
    qint64 mHeardUs = 0;     // what it has played
    QTimer mSilentClock;
    QElapsedTimer mSilentSince;
    qint64 mSilentPlayed = 0;
    qint64 mSilentNotified = 0;
    bool mSilent = false;
    QAudioFormat mFormat;
    qint64 mDecodedBytes = 0;
    int mStatus = KTXSoundStatus::kNoMedia;
    int mState = KTXSoundState::kStopped;
    int mVolume = 100;
    bool mDecoderDone = false;
    bool mPlayRequested = false;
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
    return new DecodedSoundOutput(events);
}

extern "C" Q_DECL_EXPORT void tessalypad_prepare_sound()
{
    // A decoder starts GStreamer and its plugin; the thread of the sound
    // server's connections starts. Qt's audio plugins, for machines without
    // a sound server, are loaded by the first sound that finds none.
    QAudioDecoder decoder;
    ServerStream::prepare();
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
