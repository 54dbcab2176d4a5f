#include "SceneFormsSupport.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "actions/integrations/KA_StreamlabsOBSTesting.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>

namespace sceneforms {

std::string obsSettings(const std::string& collection, const std::string& scene, const std::string& source,
                        const std::string& type)
{
    return nlohmann::json{
        {"sceneCollectionName", collection}, {"sceneName", scene}, {"sourceName", source}, {"sourceIdStr", type}}
        .dump();
}

std::string slobsSettings(const std::string& collection, const std::string& scene, const std::string& item,
                          const std::string& source)
{
    return nlohmann::json{
        {"sceneCollection", collection}, {"sceneId", scene}, {"sceneItemId", item}, {"sourceId", source}}
        .dump();
}

QStringList entries(KTXComboBox* box)
{
    return actionformstest::menuEntries(box);
}

void SceneFormsTest::SetUp()
{
    // Filled before the base class sets up, so that any lookup made from then on is answered by
    // the test and not by the real processes.
    running = {GetObs64ExeName()};
    KA_OBS_SetProcessLookupForTesting(
        [this](const std::string& name, std::string* path) {
            // A name outside the set leaves the path untouched; one inside it gives, for example,
            // "/opt/obs/bin/obs" for "obs".
            if (!running.count(name))
                return false;
            if (path)
                *path = "/opt/obs/bin/" + name;
            return true;
        },
        false);
    KA_StreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return true; });
    // The connection's own timer never connects behind the test's back.
    KTXStreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return false; });

    formstest::FormsTest::SetUp();
    // The relay is process-wide: OBS counts as running when a test starts.
    OBS_Sync::GetInstance()->onNotify({"streaming_stopped"});

    // Streamlabs OBS: the process-wide connection, made anew for each test,
    // starts unconnected (its first attempt meets no listener);
    // connectSlobs() opens it.
    server = std::make_unique<FakeJsonRpcServer>();
    slobs = std::make_unique<StreamlabsOBSPeer>(*server);
    QSettings(kSettingsOrganisation, kSettingsApplication)
        .setValue(QStringLiteral("streamlabs_obs_port"), server->port());
    server->stopListening();
    manager = KTXStreamlabsOBSConnectionManager::GetInstance();
    manager->ReconnectIfNeeded();
    // The failed first attempt must be over before the server listens again, or it might still
    // connect and the test would not start unconnected.
    ASSERT_TRUE(waitFor([&] { return !KTXStreamlabsOBSTestAccess::Socket(manager); }));
    ASSERT_TRUE(server->listen());
    KTXStreamlabsOBSTestAccess::SetMessageObserver(manager, [this](const nlohmann::json& message) {
        // Only messages with an integer id count as answers; synced() looks for its id among them.
        if (message.is_object() && message.contains("id") && message["id"].is_number_integer())
            mAnswered.push_back(message["id"].get<int>());
    });
}

void SceneFormsTest::TearDown()
{
    formstest::FormsTest::TearDown();
    server->closeAll();
    // The connection keeps what Streamlabs OBS told it after a disconnect:
    // the next test gets a connection of its own, which knows nothing yet.
    if (manager) {
        // The result is not checked: if the wait runs out, the connection is deleted all the same.
        waitFor([&] { return !manager->IsConnected() && !KTXStreamlabsOBSTestAccess::Socket(manager); });
        delete manager;
        manager = nullptr;
    }
    // The reader was built on the peer and the Streamlabs peer on the server, so each goes before
    // the object it refers to.
    takes.reset();
    peer.reset();
    slobs.reset();
    server.reset();
    // The OBS lookup captures this fixture and must not outlive it; null brings back the real look
    // at the processes.
    KA_OBS_SetProcessLookupForTesting(nullptr);
    KA_StreamlabsOBS_SetProcessLookupForTesting(nullptr);
    KTXStreamlabsOBS_SetProcessLookupForTesting(nullptr);
}

Form6* SceneFormsTest::openObs(const std::string& identifier, const std::string& settings)
{
    // One plugin process serves all forms of a test, so later calls skip this block.
    if (!peer) {
        peer = std::make_unique<ObsPeerProcess>();
        takes = std::make_unique<ObsTakeReader>(*peer);
        if (!peer->start()) {
            ADD_FAILURE() << "the fake OBS plugin did not start";
            return nullptr;
        }
        IPC_Thread* channel = IPC_Thread::GetInstance();
        // Every poll acts, so that the plugin's records arrive within a poll.
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
        channel->SetDeviceConnected(true);
    }
    return openForm(identifier, settings);
}

Form6* SceneFormsTest::openSlobs(const std::string& identifier, const std::string& settings)
{
    return openForm(identifier, settings);
}

Form6* SceneFormsTest::openForm(const std::string& identifier, const std::string& settings)
{
    if (form) {
        // A form of an earlier page: closed, and its page taken away, first.
        window->view->DeleteDetailViewForm();
        model->SetDisplayedProfile("", true);
        // Runs the pending deleteLater() calls now, so that the old form is gone before the new
        // page appears.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        form = nullptr;
    }
    showPage(std::string("{") + R"("0,0":)" + actionstest::key(identifier, "", settings) + "}");
    // Null if the key opened a form of another type; the check below reports it, and the caller
    // has to stop on the null.
    form = qobject_cast<Form6*>(open(0, 0));
    EXPECT_NE(form, nullptr);
    return form;
}

std::string SceneFormsTest::nextTake(int cmd)
{
    return takes->next(cmd);
}

bool SceneFormsTest::took(int cmd, const ObsPayload& payload)
{
    return takes->took(cmd, payload);
}

std::vector<int> SceneFormsTest::takesBeforeMarker()
{
    // Sends a collections request, command 1, as the marker. The form's own collections request
    // has the same command, so callers take that one first.
    IPC_Thread::GetInstance()->reqSCList();
    return takes->commandsBefore(1);
}

void SceneFormsTest::notify(const QStringList& words)
{
    // The number of words goes before the words: {"update"} is sent as 1 and "update".
    reply(12, ObsPayload().count(words.size()).texts(words));
}

void SceneFormsTest::connectSlobs()
{
    manager->ReconnectIfNeeded();
    ASSERT_TRUE(synced());
}

::testing::AssertionResult SceneFormsTest::synced()
{
    // The active scene is the last answer of the opening exchange.
    const auto answers = [&] { return int(std::count(mAnswered.begin(), mAnswered.end(), 12)); };
    // mSyncs holds the answers already accounted for, so each call needs a new one: after a first
    // call that saw one, the next waits for a second.
    if (!waitFor([&] { return answers() > mSyncs; }))
        return ::testing::AssertionFailure() << "Streamlabs OBS's active scene never arrived";
    mSyncs = answers();
    return ::testing::AssertionSuccess();
}

} // namespace sceneforms
