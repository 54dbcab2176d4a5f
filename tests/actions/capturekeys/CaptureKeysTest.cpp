// The capture-application keys on the simulated keypad against the test
// interface library: what each press asks of the library, the Backsnap
// lengths, refusals shown as the alert, the state the library reports (from
// its own thread, and whole when a page is shown), and the keys without a
// library or without its scene entry point (in processes of their own).
#include "BuildPaths.h"
#include "CaptureTestSupport.h"
#include "ProgramKeysSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/integrations/KA_RekordoVue.h"
#include "bridges/capture/RekordoVueSync.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/ImageCompare.h"
#include "support/TestChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace actionstest;
using namespace programkeys;

namespace {

const std::string P = "com.korvain.tessalypad.rekordovue.";

// A private copy of a build of the test library in a folder only the user
// may change (the program loads nothing else).
std::string privateLibraryCopy(const char* builtFile, const std::string& name)
{
    static QTemporaryDir root(QDir::tempPath() + "/tp-capturekeys-XXXXXX");
    const std::string folder = QFileInfo(root.path()).canonicalFilePath().toStdString() + "/" + name;
    QDir().mkpath(QString::fromStdString(folder));
    const std::string file = folder + "/libKRDAPILite.so";
    QFile::remove(QString::fromStdString(file));
    if (!QFile::copy(QString::fromUtf8(builtFile), QString::fromStdString(file)))
        ADD_FAILURE() << "cannot copy " << builtFile;
    chmod(folder.c_str(), 0700);
    chmod(file.c_str(), 0755);
    return folder;
}

void setExePath(const std::string& folder)
{
    QSettings settings(QStringLiteral("Korvain Systems GmbH"), QStringLiteral("RekordoVue"));
    settings.setValue(QStringLiteral("ExePath"), QString::fromStdString(folder));
    settings.sync();
}

// The full library, found through "ExePath" by the process's one bridge,
// which is made here.
TestCaptureLibrary& library()
{
    static TestCaptureLibrary* loaded = [] {
        const std::string folder = privateLibraryCopy(TP_KRDAPILITE_FULL, "full");
        setExePath(folder);
        auto* made = new TestCaptureLibrary(folder);
        RekordoVueSync::GetInstance();
        return made;
    }();
    return *loaded;
}

const char* const kEntryPoints[] = {
    "KRDAPILite_GetCapabilities",     "KRDAPILite_IsRunning",          "KRDAPILite_GetNumScenes",
    "KRDAPILite_GetCurrentScene",     "KRDAPILite_SelectScene",        "KRDAPILite_IsRecording",
    "KRDAPILite_StartRecording",      "KRDAPILite_StopRecording",      "KRDAPILite_SaveScreenshot",
    "KRDAPILite_SaveBacksnapBuffer",  "KRDAPILite_IsStreaming",        "KRDAPILite_StartStreaming",
    "KRDAPILite_StopStreaming",       "KRDAPILite_IsCommentaryActive", "KRDAPILite_ActivateCommentary",
    "KRDAPILite_DeactivateCommentary"};

constexpr uint32_t kAllCapabilities = 0x2 | 0x10;

// The commands among the calls since the last take (the queries left out).
std::vector<std::string> commands()
{
    std::vector<std::string> found;
    for (const std::string& call : library().takeCalls())
        if (call.rfind("KRDAPILite_Is", 0) != 0 && call.rfind("KRDAPILite_Get", 0) != 0)
            found.push_back(call);
    return found;
}

std::string rkey(const std::string& kind, int actionIdx = 0, int state = 0)
{
    return actionstest::key(P + kind, kind, R"({"actionIdx":)" + std::to_string(actionIdx) + "}", state);
}

// Every kind: two scene keys (2 and 0), then record, stream, commentary,
// screenshot, Backsnap (8).
std::string sixKinds()
{
    return "{\"" + cell(0, 0) + "\":" + rkey("scene", 2) + ",\"" + cell(1, 0) + "\":" + rkey("record") + ",\"" +
           cell(2, 0) + "\":" + rkey("stream") + ",\"" + cell(3, 0) + "\":" + rkey("livecommentary") + ",\"" +
           cell(4, 0) + "\":" + rkey("screenshot") + ",\"" + cell(0, 1) + "\":" + rkey("backsnaprecord", 8) + ",\"" +
           cell(1, 1) + "\":" + rkey("scene", 0) + "}";
}

class CaptureKeysTest : public ProgramKeysTest
{
protected:
    void SetUp() override
    {
        ProgramKeysTest::SetUp();
        library();
        answer(false, 0);
    }

