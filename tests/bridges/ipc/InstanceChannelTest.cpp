// The channel between two instances: a second start's short-lived channel
// writes, the running instance's channel carries the requests out on the
// GUI thread.
#include "IpcTestSupport.h"

#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/ipc/IPC_Thread_BaseTesting.h"
#include "bridges/obs/IPC_Thread.h"
#include "gui/MainWindowInterface.h"
#include "support/TestChild.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("TESSALYPADINTERNALSHM");

// A start that writes its request (argument 1: the command number) once
// the slot is free, says so on standard output and then waits until it is
// killed, as a start killed while it waits for its answer.
TP_TEST_CHILD(StartThatWritesItsRequestAndWaits)
{
    QCoreApplication application(argc, argv);
    IPC_TessalyPad_Thread start(true);
    const IPC_CMD request = IPC_TessalyPad_Thread::MakeRequest(QByteArray(argc > 1 ? argv[1] : "0").toULongLong(),
                                                               QStringLiteral("/from/a/killed/start"));
    while (!start.WriteRequest(request))
        QThread::msleep(2);
    std::printf("written\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// The main window as the channel reaches it: by its slots' names.
class WindowDouble : public QObject, public MainWindowInterface
{
    Q_OBJECT

public:
    void UpdateProfileMenus() override {}

    int shown = 0;
    int quits = 0;
    bool onGuiThread = true;

public slots:
    void bringWindowToFront()
    {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        ++shown;
    }
    void quitSession()
    {
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        ++quits;
    }
};

class InstanceChannel : public RuntimeFolderTest
{
protected:
    void SetUp() override
    {
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
        RegisterMainWindowInterface(&mWindow);
        IPC_TessalyPad_Thread::SetProfileImporter([this](const QString& path) {
            if (!mDialogExists)
                return false;
            mImported << path;
            return true;
        });
    }
    void TearDown() override
    {
        RegisterMainWindowInterface(nullptr);
        IPC_TessalyPad_Thread::SetProfileImporter(nullptr);
    }

    WindowDouble mWindow;
    bool mDialogExists = true;
    QStringList mImported;
};

} // namespace

// Show, import and quit reach the window and the importer on the GUI
// thread; each record is taken and the slot freed. The second start waits
// for the slot between show and import, so the import does not replace the
// show.
TEST_F(InstanceChannel, CarriesOutTheHandOver)
{
    IPC_TessalyPad_Thread running;
    running.start(5);
    {
        IPC_TessalyPad_Thread second(true);
        second.showWindow(kShmIdApplication);
        ASSERT_TRUE(second.waitForFreeSlot(1500));
        second.importProfile(kShmIdApplication, QStringLiteral("/profiles/Live Set ü.tessalyPadProfile"));
        ASSERT_TRUE(second.waitForFreeSlot(1500));
        second.quitSession(kShmIdApplication);
    }
    EXPECT_TRUE(QFile::exists(mailboxPath(kKey))); // the running instance still counts on it
    ASSERT_TRUE(waitUntil([&] { return mWindow.quits == 1; }, 10000));
    EXPECT_EQ(mWindow.shown, 1);
    EXPECT_TRUE(mWindow.onGuiThread);
    EXPECT_EQ(mImported, QStringList{QStringLiteral("/profiles/Live Set ü.tessalyPadProfile")});
    SlotPeer peer(kKey);
    EXPECT_EQ(peer.read().recId, kShmIdNobody);
}

// A request is never written over one that was not taken yet: a start's
// show request right after "--quit" waits until the running instance took
// the quit. (Both live ten minutes here, so that a loaded machine cannot let
// them expire.) One that finds no free slot in its time is not written. The
// quit is the last request the instance takes: the show written back to
// back after it is left in the slot for its writer.
TEST_F(InstanceChannel, ARequestNeverOverwritesOneNotTakenAndAQuitIsTheLastTaken)
{
    IPC_TessalyPad_Thread running;
    IPC_TessalyPad_Thread second(true);
    ASSERT_TRUE(second.sendCmd(
        IPC_Thread_Base::makeIpcCmd(kShmIdApplication, QByteArray(), IPC_TessalyPad_Thread::kCmdQuitSession, 600000)));
    {
        LogCapture log;
        EXPECT_FALSE(second.sendCmd(
            IPC_Thread_Base::makeIpcCmd(kShmIdApplication, QByteArray(), IPC_TessalyPad_Thread::kCmdShowWindow), 0));
        EXPECT_TRUE(log.contains("the slot holds a request that was not taken yet"));
    }
    LogCapture log;
    auto show = std::async(std::launch::async, [&] {
        return second.sendCmd(
            IPC_Thread_Base::makeIpcCmd(kShmIdApplication, QByteArray(), IPC_TessalyPad_Thread::kCmdShowWindow, 600000),
            300000);
    });
    running.start(5);
    ASSERT_TRUE(waitUntil([&] { return mWindow.quits == 1; }, 300000));
    EXPECT_TRUE(show.get());
    ASSERT_TRUE(waitUntil([&] { return log.contains("Request 11 from ID 1 left in the mailbox"); }, 300000));
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow.shown, 0);
    SlotPeer peer(kKey);
    EXPECT_EQ(peer.read().cmdId, IPC_TessalyPad_Thread::kCmdShowWindow);
}

