// The record and stream form of the OBS, Streamlabs OBS and capture-
// application keys, opened through the factory on a simulated keypad: the
// capture application's scene numbers and Backsnap lengths from the test
// interface library, the stored index selected, picks stored only while the
// application runs, the disabled "None" while it is closed, and the launch
// warnings of OBS (its process found through the keys' lookup seam; real
// processes in RecordFormPresenceTest.cpp) and of Streamlabs OBS (a local JSON-RPC
// server playing it). Pictures of the form go to the gallery.
#include "ActionFormsTestSupport.h"
#include "BuildPaths.h"
#include "CaptureTestSupport.h"
#include "RecordFormsSupport.h"
#include "StreamlabsOBSPeer.h"

#include "actions/KTXActionCreator.h"
#include "actions/integrations/KA_OBSTesting.h"
#include "actions/integrations/KA_RekordoVue.h"
#include "actions/integrations/KA_StreamlabsOBSTesting.h"
#include "bridges/capture/RekordoVueSync.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/slobs/KTXStreamlabsOBSConnectionManager.h"
#include "bridges/slobs/KTXStreamlabsOBSTesting.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/Settings.h"
#include "gui/KTXComboBox.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/TestChild.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>

using namespace formstest;
using namespace recordforms;

namespace {

// A private copy of the full build of the test library in a folder only the
// user may change, found through "ExePath" by the process's one bridge,
// which is made here (before any key or form makes it).
TestCaptureLibrary& library()
{
    static TestCaptureLibrary* loaded = [] {
        static QTemporaryDir root(QDir::tempPath() + "/tp-recordforms-XXXXXX");
        const std::string folder = QFileInfo(root.path()).canonicalFilePath().toStdString() + "/full";
        QDir().mkpath(QString::fromStdString(folder));
        const std::string file = folder + "/libKRDAPILite.so";
        if (!QFile::copy(QStringLiteral(TP_KRDAPILITE_FULL), QString::fromStdString(file)))
            ADD_FAILURE() << "cannot copy " << TP_KRDAPILITE_FULL;
        chmod(folder.c_str(), 0700);
        chmod(file.c_str(), 0755);
        QSettings settings(QStringLiteral("Korvain Systems GmbH"), QStringLiteral("RekordoVue"));
        settings.setValue(QStringLiteral("ExePath"), QString::fromStdString(folder));
        settings.sync();
        auto* made = new TestCaptureLibrary(folder);
        RekordoVueSync::GetInstance();
        return made;
    }();
    return *loaded;
}

// Lets queued signals run for a moment (for what must not happen).
void settle()
{
    waitUntil([] { return false; }, 200);
}

std::unique_ptr<KTXAction> looseAction(const std::string& uuid, const std::string& settings = "{}")
{
    auto record =
        KTXProfileActionSettings::Create(uuid, "", KTXPluginManager::GetInstance()->GetActionStateCount(uuid));
    record->Settings = nlohmann::json::parse(settings);
    return std::unique_ptr<KTXAction>(KTXActionCreator::CreateNewAction(uuid, record.release()));
}

const QStringList kDurations = {"15 Seconds", "30 Seconds", "45 Seconds", "1 Minute",  "2 Minutes",
                                "5 Minutes",  "10 Minutes", "20 Minutes", "30 Minutes"};

QStringList numbers(int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QString::number(i);
    return texts;
}

class RecordFormTest : public FormsTest
{
protected:
    void SetUp() override
    {
        library();
        capture(false, 0);
        // OBS runs when the test says so, with the path it gives.
        KA_OBS_SetProcessLookupForTesting(
            [this](const std::string& name, std::string* path) {
                const auto found = obsPrograms.find(name);
                if (found == obsPrograms.end())
                    return false;
                if (path)
                    *path = found->second;
                return true;
            },
            false);
        // Streamlabs OBS is reached only when a form asks: its keys never
        // see it run, and the connection's timer never tries behind the
        // test's back.
        KA_StreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return false; });
        KTXStreamlabsOBS_SetProcessLookupForTesting([](const std::string&) { return false; });
        QSettings(kSettingsOrganisation, kSettingsApplication)
            .setValue(QStringLiteral("streamlabs_obs_port"), server.port());
        server.stopListening();
        slobs = KTXStreamlabsOBSConnectionManager::GetInstance();
        FormsTest::SetUp();
    }

    void TearDown() override
    {
        FormsTest::TearDown();
        server.closeAll();
        waitUntil([&] { return !slobs->IsConnected() && !KTXStreamlabsOBSTestAccess::Socket(slobs); });
        KA_OBS_SetProcessLookupForTesting(nullptr);
        KA_StreamlabsOBS_SetProcessLookupForTesting(nullptr);
        KTXStreamlabsOBS_SetProcessLookupForTesting(nullptr);
    }

    // The capture application's answers from now on: whether it runs and
    // its scene count (its other answers stay 0).
    static void capture(bool running, int scenes)
    {
        library().setRunning(running);
        library().setCapabilities(0x12);
        library().setResult("KRDAPILite_GetNumScenes", scenes);
    }
    // The application starts or closes and says so from its own thread
    // (callback slots 0 and 1).
    static void start(int scenes)
    {
        capture(true, scenes);
        ASSERT_TRUE(library().fire(0, 0));
    }
    static void close()
    {
        capture(false, 0);
        ASSERT_TRUE(library().fire(1, 0));
    }

    Form8* openForm8(int column, int row)
    {
        auto* form = qobject_cast<Form8*>(open(column, row));
        EXPECT_NE(form, nullptr) << column << "," << row;
        return form;
    }
    KA_RekordoVue* rekordoVueAt(int column, int row) const
    {
        return dynamic_cast<KA_RekordoVue*>(actionAt(column, row));
    }
    nlohmann::json savedIndex(int column, int row) const
    {
        const nlohmann::json settings = actionformstest::savedSettings(*store, "A", column, row);
        return settings.is_object() ? settings.value("actionIdx", nlohmann::json()) : nlohmann::json();
    }

    std::map<std::string, std::string> obsPrograms; // running name -> path
    FakeJsonRpcServer server;
    KTXStreamlabsOBSConnectionManager* slobs = nullptr;
};