    // The application's answers from now on; the call log is emptied.
    static void answer(bool running, uint32_t capabilities)
    {
        for (const char* entryPoint : kEntryPoints)
            library().setResult(entryPoint, 0);
        library().setRunning(running);
        library().setCapabilities(capabilities);
        library().takeCalls();
    }
};

} // namespace

TEST_F(CaptureKeysTest, EachPressAsksTheLibraryAndLeavesTheStateToItsReports)
{
    answer(true, kAllCapabilities);
    library().setResult("KRDAPILite_GetCurrentScene", 0);
    showPage(sixKinds());
    const int statesBefore[] = {stateAt(0, 0), stateAt(1, 0), stateAt(2, 0), stateAt(3, 0)};
    struct Case
    {
        int column, row;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 0, {"KRDAPILite_SelectScene(2)"}},
        // The scene that is current already: all bits set.
        {1, 1, {"KRDAPILite_SelectScene(4294967295)"}},
        {1, 0, {"KRDAPILite_StartRecording"}},
        {2, 0, {"KRDAPILite_StartStreaming"}},
        {3, 0, {"KRDAPILite_ActivateCommentary"}},
        {4, 0, {"KRDAPILite_SaveScreenshot"}},
        {0, 1, {"KRDAPILite_SaveBacksnapBuffer(1800)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cell(c.column, c.row));
        library().takeCalls();
        tap(c.column, c.row);
        std::vector<std::string> sent;
        ASSERT_TRUE(waitFor([&] {
            for (const std::string& call : commands())
                sent.push_back(call);
            return !sent.empty();
        }));
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(sent, c.expected);
        EXPECT_FALSE(showsMark(c.column, c.row, "alert_symbol"));
        EXPECT_FALSE(showsMark(c.column, c.row, "ok_2_green_symbol"));
    }
    // Accepted presses changed no state.
    EXPECT_EQ(stateAt(0, 0), statesBefore[0]);
    EXPECT_EQ(stateAt(1, 0), statesBefore[1]);
    EXPECT_EQ(stateAt(2, 0), statesBefore[2]);
    EXPECT_EQ(stateAt(3, 0), statesBefore[3]);
}

TEST_F(CaptureKeysTest, BacksnapLengthsByIndexAndFifteenSecondsOutOfRange)
{
    answer(true, kAllCapabilities);
    const std::vector<std::pair<int, int>> table = {{0, 15},  {1, 30},   {2, 45},   {3, 60}, {4, 120}, {5, 300},
                                                    {6, 600}, {7, 1200}, {8, 1800}, {9, 15}, {-1, 15}};
    std::string page = "{";
    for (size_t i = 0; i < table.size(); ++i)
        page += std::string(i ? "," : "") + "\"" + cell(int(i) % 5, int(i) / 5) +
                "\":" + rkey("backsnaprecord", table[i].first);
    showPage(page + "}");
    LogCapture log;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].first);
        tap(int(i) % 5, int(i) / 5);
        std::vector<std::string> sent;
        ASSERT_TRUE(waitFor([&] {
            sent = commands();
            return !sent.empty();
        }));
        EXPECT_EQ(sent,
                  std::vector<std::string>{"KRDAPILite_SaveBacksnapBuffer(" + std::to_string(table[i].second) + ")"});
    }
    const auto lines = log.LinesOf("KA_RekordoVue::saveBacksnapRec_actionIdx2recTimeSec");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_NE(line.message.find("index out of range!!"), std::string::npos) << line.text;
}