namespace {

using RequestState = IPC_TessalyPad_Thread::RequestState;

// A start on a thread of its own: writes its request once the slot is free
// and waits for what becomes of it.
RequestState startsRequest(const IPC_CMD& request)
{
    IPC_TessalyPad_Thread start(true);
    QElapsedTimer waited;
    waited.start();
    while (!start.WriteRequest(request)) {
        if (waited.elapsed() > 300000)
            return RequestState::NoMailbox;
        QThread::msleep(2);
    }
    for (;;) {
        const RequestState state = start.LookForAnswer(request, false);
        if (state != RequestState::Waiting || waited.elapsed() > 300000)
            return state;
        QThread::msleep(2);
    }
}

} // namespace

// Many starts at once, each with its profile file: each request is written
// once the slot is free, taken once, and answered by name to its own
// writer, who frees the slot; every file is imported, once.
TEST_F(InstanceChannel, EachStartsRequestIsTakenOnceAndAnsweredToItsWriter)
{
    IPC_TessalyPad_Thread running;
    running.start(5);
    constexpr int kStarts = 12;
    std::vector<std::future<RequestState>> starts;
    QStringList paths;
    for (int i = 0; i < kStarts; ++i) {
        paths << QStringLiteral("/profiles/start %1.tessalyPadProfile").arg(i);
        const IPC_CMD request =
            IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdImportProfile, paths.last());
        starts.push_back(std::async(std::launch::async, [request] { return startsRequest(request); }));
    }
    for (auto& start : starts)
        EXPECT_EQ(start.get(), RequestState::Answered);
    ASSERT_TRUE(waitUntil([&] { return mImported.size() >= kStarts; }, 300000));
    QCoreApplication::processEvents();
    QStringList imported = mImported;
    imported.sort();
    paths.sort();
    EXPECT_EQ(imported, paths);
    SlotPeer peer(kKey);
    EXPECT_EQ(peer.read().recId, kShmIdNobody);
}

// A request that the instance does not take (it took a quit) is taken back
// by its writer, once, and then neither that instance nor the next one acts
// on it. A request that was answered cannot be taken back.
TEST_F(InstanceChannel, ARequestLeftIsTakenBackAndNeverActedOn)
{
    IPC_TessalyPad_Thread start(true);
    {
        IPC_TessalyPad_Thread running;
        running.start(5);
        const IPC_CMD quit = IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdQuitSession);
        ASSERT_TRUE(start.WriteRequest(quit));
        ASSERT_TRUE(waitUntil([&] { return start.LookForAnswer(quit, false) != RequestState::Waiting; }, 300000));
        EXPECT_EQ(start.LookForAnswer(quit, true), RequestState::Gone);
        ASSERT_TRUE(waitUntil([&] { return mWindow.quits == 1; }, 300000));

        LogCapture log;
        const IPC_CMD show = IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdShowWindow);
        ASSERT_TRUE(start.WriteRequest(show));
        ASSERT_TRUE(waitUntil([&] { return log.contains("Request 11 from ID 3 left in the mailbox"); }, 300000));
        EXPECT_EQ(start.LookForAnswer(show, false), RequestState::Waiting);
        EXPECT_EQ(start.LookForAnswer(show, true), RequestState::Withdrawn);
        EXPECT_EQ(start.LookForAnswer(show, true), RequestState::Gone);
    }
    IPC_TessalyPad_Thread next;
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    next.onBkTimerTimeout();
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow.shown, 0);
    EXPECT_EQ(mWindow.quits, 1);
    SlotPeer peer(kKey);
    EXPECT_EQ(peer.read().recId, kShmIdNobody);
}