// What a form shows for one key.
struct Expected
{
    int column, row;
    bool listShown;
    QString caption;
    QStringList entries;
    int currentIndex;
    QString current;
    QString warning; // empty: hidden
};

void expectShown(Form8* form, const Expected& e)
{
    ASSERT_NE(form, nullptr);
    const Shown shown = shownBy(form);
    EXPECT_EQ(shown.listShown, e.listShown);
    if (e.listShown) {
        EXPECT_EQ(shown.caption, e.caption);
        EXPECT_EQ(shown.entries, e.entries);
        EXPECT_EQ(shown.currentIndex, e.currentIndex);
        EXPECT_EQ(shown.current, e.current);
        // The menu's check mark agrees with the button.
        EXPECT_EQ(actionformstest::checkedEntry(form->ui().cb_entries), e.currentIndex);
    }
    EXPECT_EQ(shown.warningShown, !e.warning.isEmpty());
    if (!e.warning.isEmpty()) {
        EXPECT_EQ(shown.warning, e.warning);
    }
}

} // namespace

TEST_F(RecordFormTest, EachKindShowsItsListOrOnlyTheWarning)
{
    capture(true, 3);
    showPage(everyKind());
    const QString obsWarning = QStringLiteral("Please launch OBS Studio");
    const QString slobsWarning = QStringLiteral("Please launch Streamlabs OBS");
    const Expected cases[] = {
        {0, 0, true, "Scene:", numbers(3), 1, "2", ""},
        {1, 0, false, "", {}, -1, "", ""},
        {2, 0, false, "", {}, -1, "", ""},
        {3, 0, false, "", {}, -1, "", ""},
        {4, 0, false, "", {}, -1, "", ""},
        {0, 1, true, "Duration:", kDurations, 3, "1 Minute", ""},
        {1, 1, false, "", {}, -1, "", obsWarning},
        {2, 1, false, "", {}, -1, "", obsWarning},
        {3, 1, false, "", {}, -1, "", slobsWarning},
        {4, 1, false, "", {}, -1, "", slobsWarning},
        // Beyond the list: nothing selected; negative: the first entry.
        {0, 2, true, "Scene:", numbers(3), -1, "", ""},
        {1, 2, true, "Scene:", numbers(3), 0, "1", ""},
        {2, 2, true, "Duration:", kDurations, -1, "", ""},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(std::to_string(e.column) + "," + std::to_string(e.row));
        Form8* form = openForm8(e.column, e.row);
        ASSERT_NO_FATAL_FAILURE(expectShown(form, e));
        EXPECT_TRUE(form->mHeaderLabel->text().startsWith(QStringLiteral("Tests: ")));
        EXPECT_EQ(form->mRefreshButton, nullptr);
    }
    // Opening changed no stored index.
    EXPECT_EQ(rekordoVueAt(0, 2)->GetActionIndex(), 5);
    EXPECT_EQ(rekordoVueAt(1, 2)->GetActionIndex(), -1);
    EXPECT_EQ(savedIndex(2, 2), 9);
}