// What the application refuses, or a key while it is closed: no command
// (or the refused one), the alert on the key, and the reason in the log.
TEST_F(CaptureKeysTest, RefusedPressesShowTheAlert)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        int column, row;
        std::vector<std::string> sent;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"recording without 0x2",
         [] { answer(true, 0x10); },
         1,
         0,
         {},
         "RK has not the capability to toggle recording"},
        {"streaming without 0x10",
         [] { answer(true, 0x2); },
         2,
         0,
         {},
         "RK has not the capability to toggle streaming"},
        {"screenshot error",
         [] {
             answer(true, kAllCapabilities);
             library().setResult("KRDAPILite_SaveScreenshot", 5);
         },
         4,
         0,
         {"KRDAPILite_SaveScreenshot"},
         "KRDAPILite_ErrorCode: 5"},
        {"scene error",
         [] {
             answer(true, kAllCapabilities);
             library().setResult("KRDAPILite_SelectScene", -3);
         },
         0,
         0,
         {"KRDAPILite_SelectScene(2)"},
         "KRDAPILite_ErrorCode: -3"},
        {"application closed", [] { answer(false, kAllCapabilities); }, 3, 0, {}, "is not configured"},
    };
    showPage(sixKinds());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        LogCapture log;
        tap(c.column, c.row);
        ASSERT_TRUE(waitForMark(c.column, c.row, "alert_symbol"));
        EXPECT_EQ(commands(), c.sent);
        EXPECT_TRUE(log.contains(c.logged));
        // The alert goes by itself; the next case uses another key.
    }
}

// A state the application reports while the alert of a refused press is
// still on the key: the key shows the new state, also once the alert's time
// is over (the plain picture of the press's moment is not sent after it).
TEST_F(CaptureKeysTest, AStateReportedDuringTheAlertStaysOnTheKey)
{
    answer(true, 0x10); // recording without its capability: refused
    showPage(sixKinds());
    ASSERT_TRUE(waitForState(1, 0, 1));
    tap(1, 0);
    ASSERT_TRUE(waitForMark(1, 0, "alert_symbol"));
    // Recording started meanwhile (slot 4 of the callback record).
    ASSERT_TRUE(library().fire(4, 1));
    ASSERT_TRUE(waitForState(1, 0, 0));
    ASSERT_TRUE(waitIdle());
    const QImage active =
        renderActionKeyImageForState(model->GetDisplayedProfile(), {1, 0}, actionAt(1, 0), 0, false, true)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(imagecompare::picturesMatch(pad->panelImage(1, 0).convertToFormat(QImage::Format_RGB32), active));
    EXPECT_EQ(savedStateAt(1, 0), 0);
}

