/*
 * Writes sound bytes, puts test-driven players in place of real ones, and reads and steers the
 * clocked audio device in the same process. Driven players enter one shared list when constructed
 * and leave it when destroyed, so a test can reach the objects that the sound board's factory
 * made. The device is a plugin that Qt loads, so its records are read through a function looked up
 * in the loaded library. Its settings travel as application properties, which must be set before
 * an output starts.
 */
#include "SoundTestSupport.h"

#include "actions/soundboard/KTXSoundBoardTesting.h"

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace soundtest {

namespace {

// The path of the loaded library whose file name ends in the name; empty
// when none is loaded.
std::string loadedLibrary(const char* name)
{
    // The callback of dl_iterate_phdr is a plain function that cannot capture, so the name sought
    // and the path found travel through its data pointer.
    struct Search
    {
        const char* name;
        std::string path;
    } search{name, std::string()};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            const size_t length = info->dlpi_name ? std::strlen(info->dlpi_name) : 0;
            const size_t nameLength = std::strlen(search->name);
            if (length >= nameLength && std::strcmp(info->dlpi_name + length - nameLength, search->name) == 0) {
                search->path = info->dlpi_name;
                // A nonzero result ends the walk at the first match.
                return 1;
            }
            return 0;
        },
        &search);
    return search.path;
}

// The device's function for its records, once Qt has loaded it.
ClockedAudioStreamsFunction clockedStreamsFunction()
{
    // Kept only once found: a call made before Qt loads the plugin gets null, and the next call
    // looks again.
    static ClockedAudioStreamsFunction function = nullptr;
    if (!function) {
        // The leading slash makes the whole file name match, not the tail of a longer one.
        const std::string path = loadedLibrary("/libtp_test_clocked_audio.so");
        // Only a handle of the loaded library: it stays loaded either way.
        void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
            function = reinterpret_cast<ClockedAudioStreamsFunction>(dlsym(handle, kClockedAudioStreamsSymbol));
    }
    return function;
}

// Lowest byte first: 16000 (0x3E80) in 4 bytes becomes 80 3E 00 00.
void appendLE(QByteArray& data, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray wavData(int milliseconds)
{
    constexpr int rate = 8000;
    const int samples = rate * milliseconds / 1000;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const auto sample = static_cast<qint16>(2000 * std::sin(2 * M_PI * 440 * i / rate));
        appendLE(pcm, static_cast<quint16>(sample), 2);
    }
    QByteArray data("RIFF");
    // The bytes that follow this field: 4 for WAVE, 24 for the format chunk, 8 for the data
    // header, then the samples. 300 ms is 2400 samples, 4800 bytes, so 4836.
    appendLE(data, static_cast<quint32>(36 + pcm.size()), 4);
    data.append("WAVEfmt ");
    appendLE(data, 16, 4);
    appendLE(data, 1, 2); // PCM
    appendLE(data, 1, 2); // mono
    appendLE(data, rate, 4);
    appendLE(data, rate * 2, 4);
    appendLE(data, 2, 2);
    appendLE(data, 16, 2);
    data.append("data");
    appendLE(data, static_cast<quint32>(pcm.size()), 4);
    return data + pcm;
}

// The size field holds 7 bits a byte, highest first: a tag of 1034 bytes has a body of 1024,
// written 00 00 08 00.
QByteArray id3Tag(int size)
{
    const int body = size - 10;
    // The length is given because the literal holds zero bytes, at which it would otherwise end.
    QByteArray tag("ID3\x03\x00\x00", 6);
    tag.append(static_cast<char>((body >> 21) & 0x7F));
    tag.append(static_cast<char>((body >> 14) & 0x7F));
    tag.append(static_cast<char>((body >> 7) & 0x7F));
    tag.append(static_cast<char>(body & 0x7F));
    tag.append(QByteArray(body, '\0'));
    return tag;
}