TEST_F(RecordFormTest, ClosedApplicationShowsADisabledNoneUntilItStarts)
{
    const QString launch = QStringLiteral("Please launch Rekordo Vue");
    // Each key as it shows while the application runs with four scenes.
    const Expected cases[] = {
        {0, 0, true, "Scene:", numbers(4), 1, "2", ""},
        {0, 1, true, "Duration:", kDurations, 3, "1 Minute", ""},
        {1, 0, false, "", {}, -1, "", ""},
    };
    showPage(everyKind());
    for (const Expected& running : cases) {
        SCOPED_TRACE(std::to_string(running.column) + "," + std::to_string(running.row));
        capture(false, 4);
        Form8* form = openForm8(running.column, running.row);
        const Expected closed{running.column, running.row, running.listShown, running.caption, {"None"}, 0,
                              "None",         launch};
        ASSERT_NO_FATAL_FAILURE(expectShown(form, closed));
        if (running.listShown) {
            EXPECT_FALSE(form->ui().cb_entries->isEnabled());
        }

        start(4);
        ASSERT_TRUE(waitUntil([&] { return form->ui().lb_LaunchInactivityWarning->isHidden(); }));
        ASSERT_NO_FATAL_FAILURE(expectShown(form, running));
        EXPECT_TRUE(form->ui().cb_entries->isEnabled());

        close();
        ASSERT_TRUE(waitUntil([&] { return !form->ui().lb_LaunchInactivityWarning->isHidden(); }));
        ASSERT_NO_FATAL_FAILURE(expectShown(form, closed));
        if (running.listShown) {
            EXPECT_FALSE(form->ui().cb_entries->isEnabled());
        }
    }
    // A start reported while the form goes away reaches no deleted form.
    openForm8(0, 0);
    start(2);
    openForm8(1, 0);
    settle();
    EXPECT_EQ(rekordoVueAt(0, 0)->GetActionIndex(), 1);
}

TEST_F(RecordFormTest, PicksAreStoredAndSavedOnlyWhileTheApplicationRuns)
{
    capture(true, 3);
    showPage(everyKind());
    Form8* form = openForm8(0, 0);
    QSignalSpy redraws(form, SIGNAL(FormUpdateContentSignal(const KTXAction*)));
    ASSERT_TRUE(actionformstest::pickFromPopup(form->ui().cb_entries, 2));
    EXPECT_EQ(rekordoVueAt(0, 0)->GetActionIndex(), 2);
    EXPECT_EQ(savedIndex(0, 0), 2);
    // The key follows the application's next report, not the form.
    EXPECT_EQ(redraws.count(), 0);

    // The application closed and the form was not told yet: a pick changes
    // nothing.
    capture(false, 0);
    const std::string before = actionformstest::manifestBytes(*store, "A");
    ASSERT_TRUE(actionformstest::pickFromPopup(form->ui().cb_entries, 0));
    EXPECT_EQ(rekordoVueAt(0, 0)->GetActionIndex(), 2);
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);

    // A Backsnap length while it runs.
    capture(true, 3);
    form = openForm8(0, 1);
    ASSERT_TRUE(actionformstest::pickFromPopup(form->ui().cb_entries, 8));
    EXPECT_EQ(rekordoVueAt(0, 1)->GetActionIndex(), 8);
    EXPECT_EQ(savedIndex(0, 1), 8);
}

// A running application without scenes lists "None", which names no scene:
// picking it keeps the stored index (it would otherwise store scene 0).
TEST_F(RecordFormTest, NoScenesListNoneAndPickingItKeepsTheStoredIndex)
{
    capture(true, 0);
    showPage(everyKind());
    Form8* form = openForm8(0, 0);
    ASSERT_NO_FATAL_FAILURE(expectShown(form, {0, 0, true, "Scene:", {"None"}, -1, "", ""}));
    EXPECT_TRUE(form->ui().cb_entries->isEnabled());
    const std::string before = actionformstest::manifestBytes(*store, "A");
    ASSERT_TRUE(actionformstest::pickFromPopup(form->ui().cb_entries, 0));
    EXPECT_EQ(rekordoVueAt(0, 0)->GetActionIndex(), 1);
    EXPECT_EQ(actionformstest::manifestBytes(*store, "A"), before);

    // The scenes come with the next start.
    start(2);
    ASSERT_TRUE(waitUntil([&] { return form->ui().cb_entries->count() == 2; }));
    ASSERT_NO_FATAL_FAILURE(expectShown(form, {0, 0, true, "Scene:", numbers(2), 1, "2", ""}));
}

