/*
 * Gives each audio-mixer form test its surroundings and the means to talk with a fake OBS plugin.
 * SetUp installs the fake process lookup, builds the keypad fixture, starts the plugin's process
 * and drains the shared channel, so that what is read later belongs to the test. The form's
 * requests pass through that channel to the peer and are read by the take reader, while the test's
 * answers go back through reply(). TearDown drops the reader before the peer it reads from.
 */
#include "MixerFormsSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_OBS.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DesktopUtilities.h"

#include <QCoreApplication>

namespace mixerforms {

std::string obsSettings(const std::string& collection, const std::string& scene, const std::string& source,
                        const std::string& type)
{
    return nlohmann::json{
        {"sceneCollectionName", collection}, {"sceneName", scene}, {"sourceName", source}, {"sourceIdStr", type}}
        .dump();
}

ObsPayload sourcesRequest(const QString& collection)
{
    return ObsPayload().text(collection);
}

ObsPayload stateRequest(const QString& collection, const QString& scene, const QString& source, const QString& type)
{
    return ObsPayload().flag(true).texts({collection, scene, source, type});
}

QStringList entries(KTXComboBox* box)
{
    return actionformstest::menuEntries(box);
}

void MixerFormsTest::SetUp()
{
    running = {GetObs64ExeName()};
    // The set is read at each call, so a test can change what runs while its form is open. The
    // path is written only for a name that is found: "obs" gives "/opt/obs/bin/obs".
    const auto lookup = [this](const std::string& name, std::string* path) {
        if (!running.count(name))
            return false;
        if (path)
            *path = "/opt/obs/bin/" + name;
        return true;
    };
    KA_OBS_SetProcessLookupForTesting(lookup, false);

    formstest::FormsTest::SetUp();
    // The relay is process-wide: OBS counts as running when a test starts
    // (any notification of the plugin says so).
    OBS_Sync::GetInstance()->onNotify({"streaming_stopped"});

    peer = std::make_unique<ObsPeerProcess>();
    ASSERT_TRUE(peer->start());
    IPC_Thread* channel = IPC_Thread::GetInstance();
    ASSERT_NE(channel, nullptr);
    // Every poll acts, so that the plugin's records arrive within a poll.
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    channel->SetDeviceConnected(true);
    // Requests left by an earlier test go to this plugin first: they are not
    // this test's.
    ASSERT_TRUE(waitFor([&] { return channel->QueuedCount() == 0; }));
    // The condition never holds, so this is a plain pause of 100 ms. An empty queue does not yet
    // mean that the peer has recorded the last request, and skipAll() can drop only what has
    // arrived.
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    takes = std::make_unique<ObsTakeReader>(*peer);
    takes->skipAll();
}

void MixerFormsTest::TearDown()
{
    formstest::FormsTest::TearDown();
    form = nullptr;
    takes.reset();
    peer.reset();
    // The installed lookup captures this fixture, so it must not outlive the test.
    KA_OBS_SetProcessLookupForTesting(nullptr);
}

Form10* MixerFormsTest::openMixer(const std::string& settings, const char* identifier)
{
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(identifier, "", settings) + "}");
    if (std::string(identifier) == kMixer) {
        form = qobject_cast<Form10*>(open(0, 0));
    } else {
        // The factory opens another form for other keys: this one is made
        // by hand, inside the window.
        form = new Form10(page(), KTXKeyPosition{0, 0}, actionAt(0, 0), window->detail);
        form->show();
    }
    EXPECT_NE(form, nullptr);
    return form;
}

KA_OBS* MixerFormsTest::key() const
{
    return dynamic_cast<KA_OBS*>(actionAt(0, 0));
}

std::string MixerFormsTest::nextTake(int cmd)
{
    return takes->next(cmd);
}

bool MixerFormsTest::took(int cmd, const ObsPayload& payload)
{
    return takes->took(cmd, payload);
}

void MixerFormsTest::notify(const QStringList& words)
{
    // The number of words goes ahead of the words: {"obs_terminated"} is sent as the count 1 and
    // one text.
    reply(12, ObsPayload().count(words.size()).texts(words));
}

std::string MixerFormsTest::sources(const std::vector<QStringList>& list, const QString& error)
{
    reply(4, sourcesReply(list, error));
    return nextTake(6);
}

std::vector<int> MixerFormsTest::takesBeforeMarker()
{
    // This request arrives as command 1. A collection request still unread from before would end
    // the list early.
    IPC_Thread::GetInstance()->reqSCList();
    return takes->commandsBefore(1);
}

} // namespace mixerforms
