// The tests' audio device: a Qt audio plugin with one output, "clocked",
// that takes what it plays at the pace of its format, as a sound card does
// (a sound lasts its length), with neither sound card nor sound server. Its
// key is "default", so that it is Qt's default output wherever its folder is
// in QT_PLUGIN_PATH.
//
// Like an ALSA device it reports itself idle whenever it has nothing left to
// play. With the application object's property "clockedAudioPrebufferMs"
// (milliseconds) set when an output starts, the output is like a stream of
// PulseAudio instead: it starts playing only once it holds that much (its
// prebuffer), and it reports itself idle only when a stream that played runs
// dry (an underflow). A stream shorter than the prebuffer never starts and
// is never reported idle.
#include <QAudioSystemPlugin>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

namespace {

// What the device holds ahead of what it has played, and how often it looks.
constexpr qint64 kHeldUs = 50000;
constexpr int kTickMs = 10;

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

    void start(QIODevice* source) override
    {
        stop();
        if (!mFormat.isValid() || !source) {
            setError(QAudio::OpenError);
            setState(QAudio::StoppedState);
            return;
        }
        mSource = source;
        mHeld = 0;
        mProcessed = 0;
        mPrebuffer = 0;
        mPlaying = true;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            const int prebufferMs = app->property("clockedAudioPrebufferMs").toInt();
            if (prebufferMs > 0) {
                mPrebuffer = qMin(bufferSize(), mFormat.bytesForDuration(qint64(prebufferMs) * 1000));
                mPlaying = false;
            }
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
        mSource = nullptr;
        mHeld = 0;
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
    int bufferSize() const override { return mFormat.isValid() ? mFormat.bytesForDuration(kHeldUs) : 0; }
    void setNotifyInterval(int milliseconds) override { mNotifyMs = milliseconds; }
    int notifyInterval() const override { return mNotifyMs; }
    qint64 processedUSecs() const override { return mFormat.isValid() ? mFormat.durationForBytes(mProcessed) : 0; }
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

    // Plays what the time since the last look allows, then takes from the
    // source what fits.
    void tick()
    {
        const qint64 elapsedUs = mClock.nsecsElapsed() / 1000;
        const int played = mPlaying ? qMin(mHeld, mFormat.bytesForDuration(elapsedUs)) : 0;
        if (played > 0 || mHeld == 0 || !mPlaying)
            mClock.restart();
        mHeld -= played;
        const bool ranDry = mPlaying && played > 0 && mHeld == 0;
        if (mSource) {
            QByteArray room(bytesFree(), Qt::Uninitialized);
            const qint64 got = room.isEmpty() ? 0 : mSource->read(room.data(), room.size());
            if (got > 0) {
                mHeld += static_cast<int>(got);
                mProcessed += got;
            }
        }
        if (mPrebuffer > 0) {
            // A stream starts once it holds its prebuffer, and stops when it
            // runs dry, until it holds its prebuffer again.
            if (!mPlaying && mHeld >= mPrebuffer)
                mPlaying = true;
            if (mHeld > 0) {
                setError(QAudio::NoError);
                setState(QAudio::ActiveState);
            } else if (ranDry && mState == QAudio::ActiveState) {
                mPlaying = false;
                setError(QAudio::UnderrunError);
                setState(QAudio::IdleState);
            }
        } else if (mHeld > 0) {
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

    QAudioFormat mFormat;
    QIODevice* mSource = nullptr;
    QTimer mTimer;
    QElapsedTimer mClock;
    QElapsedTimer mSince;
    int mHeld = 0;
    int mPrebuffer = 0; // bytes; 0: the device plays what it holds at once
    bool mPlaying = true;
    qint64 mProcessed = 0;
    qint64 mNotified = 0;
    int mNotifyMs = 1000;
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

#include "ClockedAudioPlugin.moc"