// The instance begins to quit with an import taken but not carried out
// yet: it stops taking requests, then carries the import out (its writer
// was told it was taken), and takes none afterwards.
TEST_F(InstanceChannel, AnInstanceAtItsEndCarriesOutTheImportsItTookAndTakesNoMore)
{
    IPC_TessalyPad_Thread running;
    IPC_TessalyPad_Thread start(true);
    const IPC_CMD import =
        IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdImportProfile, QStringLiteral("/taken/late"));
    ASSERT_TRUE(start.WriteRequest(import));
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    running.onBkTimerTimeout();
    EXPECT_EQ(start.LookForAnswer(import, false), RequestState::Answered);
    EXPECT_TRUE(mImported.isEmpty());

    running.StopTakingRequests();
    EXPECT_TRUE(mImported.isEmpty());
    running.FinishTakenRequests();
    EXPECT_EQ(mImported, QStringList{QStringLiteral("/taken/late")});
    EXPECT_FALSE(running.TakesRequests());
    const IPC_CMD show = IPC_TessalyPad_Thread::MakeRequest(IPC_TessalyPad_Thread::kCmdShowWindow);
    ASSERT_TRUE(start.WriteRequest(show));
    running.onBkTimerTimeout();
    QCoreApplication::processEvents();
    EXPECT_EQ(start.LookForAnswer(show, false), RequestState::Waiting);
    EXPECT_EQ(mImported.size(), 1);
    EXPECT_EQ(mWindow.shown, 0);
}

// A start killed while it waits leaves its request, or the answer to it,
// in the slot: the running instance drops a request whose start has ended
// rather than carry it out for nobody, and a later start that waits for the
// slot frees it of such a request or answer instead of waiting out its
// life. While the start lives, neither touches its record.
TEST_F(InstanceChannel, ARecordOfAStartThatHasEndedIsDroppedNotCarriedOut)
{
    struct Case
    {
        const char* name;
        bool answered;      // the instance took the request while its start lived
        bool instanceLooks; // the instance meets the record of the ended start, else a later start
        const char* line;
    };
    const std::vector<Case> cases = {
        {"killed, then the instance looks", false, true, "Request 13 from a start that has ended (process "},
        {"killed, then a later start looks", false, false, "held request 13 of a start that has ended (process "},
        {"answered, then killed", true, false, "held the answer to request 13 of a start that has ended (process "},
    };
    IPC_TessalyPad_Thread running;
    IPC_TessalyPad_Thread later(true);
    SlotPeer peer(kKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TP_TEST_CHILD"), QStringLiteral("StartThatWritesItsRequestAndWaits"));
        start.setProcessEnvironment(environment);
        start.start(QCoreApplication::applicationFilePath(),
                    {QString::number(IPC_TessalyPad_Thread::kCmdImportProfile)});
        ASSERT_TRUE(waitUntil([&] { return start.canReadLine() || start.state() == QProcess::NotRunning; }, 300000));
        ASSERT_EQ(start.readLine(), QByteArray("written\n"));
        if (c.answered) {
            IPC_Thread_BaseTesting::SetPollDivisor(1.0);
            running.onBkTimerTimeout();
            ASSERT_EQ(peer.read().recId, kShmIdStart);
        }
        EXPECT_FALSE(later.FreeSlotOfAnEndedStart());
        const qint64 pid = start.processId();
        start.kill();
        ASSERT_TRUE(start.waitForFinished(300000));

        LogCapture log;
        if (c.instanceLooks) {
            IPC_Thread_BaseTesting::SetPollDivisor(1.0);
            running.onBkTimerTimeout();
        } else {
            EXPECT_TRUE(later.FreeSlotOfAnEndedStart());
        }
        EXPECT_TRUE(log.contains(c.line + std::to_string(pid) + ")")) << c.line;
        EXPECT_EQ(peer.read().recId, kShmIdNobody);
        QCoreApplication::processEvents();
        EXPECT_EQ(mImported.size(), c.answered ? 1 : 0);
        mImported.clear();
    }
}

