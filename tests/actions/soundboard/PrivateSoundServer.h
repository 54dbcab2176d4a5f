// A PulseAudio server of a test's own, in a runtime folder of the test's
// own, reached through that folder's socket alone: a null sink ("out")
// whose monitor the test records, and the default sink ("front"), which
// plays on it and can be suspended and woken like a device that sleeps.
// The monitor of a suspended sink is suspended with it, and wakes after the
// sink has played its first moments, which it would lose: the sink that
// sleeps is not the one recorded. A client given nameIn()'s environment
// finds this server and no other (no server is started for it either), so
// that nothing of the machine's sound is used or heard. The server can be
// killed and started again in the same folder.
//
// The test's own client of the server (the recording, the sink's
// suspension, the streams on it) runs on a thread of PulseAudio's client
// library; the calls here wait for the server's answer.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace soundtest {

class PrivateSoundServer
{
public:
    // folder: the runtime folder, of this process's user, mode 0700.
    explicit PrivateSoundServer(const QString& folder);
    // Kills the server.
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Why no server can run here; empty when one can.
    static QString whyNotHere();
    // The variables that lead a client to the server of the folder alone.
    static void nameIn(const QString& folder, QProcessEnvironment& environment);

    // Starts the server and waits until it answers, then records its sink's
    // monitor; false, with the server's log in problem, when it did not
    // come up.
    bool start(std::string* problem = nullptr);
    // Kills the server (SIGKILL, as a crash) and waits until it is gone.
    void kill();
    bool running() const;

    // Suspends or wakes the default sink, as its server was told.
    bool suspendSink(bool suspended);
    // The playback streams on the server now.
    int playbackStreams();

    // How much of what the monitor recorded since the server's first start
    // was not silence, in milliseconds: its 5-ms stretches whose level is
    // well above silence (the tests' tone is well above it).
    int audibleMs() const { return mAudibleStretches.load() * kStretchMs; }

private:
    static constexpr int kStretchMs = 5;

    bool connectClient();
    bool setDefaultSink();
    void disconnectClient();
    void onRecorded(const qint16* samples, size_t count);

    const QString mFolder;
    std::unique_ptr<QProcess> mProcess;
    int mStarts = 0;
    pa_threaded_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr; // under the loop's lock
    pa_stream* mRecording = nullptr;
    std::vector<qint16> mStretch; // on the loop's thread
    std::atomic<int> mAudibleStretches{0};
};

} // namespace soundtest
