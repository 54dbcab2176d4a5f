// The OBS state relay: the notification words, the state it keeps, and the
// two requests it sends to the plugin (which the fake plugin takes and
// prints) or, while OBS is known to have ended, does not send.
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "peers/obs/ObsPeerProcess.h"

#include <QSignalSpy>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

class OBSSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        notify({"obs_terminated"});
        notify({"obs_started"});
        started.clear();
        terminated.clear();
        recording.clear();
        streaming.clear();
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    }
    void TearDown() override
    {
        IPC_Thread::DeleteInstance();
        notify({"obs_terminated"});
        notify({"obs_started"});
    }

    static void notify(const QStringList& list) { OBS_Sync::GetInstance()->onNotify(list); }

    // The channel and the plugin, for the tests of what is sent.
    void startPlugin()
    {
        IPC_Thread::GetInstance()->start(5);
        ASSERT_TRUE(peer.start());
    }

    ObsRuntimeFolder runtime;
    ObsPeerProcess peer;
    OBS_Sync* relay = OBS_Sync::GetInstance();
    QSignalSpy started{relay, SIGNAL(OBS_Started())};
    QSignalSpy terminated{relay, SIGNAL(OBS_Terminated())};
    QSignalSpy recording{relay, SIGNAL(recordingStateChanged(bool))};
    QSignalSpy streaming{relay, SIGNAL(streamingStateChanged(bool))};
    QSignalSpy sources{relay, SIGNAL(sourceStateChagned(bool, QString, QString, QString, QString, int))};
};

std::string taken(int cmd, const ObsPayload& payload)
{
    const QByteArray bytes = payload.bytes();
    return "take rec=0 cmd=" + std::to_string(cmd) + " sender=1 ttl=1500 size=" + std::to_string(bytes.size()) +
           " pad=0000000000000000 payload=" + bytes.toHex().toStdString();
}

} // namespace

// The words and what each changes and emits; extra entries after a word
// without arguments are ignored.
TEST_F(OBSSync, NotificationWords)
{
    notify({"streaming_started", "extra"});
    notify({"recording_started"});
    EXPECT_TRUE(relay->isStreaming());
    EXPECT_TRUE(relay->isRecording());
    ASSERT_EQ(streaming.count(), 1);
    EXPECT_EQ(streaming[0][0].toBool(), true);
    ASSERT_EQ(recording.count(), 1);
    EXPECT_EQ(recording[0][0].toBool(), true);

    // The last known state, reported again for new keys.
    relay->reportRecordingAndStreamingState(true);
    EXPECT_EQ(recording.count(), 2);
    EXPECT_EQ(streaming.count(), 2);
    EXPECT_TRUE(recording[1][0].toBool());

    notify({"streaming_stopped"});
    notify({"recording_stopped"});
    EXPECT_FALSE(streaming[2][0].toBool());
    EXPECT_FALSE(recording[2][0].toBool());

    // Ended: the flags are cleared without their signals.
    notify({"streaming_started"});
    notify({"obs_terminated", "extra", "entries"});
    EXPECT_TRUE(relay->isTerminated());
    EXPECT_FALSE(relay->isStreaming());
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_EQ(streaming.count(), 4);
    relay->reportRecordingAndStreamingState(false);
    EXPECT_EQ(terminated.count(), 2);

    notify({"obs_started"});
    EXPECT_FALSE(relay->isTerminated());
    EXPECT_EQ(started.count(), 1);
}

// Malformed notifications are logged; like every notification they clear
// the terminated flag.
TEST_F(OBSSync, MalformedNotificationsAreLogged)
{
    struct Case
    {
        const char* name;
        QStringList list;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "Err: msgList isEmpty!!!"},
        {"unknown word", {"scene_switched"}, "Err: got unknown notify from obs: scene_switched"},
        {"syncSourceState short of its arguments",
         {"syncSourceState", "1", "C", "S", "Src", "id"},
         "Err: syncSourceState with 5 of its 6 arguments, ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notify({"obs_terminated"});
        LogCapture log;
        notify(c.list);
        EXPECT_TRUE(log.contains(c.log));
        EXPECT_FALSE(relay->isTerminated());
    }
    EXPECT_EQ(sources.count(), 0);
    EXPECT_EQ(started.count(), 0);
}

// "syncSourceState": the flag and visible as decimal numbers (a text that
// is none gives 0), the texts, the source id among them, as they came.
TEST_F(OBSSync, SyncSourceState)
{
    notify({"syncSourceState", "1", "Coll", "Scene", "Mic", "wasapi_input_capture", "1", "extra"});
    notify({"syncSourceState", "0", "Coll", "Scene", "Cam", "dshow_input", "x"});
    notify({"syncSourceState", "7", "Coll", "Scene", "Cam", "dshow_input", "-1"});
    ASSERT_EQ(sources.count(), 3);
    EXPECT_EQ(sources[0], (QVariantList{true, "Coll", "Scene", "Mic", "wasapi_input_capture", 1}));
    EXPECT_EQ(sources[1], (QVariantList{false, "Coll", "Scene", "Cam", "dshow_input", 0}));
    EXPECT_EQ(sources[2], (QVariantList{true, "Coll", "Scene", "Cam", "dshow_input", -1}));
}

// The requests: sent while OBS runs; while it is known to have ended,
// reqSourceState and the unforced scene request only emit OBS_Terminated,
// the forced one still goes out. "update" asks for the collection list.
TEST_F(OBSSync, RequestsFollowTheTerminatedFlag)
{
    startPlugin();
    relay->reqSourceState(false, "C", "S", "Cam", "dshow_input");
    relay->reqCurrentCollectionAndSceneName();
    notify({"update"});
    const std::vector<std::string> running = {
        taken(6, ObsPayload().flag(false).texts({"C", "S", "Cam", "dshow_input"})),
        taken(5, ObsPayload()),
        taken(1, ObsPayload()),
    };
    EXPECT_EQ(peer.waitForTakes(3), running);

    notify({"obs_terminated"});
    terminated.clear();
    relay->reqSourceState(true, "C", "S", "Mic", "id");
    relay->reqCurrentCollectionAndSceneName();
    relay->reqCurrentCollectionAndSceneName(false);
    relay->reqCurrentCollectionAndSceneName(true);
    EXPECT_EQ(terminated.count(), 4);
    const auto takes = peer.waitForTakes(4);
    ASSERT_EQ(takes.size(), 4u);
    EXPECT_EQ(takes[3], taken(5, ObsPayload()));
    // Nothing else comes after the forced request.
    relay->reqCurrentCollectionAndSceneName(true);
    EXPECT_EQ(peer.waitForTakes(5).size(), 5u);
}