// An answer is addressed to a start: the running instance never takes it as
// a request of its own, and drops it only once its life has passed.
TEST_F(InstanceChannel, AnAnswerIsNeverTakenAsARequest)
{
    IPC_TessalyPad_Thread running;
    SlotPeer peer(kKey);
    IPC_CMD answer = SlotPeer::record(kShmIdStart, IPC_TessalyPad_Thread::kCmdQuitSession, QByteArray(), 0,
                                      IPC_TessalyPad_Thread::kAnswerLifeMs);
    answer.senderThread = 42;
    peer.write(answer);
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    running.onBkTimerTimeout();
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow.quits, 0);
    EXPECT_EQ(peer.read().recId, kShmIdStart);

    peer.write(SlotPeer::record(kShmIdStart, IPC_TessalyPad_Thread::kCmdQuitSession, QByteArray(),
                                qint64(IPC_TessalyPad_Thread::kAnswerLifeMs) + 1000,
                                IPC_TessalyPad_Thread::kAnswerLifeMs));
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    running.onBkTimerTimeout();
    EXPECT_EQ(peer.read().recId, kShmIdNobody);
    QCoreApplication::processEvents();
    EXPECT_EQ(mWindow.quits, 0);
}

// The import request carries the path as one QDataStream string (Qt 5.9:
// 32-bit byte length, UTF-16 big-endian).
TEST_F(InstanceChannel, ImportPayloadIsADataStreamString)
{
    IPC_TessalyPad_Thread second(true);
    second.importProfile(kShmIdApplication, QStringLiteral("/a"));
    SlotPeer peer(kKey);
    const IPC_CMD slot = peer.read();
    EXPECT_EQ(slot.cmdId, 13u);
    EXPECT_EQ(slot.recId, kShmIdApplication);
    EXPECT_EQ(slot.expiredMs, 1500u);
    EXPECT_EQ(slot.payload, QByteArray("\0\0\0\x04\0/\0a", 8));
}

// An import that arrives before the preferences dialog exists waits for
// it, in order, and is then carried out once.
TEST_F(InstanceChannel, ImportWaitsForThePreferencesDialog)
{
    mDialogExists = false;
    IPC_TessalyPad_Thread running;
    running.ImportProfileMainThread(QStringLiteral("/first"));
    running.ImportProfileMainThread(QStringLiteral("/second"));
    EXPECT_EQ(running.PendingImports(), (QStringList{QStringLiteral("/first"), QStringLiteral("/second")}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(mImported.isEmpty());

    mDialogExists = true;
    ASSERT_TRUE(waitUntil([&] { return mImported.size() == 2; }, 10000));
    EXPECT_EQ(mImported, (QStringList{QStringLiteral("/first"), QStringLiteral("/second")}));
    EXPECT_TRUE(running.PendingImports().isEmpty());
}

// What a foreign or broken writer leaves is logged and the slot freed:
// unknown numbers, an import without a readable path; without a main
// window the invocation fails with its log line.
TEST_F(InstanceChannel, BadRequestsAreLoggedAndFreed)
{
    struct Case
    {
        const char* name;
        quint64 cmdId;
        QByteArray payload;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown command", 99, QByteArray(), "Err: unknow cmd: 99"},
        {"import without payload", 13, QByteArray(), "Error: unreadable import request from ID 1"},
        {"import with a cut string", 13, QByteArray("\0\0\0\x10\0/", 6), "Error: unreadable import request"},
    };
    IPC_TessalyPad_Thread running;
    SlotPeer peer(kKey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        peer.write(SlotPeer::record(kShmIdApplication, c.cmdId, c.payload));
        IPC_Thread_BaseTesting::SetPollDivisor(1.0);
        running.onBkTimerTimeout();
        EXPECT_TRUE(log.contains(c.message));
        EXPECT_EQ(peer.read().recId, kShmIdNobody);
    }

    RegisterMainWindowInterface(nullptr);
    LogCapture log;
    peer.write(SlotPeer::record(kShmIdApplication, 11));
    IPC_Thread_BaseTesting::SetPollDivisor(1.0);
    running.onBkTimerTimeout();
    ASSERT_TRUE(waitUntil([&] { return log.contains("SafeInvoke failed: bringWindowToFront"); }, 10000));
    EXPECT_EQ(peer.read().recId, kShmIdNobody);
    QCoreApplication::processEvents();
    EXPECT_TRUE(mImported.isEmpty());
}

// "--quit" with nobody running: the mailbox is made, the record written,
// and the file goes again with the short-lived channel (count back to 0).
TEST_F(InstanceChannel, QuitWithoutRunningInstanceLeavesNoFile)
{
    {
        IPC_TessalyPad_Thread second(true);
        EXPECT_TRUE(QFile::exists(mailboxPath(kKey)));
        second.quitSession(kShmIdApplication);
        SlotPeer peer(kKey);
        EXPECT_EQ(peer.read().cmdId, 16u);
    }
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));
}