TEST_F(RecordFormTest, ObsWarningFollowsItsProcessesAndTheRelay)
{
    showPage(everyKind());
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> running;
        QString warning; // empty: hidden
        QString lastKnownPath;
    };
    const Case cases[] = {
        {"nothing", {}, "Please launch OBS Studio", ""},
        {"only 32-bit", {{GetObs32ExeName(), "/opt/obs/bin/obs32"}}, "OBS Studio 32-bit is not supported", ""},
        {"64-bit", {{GetObs64ExeName(), "/opt/obs/bin/obs"}}, "", "/opt/obs/bin/obs"},
        {"both", {{GetObs64ExeName(), "/usr/bin/obs"}, {GetObs32ExeName(), "/usr/bin/obs32"}}, "", "/usr/bin/obs"},
        // A later form without OBS keeps the path it last saw.
        {"gone again", {}, "Please launch OBS Studio", "/usr/bin/obs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        obsPrograms = c.running;
        for (int column : {1, 2}) {
            Form8* form = openForm8(column, 1);
            ASSERT_NO_FATAL_FAILURE(expectShown(form, {column, 1, false, "", {}, -1, "", c.warning}));
        }
        EXPECT_EQ(Settings::GetLastKnownObsPath(), c.lastKnownPath);
    }

    // The relay's reports: started hides the warning, ended shows it again,
    // with the 32-bit text when only that one runs.
    obsPrograms.clear();
    Form8* form = openForm8(1, 1);
    OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_started")});
    ASSERT_TRUE(waitUntil([&] { return form->ui().lb_LaunchInactivityWarning->isHidden(); }));
    obsPrograms = {{GetObs32ExeName(), "/opt/obs/bin/obs32"}};
    OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_terminated")});
    ASSERT_TRUE(waitUntil([&] { return !form->ui().lb_LaunchInactivityWarning->isHidden(); }));
    EXPECT_EQ(form->ui().lb_LaunchInactivityWarning->text(), QStringLiteral("OBS Studio 32-bit is not supported"));
}

TEST_F(RecordFormTest, StreamlabsFormConnectsAndItsWarningFollowsTheConnection)
{
    StreamlabsOBSPeer peer(server);
    showPage(everyKind());
    // The keys on the page found no server.
    ASSERT_TRUE(waitUntil([&] { return !KTXStreamlabsOBSTestAccess::Socket(slobs); }));
    ASSERT_TRUE(server.listen());
    ASSERT_EQ(server.connectionCount(), 0);

    Form8* form = openForm8(4, 1);
    ASSERT_NO_FATAL_FAILURE(expectShown(form, {4, 1, false, "", {}, -1, "", "Please launch Streamlabs OBS"}));
    // The form asked for the connection: it reaches the server, and the
    // warning goes with the scene collections' schema.
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(waitUntil([&] { return form->ui().lb_LaunchInactivityWarning->isHidden(); }));
    bool schemaAsked = false;
    for (const StreamlabsOBSPeer::Request& request : peer.requests())
        schemaAsked = schemaAsked || request.id == 8;
    EXPECT_TRUE(schemaAsked);
    // A form opened while connected shows none.
    form = openForm8(3, 1);
    EXPECT_TRUE(form->ui().lb_LaunchInactivityWarning->isHidden());

    // Streamlabs OBS ends: the warning comes back.
    server.closeAll();
    ASSERT_TRUE(waitUntil([&] { return !form->ui().lb_LaunchInactivityWarning->isHidden(); }));
    EXPECT_EQ(form->ui().lb_LaunchInactivityWarning->text(), QStringLiteral("Please launch Streamlabs OBS"));
}