TEST_F(CaptureKeysTest, CallbacksFromTheLibraryThreadSetTheKeysOnTheKeypad)
{
    answer(true, kAllCapabilities);
    library().setResult("KRDAPILite_GetCurrentScene", 5);
    showPage(sixKinds());
    for (int column = 0; column < 4; ++column)
        ASSERT_TRUE(waitForState(column, 0, 1));
    const QImage recordOff = pad->panelImage(1, 0);
    // Where the keys are sent again: the GUI thread, not the library's.
    std::vector<QThread*> threads;
    const QMetaObject::Connection watch = QObject::connect(
        model, &KTXActionsGridViewModel::ModelUpdateUIForActionSignal, model,
        [&threads] { threads.push_back(QThread::currentThread()); }, Qt::DirectConnection);

    // Slots of the callback record: 3 scene, 4 recording, 5 streaming,
    // 6 commentary, 1 closed.
    ASSERT_TRUE(library().fire(3, 2));
    ASSERT_TRUE(waitForState(0, 0, 0));
    ASSERT_TRUE(library().fire(4, 1));
    ASSERT_TRUE(library().fire(5, 1));
    ASSERT_TRUE(library().fire(6, 1));
    for (int column = 0; column < 4; ++column)
        ASSERT_TRUE(waitForState(column, 0, 0)) << column;
    EXPECT_EQ(stateAt(1, 1), 1);
    ASSERT_TRUE(waitIdle());
    // The new state reached the keypad and the profile file.
    EXPECT_NE(pad->panelImage(1, 0), recordOff);
    EXPECT_EQ(savedStateAt(1, 0), 0);
    EXPECT_EQ(savedStateAt(0, 0), 0);

    // Closed: every two-state key inactive; the one-state keys stay at 0.
    ASSERT_TRUE(library().fire(1, 0));
    for (int column = 0; column < 4; ++column)
        ASSERT_TRUE(waitForState(column, 0, 1)) << column;
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(stateAt(4, 0), 0);
    EXPECT_EQ(stateAt(0, 1), 0);
    EXPECT_EQ(pad->panelImage(1, 0), recordOff);
    EXPECT_EQ(savedStateAt(1, 0), 1);
    QObject::disconnect(watch);
    ASSERT_FALSE(threads.empty());
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

// A shown page makes the bridge report its whole state (bit 0x1).
TEST_F(CaptureKeysTest, ShownPageTakesTheWholeState)
{
    struct Case
    {
        const char* name;
        bool running;
        int scene;
        bool recording, streaming, commentary;
        // scene 2, record, stream, commentary, scene 0
        int states[5];
    };
    const Case cases[] = {
        {"running", true, 2, true, false, true, {0, 0, 1, 0, 1}},
        {"running in scene 0", true, 0, false, true, false, {1, 1, 0, 1, 0}},
        // Closed: the reported scene is -1, so the scene-0 key is inactive too.
        {"closed", false, 0, true, true, true, {1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.running, kAllCapabilities);
        library().setResult("KRDAPILite_GetCurrentScene", c.scene);
        library().setResult("KRDAPILite_IsRecording", c.recording);
        library().setResult("KRDAPILite_IsStreaming", c.streaming);
        library().setResult("KRDAPILite_IsCommentaryActive", c.commentary);
        // Every key starts from the opposite of what the report will say.
        std::string page = sixKinds();
        showPage(page);
        const int columns[5][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}};
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(waitForState(columns[i][0], columns[i][1], c.states[i])) << i;
        EXPECT_EQ(stateAt(4, 0), 0);
    }
}

TEST_F(CaptureKeysTest, NegativeSceneIndexNeverMatchesTheClosedApplication)
{
    answer(true, kAllCapabilities);
    library().setResult("KRDAPILite_GetCurrentScene", 1);
    showPage("{\"" + cell(0, 0) + "\":" + rkey("scene", -1) + "}");
    ASSERT_TRUE(waitForState(0, 0, 1));
    // The closed application reports scene -1 (all bits set).
    ASSERT_TRUE(library().fire(3, 0xFFFFFFFFu));
    settle();
    EXPECT_EQ(stateAt(0, 0), 1);
    // A press passes the index on as the application's own matter, logged.
    LogCapture log;
    tap(0, 0);
    std::vector<std::string> sent;
    ASSERT_TRUE(waitFor([&] {
        sent = commands();
        return !sent.empty();
    }));
    EXPECT_EQ(sent, std::vector<std::string>{"KRDAPILite_SelectScene(4294967295)"});
    EXPECT_TRUE(log.contains("Scene index -1 is negative"));
}

TEST_F(CaptureKeysTest, KeysKeepTheirIndexAndStartInactiveWhileClosed)
{
    answer(false, 0);
    auto settings = KTXProfileActionSettings::Create(P + "scene", "", 2);
    settings->Settings = nlohmann::json{{"actionIdx", 4}};
    std::unique_ptr<KTXAction> made(KTXActionCreator::CreateNewAction(P + "scene", settings.release()));
    auto* scene = dynamic_cast<KA_RekordoVue*>(made.get());
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->GetActionIndex(), 4);
    EXPECT_EQ(scene->GetCurrentStateIndex(), 1);
    EXPECT_FALSE(scene->isConfigured());
    EXPECT_FALSE(scene->ProcessKeyDown());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(scene->getSettings(), (nlohmann::json{{"actionIdx", 4}}));
    // A value that is no whole number reads as 0.
    scene->setSettings(nlohmann::json{{"actionIdx", "4"}});
    EXPECT_EQ(scene->GetActionIndex(), 0);
    scene->setSettings(nlohmann::json{{"actionIdx", 2.5}});
    EXPECT_EQ(scene->GetActionIndex(), 0);
    // A copy keeps the index.
    scene->SetActionIndex(7);
    std::unique_ptr<KTXAction> copy(scene->Clone());
    EXPECT_EQ(dynamic_cast<KA_RekordoVue&>(*copy).GetActionIndex(), 7);
}