void writeBytes(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

DrivenMediaPlayer::DrivenMediaPlayer(QObject* parent) : KTXSoundMediaPlayer(parent)
{
    drivenPlayers().push_back(this);
}

DrivenMediaPlayer::~DrivenMediaPlayer()
{
    auto& players = drivenPlayers();
    players.erase(std::remove(players.begin(), players.end(), this), players.end());
}

void DrivenMediaPlayer::setMedia(const QUrl& newUrl, QIODevice* stream)
{
    ++mediaSets;
    url = newUrl;
    streamed = stream != nullptr;
    streamData = stream ? stream->readAll() : QByteArray();
    // Reading moved the stream to its end; a later reader finds it at the start again.
    if (stream)
        stream->seek(0);
}

void DrivenMediaPlayer::stop()
{
    ++stops;
    // A media player reports the stop (the manager has let go of it by now).
    emit stateChanged(KTXSoundState::kStopped);
}

void DrivenMediaPlayer::reportProgress(qint64 position, qint64 duration)
{
    emit durationChanged(duration);
    emit positionChanged(position);
}

// The list does not own the players.
std::vector<DrivenMediaPlayer*>& drivenPlayers()
{
    static std::vector<DrivenMediaPlayer*> players;
    return players;
}

UseDrivenPlayers::UseDrivenPlayers()
{
    KTXSoundBoard_SetMediaPlayerFactoryForTesting([](QObject* parent) { return new DrivenMediaPlayer(parent); });
}

UseDrivenPlayers::~UseDrivenPlayers()
{
    KTXSoundBoard_SetMediaPlayerFactoryForTesting(nullptr);
}

std::vector<ClockedAudioStream> clockedStreams()
{
    const ClockedAudioStreamsFunction function = clockedStreamsFunction();
    if (!function)
        return {};
    // The first call copies nothing and only counts; the 16 spare places take outputs that start
    // before the second call.
    std::vector<ClockedAudioStream> streams(static_cast<size_t>(function(nullptr, 0)) + 16);
    streams.resize(static_cast<size_t>(function(streams.data(), static_cast<int>(streams.size()))));
    return streams;
}

::testing::AssertionResult playedOnTheClockedDevice(size_t before)
{
    if (!clockedStreamsFunction())
        return ::testing::AssertionFailure()
               << "the tests' clocked audio device is not Qt's audio output in this process: run the test through "
                  "CTest, which puts the device's folder in QT_PLUGIN_PATH";
    const size_t now = clockedStreams().size();
    if (now <= before)
        return ::testing::AssertionFailure() << "the clocked audio device played no output since its record " << before;
    return ::testing::AssertionSuccess();
}

namespace {
// In the order of the values in UseClockedBehaviour's constructor, which pairs them by index.
const char* const kBehaviourProperties[] = {"clockedAudioPrebufferMs", "clockedAudioBufferMs", "clockedAudioLatencyMs",
                                            "clockedAudioStallAfterMs", "clockedAudioStallMs"};
} // namespace

UseClockedBehaviour::UseClockedBehaviour(const ClockedBehaviour& behaviour)
{
    const int values[] = {behaviour.prebufferMs, behaviour.bufferMs, behaviour.latencyMs, behaviour.stallAfterMs,
                          behaviour.stallMs};
    // An invalid QVariant removes the property, so the device uses its default: a buffer of 0
    // means 50 ms, where a stored 0 would be raised to 1 ms.
    for (size_t i = 0; i < std::size(values); ++i)
        qApp->setProperty(kBehaviourProperties[i], values[i] != 0 ? QVariant(values[i]) : QVariant());
}

// Removes the properties instead of restoring earlier values, so an inner object's end also clears
// an outer one's settings.
UseClockedBehaviour::~UseClockedBehaviour()
{
    for (const char* name : kBehaviourProperties)
        qApp->setProperty(name, QVariant());
}

} // namespace soundtest
