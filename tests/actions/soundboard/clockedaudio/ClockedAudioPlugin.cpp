// The tests' audio device: a Qt audio plugin with one output, "clocked",
// that takes what it plays at the pace of its format, as a sound card does
// (a sound lasts its length), with neither sound card nor sound server. Its
// key is "default", so that it is Qt's default output wherever its folder is
// in QT_PLUGIN_PATH. It keeps a record of each output it played
// (ClockedAudio.h).
//
// Like an ALSA device it reports itself idle whenever it has nothing left to
// play. The application object's properties, read when an output starts,
// make it behave otherwise:
// - "clockedAudioPrebufferMs" (milliseconds): the output is like a stream of
//   PulseAudio instead: it starts playing only once it holds that much (its
//   prebuffer), and it reports itself idle only when a stream that played
//   runs dry (an underflow). A stream shorter than the prebuffer never starts
//   and is never reported idle.
// - "clockedAudioBufferMs": the output's buffer, what the device holds
//   ahead of what it has played (default 50 ms).
// - "clockedAudioLatencyMs": once playing, the device takes that much ahead
//   of what it has played out of the output's buffer at once, and then as it
//   plays, as a sound server's sink does; it plays from there, so that the
//   output's buffer runs empty (and, with a prebuffer, the stream reports its
//   underflow) while the device still has that much to play.
// - "clockedAudioStallMs": after it has played "clockedAudioStallAfterMs"
//   (default 0), the device plays nothing for that long (for good when it is
//   negative), as a suspended sink does: it reports nothing and keeps its
//   state; it still takes from its source what fits into its buffer.
#include "ClockedAudio.h"

#include <QAudioSystemPlugin>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

#include <mutex>
#include <vector>

namespace {

// What the device holds ahead of what it has played by default, and how
// often it looks.
constexpr int kBufferMs = 50;
constexpr int kTickMs = 10;

// The records of the outputs, which the tests read from their own thread.
std::mutex gStreamsMutex;
std::vector<ClockedAudioStream> gStreams;

int applicationProperty(const char* name, int otherwise)
{
    const QCoreApplication* app = QCoreApplication::instance();
    const QVariant value = app ? app->property(name) : QVariant();
    return value.isValid() ? value.toInt() : otherwise;
}

class ClockedDeviceInfo : public QAbstractAudioDeviceInfo
{
public:
    QAudioFormat preferredFormat() const override
    {
        QAudioFormat format;
        format.setCodec(QStringLiteral("audio/pcm"));
        format.setSampleRate(44100);
        format.setChannelCount(2);
        format.setSampleSize(16);
        format.setSampleType(QAudioFormat::SignedInt);
        format.setByteOrder(QAudioFormat::LittleEndian);
        return format;
    }
    bool isFormatSupported(const QAudioFormat& format) const override
    {
        return format.isValid() && format.codec() == QLatin1String("audio/pcm");
    }
    QString deviceName() const override { return QStringLiteral("clocked"); }
    QStringList supportedCodecs() override { return {QStringLiteral("audio/pcm")}; }
    QList<int> supportedSampleRates() override { return {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}; }
    QList<int> supportedChannelCounts() override { return {1, 2, 4, 6, 8}; }
    QList<int> supportedSampleSizes() override { return {8, 16, 24, 32}; }
    QList<QAudioFormat::Endian> supportedByteOrders() override
    {
        return {QAudioFormat::LittleEndian, QAudioFormat::BigEndian};
    }
    QList<QAudioFormat::SampleType> supportedSampleTypes() override
    {
        return {QAudioFormat::SignedInt, QAudioFormat::UnSignedInt, QAudioFormat::Float};
    }
};

// Pull mode only, as the program uses it.
class ClockedOutput : public QAbstractAudioOutput
{
public:
    ClockedOutput()
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        mTimer.setInterval(kTickMs);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { tick(); });
    }
    ~ClockedOutput() override { endRecord(); }

    void start(QIODevice* source) override
    {
        stop();
        if (!mFormat.isValid() || !source) {
            setError(QAudio::OpenError);
            setState(QAudio::StoppedState);
            return;
        }
        mSource = source;
        mBufferSize =
            mFormat.bytesForDuration(qint64(qMax(1, applicationProperty("clockedAudioBufferMs", kBufferMs))) * 1000);
        mHeld = 0;
        mSink = 0;
        mProcessed = 0;
        mPlayed = 0;
        mCarryUs = 0;
        mPrebuffer = 0;
        mPlaying = true;
        const int prebufferMs = applicationProperty("clockedAudioPrebufferMs", 0);
        if (prebufferMs > 0) {
            mPrebuffer = qMin(bufferSize(), mFormat.bytesForDuration(qint64(prebufferMs) * 1000));
            mPlaying = false;
        }
        mLatency = mFormat.bytesForDuration(qint64(qMax(0, applicationProperty("clockedAudioLatencyMs", 0))) * 1000);
        const int stallMs = applicationProperty("clockedAudioStallMs", 0);
        mStallAt =
            stallMs != 0
                ? mFormat.bytesForDuration(qint64(qMax(0, applicationProperty("clockedAudioStallAfterMs", 0))) * 1000)
                : -1;
        mStallUs = qint64(stallMs) * 1000;
        mStalled = false;
        {
            std::lock_guard<std::mutex> lock(gStreamsMutex);
            mRecord = static_cast<int>(gStreams.size());
            ClockedAudioStream record;
            record.startedAt = clockedAudioNowUs();
            gStreams.push_back(record);
        }
        mNotified = 0;
        mSince.start();
        mClock.start();
        setError(QAudio::NoError);
        setState(QAudio::ActiveState);
        mTimer.start();
        tick();
    }
    QIODevice* start() override
    {
        setError(QAudio::OpenError);
        setState(QAudio::StoppedState);
        return nullptr;
    }
    void stop() override
    {
        mTimer.stop();
        // A sound card plays on between two looks: what it played up to now
        // is played, the rest is cut.
        if (mRecord >= 0 && (mState == QAudio::ActiveState || mState == QAudio::IdleState))
            playUntilNow();
        endRecord();
        mSource = nullptr;
        mHeld = 0;
        mSink = 0;
        setState(QAudio::StoppedState);
    }
    void reset() override { stop(); }
    void suspend() override
    {
        if (mState == QAudio::ActiveState || mState == QAudio::IdleState) {
            mTimer.stop();
            setState(QAudio::SuspendedState);
        }
    }
    void resume() override
    {
        if (mState == QAudio::SuspendedState) {
            mClock.restart();
            mTimer.start();
            setState(QAudio::ActiveState);
        }
    }
    int bytesFree() const override { return qMax(0, bufferSize() - mHeld); }
    int periodSize() const override { return mFormat.isValid() ? mFormat.bytesForDuration(kTickMs * 1000) : 0; }
    void setBufferSize(int) override {}
    int bufferSize() const override { return mBufferSize; }
    void setNotifyInterval(int milliseconds) override { mNotifyMs = milliseconds; }
    int notifyInterval() const override { return mNotifyMs; }
    qint64 processedUSecs() const override { return microseconds(mProcessed); }
    qint64 elapsedUSecs() const override { return mState == QAudio::StoppedState ? 0 : mSince.nsecsElapsed() / 1000; }
    QAudio::Error error() const override { return mError; }
    QAudio::State state() const override { return mState; }
    void setFormat(const QAudioFormat& format) override { mFormat = format; }
    QAudioFormat format() const override { return mFormat; }
    void setVolume(qreal volume) override { mVolume = volume; }
    qreal volume() const override { return mVolume; }