// ---- Processes of their own: the bridge is made once per process.

TP_TEST_CHILD(CaptureKeysWithoutLibraryOrSceneEntry)
{
    QGuiApplication app(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : "";
    std::unique_ptr<TestCaptureLibrary> control;
    if (!folder.empty()) {
        setExePath(folder);
        control = std::make_unique<TestCaptureLibrary>(folder);
        control->setRunning(true);
        control->setCapabilities(kAllCapabilities);
    }
    ensureCatalogue();
    LogCapture log;
    for (const char* kind : {"scene", "record", "stream", "livecommentary", "screenshot", "backsnaprecord"}) {
        std::unique_ptr<KTXAction> action(
            KTXActionCreator::CreateActionWithDefaultSettings(P + kind, std::string("k") + kind));
        std::printf("%s configured %d state %d press %d\n", kind, int(action->isConfigured()),
                    action->GetCurrentStateIndex(), int(action->ProcessKeyDown()));
    }
    std::printf("logged %d\n", int(log.contains("KRDAPILite_ErrorCode: 2")));
    return 0;
}

TEST(CaptureKeysWithout, NoLibraryConfiguresNoKey)
{
    const TestChildResult result =
        runTestChild("CaptureKeysWithoutLibraryOrSceneEntry", QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(result.finished) << result.output.toStdString();
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    for (const char* line : {"scene configured 0 state 1 press 0", "record configured 0 state 1 press 0",
                             "stream configured 0 state 1 press 0", "livecommentary configured 0 state 1 press 0",
                             "screenshot configured 0 state 0 press 0", "backsnaprecord configured 0 state 0 press 0"})
        EXPECT_TRUE(result.output.contains(line)) << line << "\n" << result.output.toStdString();
}

TEST(CaptureKeysWithout, LibraryWithoutSceneEntryRefusesOnlyTheSceneKey)
{
    const std::string folder = privateLibraryCopy(TP_KRDAPILITE_NOSELECT, "noselect");
    const TestChildResult result =
        runTestChild("CaptureKeysWithoutLibraryOrSceneEntry", QProcessEnvironment::systemEnvironment(),
                     QStringList{QString::fromStdString(folder)});
    ASSERT_TRUE(result.finished) << result.output.toStdString();
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();
    for (const char* line :
         {"scene configured 1 state 0 press 0", "record configured 1 state 0 press 1",
          "screenshot configured 1 state 0 press 1", "backsnaprecord configured 1 state 0 press 1", "logged 1"})
        EXPECT_TRUE(result.output.contains(line)) << line << "\n" << result.output.toStdString();
}
