// The sound system's own error lines go to the log, not to the terminal:
// ALSA's library, which a machine without a sound device makes print a page
// of them at the first sound, writes them through the log once the
// program's media player exists.
#include "actions/soundboard/KTXSoundMediaPlayer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// What the process writes to standard error while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        mFile.open();
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        ::dup2(mFile.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }

    QByteArray text()
    {
        restore();
        QFile file(mFile.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        mSaved = -1;
    }

    QTemporaryFile mFile;
    int mSaved = -1;
};

TEST(SoundSystemLines, AlsaErrorsGoToTheLog)
{
    KTXQtSoundMediaPlayer player(nullptr, nullptr);
    // The program's sound packages bring ALSA's library.
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
    ASSERT_NE(alsa, nullptr);
    using OpenPcm = int (*)(void** pcm, const char* name, int stream, int mode);
    const auto openPcm = reinterpret_cast<OpenPcm>(dlsym(alsa, "snd_pcm_open"));
    ASSERT_NE(openPcm, nullptr);

    LogCapture log;
    StandardErrorCapture standardError;
    void* pcm = nullptr;
    EXPECT_LT(openPcm(&pcm, "tessalypad-no-such-device", 0, 0), 0);
    const QByteArray terminal = standardError.text();
    EXPECT_TRUE(log.contains("(snd_pcm_open_noupdate) Unknown PCM tessalypad-no-such-device"));
    EXPECT_FALSE(terminal.contains("ALSA lib")) << terminal.constData();
    dlclose(alsa);
}

} // namespace