// Without a usable mailbox the channels log, send nothing and keep going.
TEST_F(InstanceChannel, NoMailboxNoCrash)
{
    ASSERT_TRUE(QDir().mkpath(mailboxPath(kKey)));
    LogCapture log;
    IPC_TessalyPad_Thread running;
    running.onBkTimerTimeout();
    EXPECT_TRUE(log.contains("Error: Could not create SharedFile."));
    {
        IPC_TessalyPad_Thread second(true);
        second.showWindow(kShmIdApplication);
        EXPECT_FALSE(second.waitForFreeSlot(0));
    }
    EXPECT_TRUE(QFileInfo(mailboxPath(kKey)).isDir());
}

namespace {

// How many lines hold the text, and how many of them are counts ("... more
// like this ...").
struct LineCount
{
    int written = 0;
    std::vector<std::string> counts;
};

LineCount linesWith(const LogCapture& log, const std::string& text)
{
    LineCount found;
    for (const std::string& line : log.lines()) {
        if (line.find(text) == std::string::npos)
            continue;
        if (line.find(" more like this in ") != std::string::npos)
            found.counts.push_back(line);
        else
            ++found.written;
    }
    return found;
}

} // namespace

// A mailbox that cannot be made is tried on every poll: each line of the
// failure is written once, then counted, and the count written once the
// mailbox is made at last or when the channel goes.
TEST_F(InstanceChannel, MailboxThatCannotBeMadeIsLoggedOnceThenCounted)
{
    constexpr int kPolls = 20;
    const std::string pollLine = "Error: Could not create SharedFile.";
    const std::string createLine = "Could not open SharedFile: Is a directory";
    for (bool madeAtLast : {true, false}) {
        SCOPED_TRACE(madeAtLast ? "made at last" : "channel goes");
        ASSERT_TRUE(QDir().mkpath(mailboxPath(kKey)));
        LogCapture log;
        {
            IPC_TessalyPad_Thread running;
            for (int poll = 0; poll < kPolls; ++poll)
                running.onBkTimerTimeout();
            EXPECT_EQ(linesWith(log, pollLine).written, 1);
            EXPECT_EQ(linesWith(log, createLine).written, 1);
            EXPECT_TRUE(linesWith(log, pollLine).counts.empty());
            if (madeAtLast) {
                ASSERT_TRUE(QDir().rmdir(mailboxPath(kKey)));
                running.onBkTimerTimeout();
                EXPECT_TRUE(QFileInfo(mailboxPath(kKey)).isFile());
                EXPECT_EQ(linesWith(log, pollLine).counts.size(), 1u) << "written when made";
                EXPECT_EQ(linesWith(log, createLine).counts.size(), 1u) << "written when made";
            }
        }
        // The poll's line, from every poll but the first; the file's, from
        // the channel's own first try as well.
        const LineCount polls = linesWith(log, pollLine);
        const LineCount creates = linesWith(log, createLine);
        EXPECT_EQ(polls.written, 1);
        EXPECT_EQ(creates.written, 1);
        ASSERT_EQ(polls.counts.size(), 1u);
        ASSERT_EQ(creates.counts.size(), 1u);
        EXPECT_NE(polls.counts[0].find(std::to_string(kPolls - 1) + " more like this in "), std::string::npos)
            << polls.counts[0];
        EXPECT_NE(creates.counts[0].find(std::to_string(kPolls) + " more like this in "), std::string::npos)
            << creates.counts[0];
        QDir().rmdir(mailboxPath(kKey));
    }
}

// Both singletons of the program, on their own mailboxes and threads.
TEST_F(InstanceChannel, SingletonsStartAndGo)
{
    IPC_Thread::GetInstance()->start(25);
    IPC_TessalyPad_Thread::GetInstance()->start(25);
    EXPECT_TRUE(QFile::exists(mailboxPath(QStringLiteral("TESSALYPADSHM"))));
    EXPECT_TRUE(IPC_TessalyPad_Thread::GetInstance()->IsThreadRunning());
    IPC_Thread::DeleteInstance();
    IPC_TessalyPad_Thread::DeleteInstance();
    EXPECT_FALSE(QFile::exists(mailboxPath(QStringLiteral("TESSALYPADSHM"))));
    EXPECT_FALSE(QFile::exists(mailboxPath(kKey)));
}

#include "InstanceChannelTest.moc"
