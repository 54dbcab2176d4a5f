// The XSplit signals: every callback reaches a receiver on the GUI thread,
// connected by the signature texts its callers use.
#include "XSplitPeerProcess.h"

#include "bridges/xsplit/XSplitQt.h"
#include "foundation/KTXSafeConnect.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <string>
#include <vector>

namespace {

class Receiver : public QObject
{
    Q_OBJECT

public:
    std::vector<std::string> received;
    bool offThread = false;

public slots:
    void onRunning(bool on) { add("running", on); }
    void onScenes(const XSplitScenes& scenes) { add("scenes " + std::to_string(scenes.size()) + scenes.back().name); }
    void onSceneState(quint32 index) { add("sceneState " + std::to_string(index)); }
    void onActiveScene(quint32 index) { add("activeScene " + std::to_string(index)); }
    void onSources(const XSplitSources& sources) { add("sources " + sources.at(0).id); }
    void onLinked(const std::string& source, const std::vector<std::string>& ids)
    {
        add("linked " + source + " " + ids.at(0));
    }
    void onSourceState(const std::string& id, bool on) { add("sourceState " + id, on); }
    void onSourceActive(const std::string& id, bool on) { add("sourceActive " + id, on); }
    void onMediaSources(const XSplitSources& sources) { add("mediaSources " + sources.at(0).id); }
    void onMediaState(const std::string& id, bool on) { add("mediaState " + id, on); }
    void onMic(bool on) { add("mic", on); }
    void onSpeaker(bool on) { add("speaker", on); }
    void onOutputs(const std::vector<std::string>& names) { add("outputs " + names.at(0)); }
    void onOutputState(const std::string& name, bool on) { add("outputState " + name, on); }
    void onOutputActive(const std::string& name, bool on) { add("outputActive " + name, on); }
    void onPushToTalk(bool on) { add("ptt", on); }
    void onScreenshot(const std::string& path) { add("screenshot " + path); }

private:
    void add(const std::string& text, bool on) { add(text + (on ? " true" : " false")); }
    void add(const std::string& text)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offThread = true;
        received.push_back(text);
    }
};