// A form whose action no shown page holds gets its widgets and the warning,
// but no header, no list and no connections.
TEST_F(RecordFormTest, FormOfAnActionNoPageHoldsStaysBare)
{
    capture(false, 3);
    struct Case
    {
        std::string uuid;
        QString warning;
    };
    const Case cases[] = {
        {kCapture + "scene", "Please launch Rekordo Vue"},
        {kObsRecord, "Please launch OBS Studio"},
        {kSlobsStream, "Please launch Streamlabs OBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        const std::unique_ptr<KTXAction> action = looseAction(c.uuid, R"({"actionIdx":1})");
        ASSERT_TRUE(action);
        Form8 form(nullptr, KTXKeyPosition{0, 0}, action.get());
        EXPECT_TRUE(form.ui().lb_actionTypeText->text().isEmpty());
        EXPECT_EQ(form.ui().cb_entries->count(), 0);
        EXPECT_FALSE(form.ui().lb_LaunchInactivityWarning->isHidden());
        EXPECT_EQ(form.ui().lb_LaunchInactivityWarning->text(), c.warning);
        // Nothing the programs report reaches it.
        start(3);
        OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_started")});
        settle();
        EXPECT_EQ(form.ui().cb_entries->count(), 0);
        EXPECT_FALSE(form.ui().lb_LaunchInactivityWarning->isHidden());
        OBS_Sync::GetInstance()->onNotify({QStringLiteral("obs_terminated")});
        close();
        settle();
    }
}

TEST_F(RecordFormTest, Gallery)
{
    obsPrograms = {{GetObs32ExeName(), "/opt/obs/bin/obs32"}};
    capture(true, 3);
    showPage(everyKind());
    struct Shot
    {
        int column, row;
        bool running;
        const char* name;
    };
    const Shot shots[] = {
        {0, 0, true, "Form8_capture_scene_running.png"},          {0, 0, false, "Form8_capture_scene_closed.png"},
        {0, 1, true, "Form8_capture_backsnap_running.png"},       {1, 1, false, "Form8_obs_record_32bit.png"},
        {4, 1, false, "Form8_streamlabs_stream_not_running.png"},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        capture(shot.running, 3);
        Form8* form = openForm8(shot.column, shot.row);
        ASSERT_NE(form, nullptr);
        const QImage image = form->grab().toImage();
        ASSERT_EQ(image.size(), QSize(516, 242) * image.devicePixelRatio());
        saveToGallery(image, QString::fromLatin1(shot.name));
    }
}

// ---- Without the capture application's library: a process of its own, since
// the bridge is made once per process.

namespace {

class WithoutLibraryCase : public FormsTest
{
public:
    void TestBody() override
    {
        showPage(everyKind());
        for (int row : {0, 1}) {
            auto* form = qobject_cast<Form8*>(open(0, row));
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(listEntries(form), QStringList{"None"});
            EXPECT_FALSE(form->ui().cb_entries->isEnabled());
            EXPECT_EQ(form->ui().lb_LaunchInactivityWarning->text(), QStringLiteral("Please launch Rekordo Vue"));
            EXPECT_FALSE(form->ui().lb_LaunchInactivityWarning->isHidden());
            // Even a pick that reached it stores nothing.
            EXPECT_TRUE(actionformstest::pickFromPopup(form->ui().cb_entries, 0));
        }
        EXPECT_EQ(dynamic_cast<KA_RekordoVue*>(actionAt(0, 0))->GetActionIndex(), 1);
        EXPECT_EQ(dynamic_cast<KA_RekordoVue*>(actionAt(0, 1))->GetActionIndex(), 3);
        EXPECT_FALSE(RekordoVueSync::GetInstance()->isRunning());
    }
};

} // namespace

TP_TEST_CHILD(RecordFormsWithoutCaptureLibrary)
{
    QApplication app(argc, argv);
    ::testing::RegisterTest("RecordFormChild", "WithoutLibrary", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> WithoutLibraryCase* { return new WithoutLibraryCase; });
    std::string filter = "--gtest_filter=RecordFormChild.WithoutLibrary";
    int childArgc = 2;
    char* childArgv[] = {argv[0], filter.data(), nullptr};
    ::testing::InitGoogleTest(&childArgc, childArgv);
    return RUN_ALL_TESTS();
}

TEST(RecordFormWithout, NoCaptureLibraryShowsTheClosedApplication)
{
    // The child makes its own private settings folder: no "ExePath" there.
    const TestChildResult result =
        runTestChild("RecordFormsWithoutCaptureLibrary", QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(result.finished) << result.output.toStdString();
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains("[  PASSED  ] 1 test")) << result.output.toStdString();
}