private:
    void setState(QAudio::State state)
    {
        if (mState == state)
            return;
        mState = state;
        emit stateChanged(state);
    }
    void setError(QAudio::Error error)
    {
        if (mError == error)
            return;
        mError = error;
        emit errorChanged(error);
    }

    qint64 microseconds(qint64 bytes) const
    {
        const qint64 perSecond = mFormat.isValid() ? mFormat.bytesForDuration(1000000) : 0;
        return perSecond > 0 ? bytes * 1000000 / perSecond : 0;
    }

    // Plays what the time since the last look allows, from what the device
    // took ahead first; how much of it came from the output's buffer.
    int playUntilNow()
    {
        const qint64 nowUs = clockedAudioNowUs();
        qint64 elapsedUs = mClock.nsecsElapsed() / 1000;
        mClock.restart();
        if (mStalled && mStallUs >= 0 && mStallClock.nsecsElapsed() / 1000 >= mStallUs) {
            endStall();
            elapsedUs = 0; // it plays on from here
        }
        if (mStalled) {
            mCarryUs = 0;
            return 0;
        }
        // What the time allows, with what was left over from the last look
        // (less than a frame), so that the pace is the format's.
        const qint64 budgetUs = mCarryUs + elapsedUs;
        int due = mFormat.bytesForDuration(budgetUs);
        if (mStallAt >= 0)
            due = static_cast<int>(qBound<qint64>(0, mStallAt - mPlayed, due));
        const int played = qMin(due, mSink + (mPlaying ? mHeld : 0));
        mCarryUs = played == due ? budgetUs - microseconds(played) : 0;
        const int fromSink = qMin(played, mSink);
        mSink -= fromSink;
        mHeld -= played - fromSink;
        mPlayed += played;
        if (mStallAt >= 0 && mPlayed >= mStallAt) {
            mStalled = true;
            mStallClock.start();
            mCarryUs = 0;
        }
        std::lock_guard<std::mutex> lock(gStreamsMutex);
        ClockedAudioStream& record = gStreams[static_cast<size_t>(mRecord)];
        record.playedUs = microseconds(mPlayed);
        if (played > 0 && mHeld + mSink == 0) // it ran out of audio this far into the time
            record.playedOutAt = nowUs - budgetUs + microseconds(played);
        return played - fromSink;
    }

    // Plays on, then takes from the source what fits.
    void tick()
    {
        const int fromHeld = playUntilNow();
        if (mSource) {
            QByteArray room(bytesFree(), Qt::Uninitialized);
            const qint64 got = room.isEmpty() ? 0 : mSource->read(room.data(), room.size());
            if (got > 0) {
                mHeld += static_cast<int>(got);
                mProcessed += got;
                std::lock_guard<std::mutex> lock(gStreamsMutex);
                gStreams[static_cast<size_t>(mRecord)].takenUs = microseconds(mProcessed);
            }
        }
        if (mPrebuffer > 0 && !mPlaying && mHeld >= mPrebuffer)
            mPlaying = true;
        // What the device takes ahead of what it plays.
        int taken = 0;
        if (mPlaying && !mStalled) {
            taken = qMin(mHeld, mLatency - mSink);
            mSink += taken;
            mHeld -= taken;
        }
        const bool ranDry = mPlaying && fromHeld + taken > 0 && mHeld == 0;
        if (mPrebuffer > 0) {
            // A stream starts once it holds its prebuffer, and stops when it
            // runs dry, until it holds its prebuffer again.
            if (mHeld > 0) {
                setError(QAudio::NoError);
                setState(QAudio::ActiveState);
            } else if (ranDry && mState == QAudio::ActiveState) {
                mPlaying = false;
                setError(QAudio::UnderrunError);
                setState(QAudio::IdleState);
            }
        } else if (mHeld + mSink > 0) {
            setError(QAudio::NoError);
            setState(QAudio::ActiveState);
        } else if (mState == QAudio::ActiveState) {
            setError(QAudio::UnderrunError);
            setState(QAudio::IdleState);
        }
        if (mNotifyMs > 0 && processedUSecs() / 1000 >= mNotified + mNotifyMs) {
            mNotified = processedUSecs() / 1000;
            emit notify();
        }
    }

    void endStall()
    {
        mStalled = false;
        mStallAt = -1;
        std::lock_guard<std::mutex> lock(gStreamsMutex);
        gStreams[static_cast<size_t>(mRecord)].stalledUs += mStallClock.nsecsElapsed() / 1000;
    }

    void endRecord()
    {
        if (mRecord < 0)
            return;
        if (mStalled)
            endStall();
        std::lock_guard<std::mutex> lock(gStreamsMutex);
        ClockedAudioStream& record = gStreams[static_cast<size_t>(mRecord)];
        record.stoppedAt = clockedAudioNowUs();
        record.cutUs = microseconds(mHeld + mSink);
        mRecord = -1;
    }

    QAudioFormat mFormat;
    QIODevice* mSource = nullptr;
    QTimer mTimer;
    QElapsedTimer mClock;
    QElapsedTimer mSince;
    qint64 mCarryUs = 0;
    int mBufferSize = 0;
    int mHeld = 0;      // in the output's buffer
    int mSink = 0;      // taken ahead, not played yet
    int mLatency = 0;   // bytes: how much the device takes ahead
    int mPrebuffer = 0; // bytes; 0: the device plays what it holds at once
    bool mPlaying = true;
    qint64 mStallAt = -1; // bytes played at which it stalls; -1: it does not
    qint64 mStallUs = 0;  // how long; negative: for good
    bool mStalled = false;
    QElapsedTimer mStallClock;
    qint64 mProcessed = 0;
    qint64 mPlayed = 0;
    qint64 mNotified = 0;
    int mNotifyMs = 1000;
    int mRecord = -1; // in gStreams while it runs
    qreal mVolume = 1.0;
    QAudio::Error mError = QAudio::NoError;
    QAudio::State mState = QAudio::StoppedState;
};

} // namespace

class ClockedAudioPlugin : public QAudioSystemPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.audiosystemfactory/5.0" FILE "clockedaudio.json")

public:
    QList<QByteArray> availableDevices(QAudio::Mode mode) const override
    {
        return mode == QAudio::AudioOutput ? QList<QByteArray>{"clocked"} : QList<QByteArray>{};
    }
    QAbstractAudioInput* createInput(const QByteArray&) override { return nullptr; }
    QAbstractAudioOutput* createOutput(const QByteArray&) override { return new ClockedOutput(); }
    QAbstractAudioDeviceInfo* createDeviceInfo(const QByteArray&, QAudio::Mode) override
    {
        return new ClockedDeviceInfo();
    }
};

extern "C" Q_DECL_EXPORT int tp_clocked_audio_streams(ClockedAudioStream* streams, int max)
{
    std::lock_guard<std::mutex> lock(gStreamsMutex);
    const int count = static_cast<int>(gStreams.size());
    for (int i = 0; i < qMin(count, max); ++i)
        streams[i] = gStreams[static_cast<size_t>(i)];
    return count;
}

#include "ClockedAudioPlugin.moc"