TEST(XSplitSignalsTest, EverySignalReachesAGuiThreadReceiverByItsCallersText)
{
    PrivateRuntimeFolder runtime;
    LogCapture log;
    XSplitQt* xsplit = XSplitQt::GetInstance();
    // The singleton started on the runtime folder of its first caller: it
    // is started again on this test's once the plugin is there.
    xsplit->Stop();
    XSplitPeerProcess peer;
    ASSERT_TRUE(peer.start());
    peer.command("echo off");
    peer.command("reply getActiveScene {\"activeScene\":\"2\"}");
    peer.command("mark answers set");
    ASSERT_TRUE(peer.waitForLine("mark answers set"));
    Receiver receiver;
    struct Connection
    {
        const char* signal;
        const char* slot;
    };
    const Connection connections[] = {
        {SIGNAL(SignalRunning(bool)), SLOT(onRunning(bool))},
        {SIGNAL(SignalScenesEnumeration(const XSplitScenes&)), SLOT(onScenes(const XSplitScenes&))},
        {SIGNAL(SignalSceneStateChanged(quint32)), SLOT(onSceneState(quint32))},
        {SIGNAL(SignalActiveSceneAnswer(quint32)), SLOT(onActiveScene(quint32))},
        {SIGNAL(SignalSourcesEnumeration(const XSplitSources&)), SLOT(onSources(const XSplitSources&))},
        {SIGNAL(SignalLinkedSourcesEnumeration(const std::string&, const std::vector<std::string>&)),
         SLOT(onLinked(const std::string&, const std::vector<std::string>&))},
        {SIGNAL(SignalSourceStateChanged(const std::string&, bool)), SLOT(onSourceState(const std::string&, bool))},
        {SIGNAL(SignalSourceActiveAnswer(const std::string&, bool)), SLOT(onSourceActive(const std::string&, bool))},
        {SIGNAL(SignalMediaSourcesEnumeration(const XSplitSources&)), SLOT(onMediaSources(const XSplitSources&))},
        {SIGNAL(SignalMediaSourceStateChanged(const std::string&, bool)), SLOT(onMediaState(const std::string&, bool))},
        {SIGNAL(SignalMicrophoneStateChanged(bool)), SLOT(onMic(bool))},
        {SIGNAL(SignalSpeakerStateChanged(bool)), SLOT(onSpeaker(bool))},
        {SIGNAL(SignalOutputsEnumeration(const std::vector<std::string>&)),
         SLOT(onOutputs(const std::vector<std::string>&))},
        {SIGNAL(SignalOutputStateChanged(const std::string&, bool)), SLOT(onOutputState(const std::string&, bool))},
        {SIGNAL(SignalOutputActiveAnswer(const std::string&, bool)), SLOT(onOutputActive(const std::string&, bool))},
        {SIGNAL(SignalPushToTalkStateChanged(bool)), SLOT(onPushToTalk(bool))},
        {SIGNAL(SignalScreenshot(const std::string&)), SLOT(onScreenshot(const std::string&))},
    };
    for (const Connection& connection : connections)
        EXPECT_TRUE(KTXSafeConnect::Connect(xsplit, connection.signal, &receiver, connection.slot));
    ASSERT_TRUE(xsplit->Start());

    // The polling may ask again before its first answer is back (on a slow
    // machine), and the plugin answers only once its own connection to the
    // program is up: a request that came before is lost, and asked again.
    // Every answer the plugin wrote is handed on, once. The first answer
    // ("running true") stops the polling; once the plugin has read a message
    // sent after it, it has dealt with every request.
    ASSERT_TRUE(waitUntil([&] { return !receiver.received.empty(); }));
    ASSERT_TRUE(xsplit->SendCommand("marker", ""));
    ASSERT_TRUE(peer.waitForLine("msg marker@@@@@"));
    const int answered = peer.countLines("answered getActiveScene");
    ASSERT_GE(answered, 1);
    std::vector<std::string> answers = {"running true"};
    answers.insert(answers.end(), size_t(answered), "activeScene 2");
    ASSERT_TRUE(waitUntil([&] { return receiver.received.size() >= answers.size(); }));
    EXPECT_EQ(receiver.received, answers);
    EXPECT_TRUE(xsplit->IsRunning());
    receiver.received.clear();

    const char* const events[] = {
        "enumerateScenes@@@@@{\"scenes\":[\"A\",\"\",\"B\"]}",
        "EventSceneLoaded@@@@@{\"activeScene\":\"5\"}",
        "enumerateSources@@@@@{\"sources\":[{\"name\":\"Cam\",\"id\":\"c1\"}]}",
        "enumerateLinkedSources@@@@@{\"source\":\"c1\",\"itemList\":[\"c2\"]}",
        "EventSourceEnabled@@@@@{\"source\":\"c1\",\"enabled\":\"true\"}",
        "isSourceEnabled@@@@@{\"source\":\"c1\",\"enabled\":false}",
        "enumerateMediaSources@@@@@{\"sources\":[{\"name\":\"Clip\",\"id\":\"v1\"}]}",
        "EventSourcePlaying@@@@@{\"source\":\"v1\",\"state\":\"playing\"}",
        "EventMicrophoneEnabled@@@@@{\"enabled\":\"true\"}",
        "EventSpeakerEnabled@@@@@{\"enabled\":false}",
        "enumerateOutputs@@@@@{\"outputs\":[\"Twitch\"]}",
        "EventOutputStatus@@@@@{\"output\":\"Twitch\",\"state\":\"started\"}",
        "checkOutputActive@@@@@{\"output\":\"Twitch\",\"state\":\"stopped\"}",
        "pushToTalk@@@@@{\"ptt\":true}",
        "screenshot@@@@@{\"screenshot\":\"/tmp/shot.png\"}",
    };
    for (const char* event : events)
        peer.command(std::string("send ") + event);
    ASSERT_TRUE(waitUntil([&] { return receiver.received.size() >= 15; }));
    EXPECT_EQ(receiver.received, (std::vector<std::string>{
                                     "scenes 2B", "sceneState 5", "sources c1", "linked c1 c2", "sourceState c1 true",
                                     "sourceActive c1 false", "mediaSources v1", "mediaState v1 true", "mic true",
                                     "speaker false", "outputs Twitch", "outputState Twitch true",
                                     "outputActive Twitch false", "ptt true", "screenshot /tmp/shot.png"}));
    EXPECT_FALSE(receiver.offThread);
    EXPECT_FALSE(log.contains("SafeConnection failed"));

    // A receiver that connects late hears no SignalRunning(true): it asks.
    Receiver late;
    KTXSafeConnect::Connect(xsplit, SIGNAL(SignalRunning(bool)), &late, SLOT(onRunning(bool)));
    KTXSafeConnect::Connect(xsplit, SIGNAL(SignalMicrophoneStateChanged(bool)), &late, SLOT(onMic(bool)));
    peer.command("send isAudioMicEnabled@@@@@{\"enabled\":true}");
    ASSERT_TRUE(waitUntil([&] { return !late.received.empty(); }));
    EXPECT_EQ(late.received, std::vector<std::string>{"mic true"});
    EXPECT_TRUE(xsplit->IsRunning());

    // The plugin goes away: SignalRunning(false).
    peer.kill();
    ASSERT_TRUE(waitUntil([&] { return late.received.size() == 2; }));
    EXPECT_EQ(late.received.back(), "running false");
    xsplit->Stop();
}

} // namespace

#include "XSplitSignalsTest.moc"
