// A store read in two steps, as the start reads it: the pages named first,
// then the rest. What the pages read first settle is answered from them;
// every other question reads the rest first and answers as a store read in
// one go does, with the pages in the same load order.
#include "ManagerTestSupport.h"

#include "foundation/Settings.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace managertest {
namespace {

constexpr int kPages = 40;
constexpr char kApp[] = "/opt/x/app";

std::string pageUUID(int n)
{
    char uuid[8];
    std::snprintf(uuid, sizeof uuid, "P%02d", n);
    return uuid;
}

std::string joined(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& piece : texts)
        text += (text.empty() ? "" : ",") + piece;
    return text;
}

// Pages P00..P39 (the rest read on four threads), every fifth bound to device B and the others to device A;
// P07 opens the sub-profile S1 and P13 is bound to an application.
class FirstPages : public ManagerTest
{
protected:
    FirstPages()
    {
        for (int n = 0; n < kPages; ++n) {
            const std::string uuid = pageUUID(n);
            std::string extra = std::string(R"("DeviceUUID":")") + (n % 5 == 4 ? kDeviceB : kDeviceA) + "\",";
            if (n == 13)
                extra += std::string(R"("AppIdentifier":")") + kApp + "\",";
            writePage(top(uuid), manifest("Page " + std::to_string(n), n == 7 ? linking({"S1"}) : "{}", extra));
        }
        writePage(sub("P07", "S1"), manifest("Folder"));
        // The rest is read by worker threads, as a large store's is.
        KTXProfileManager_SetReadThreadsForTesting(4);
    }

    ~FirstPages() override
    {
        KTXProfileManager_SetReadThreadsForTesting(0);
        Settings::SetPreferredProfile(kDeviceA, std::string());
        Settings::SetPreferredProfile(kDeviceB, std::string());
    }

    // The pages P07 (device A) and P24 (device B) first.
    void loadFirstPages() { ASSERT_TRUE(manager.LoadProfilesInFolderFirst(store(), false, {"P07", "P24"})); }
};

TEST_F(FirstPages, WhatThePagesReadFirstSettleIsAnsweredWithoutReadingTheRest)
{
    Settings::SetPreferredProfile(kDeviceA, "P07");
    LogCapture log;
    loadFirstPages();
    EXPECT_TRUE(log.contains("Profiles read first from " + store() + ": 2; the rest is read later"));

    ASSERT_NE(manager.FindProfile("P24"), nullptr);
    EXPECT_EQ(manager.FindProfile("P24")->Name, "Page 24");
    ASSERT_NE(manager.FindProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindProfile("S1")->Name, "Folder");
    ASSERT_NE(manager.FindTopLevelProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindTopLevelProfile("S1")->UUID, "P07");
    ASSERT_NE(manager.FindParentProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindParentProfile("S1")->UUID, "P07");
    EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), "P07");
    EXPECT_TRUE(manager.HasProfilesForDevice(kDeviceA));
    EXPECT_TRUE(manager.HasProfilesForDevice(kDeviceB));

    EXPECT_FALSE(manager.IsStoreReadWhole());
    EXPECT_FALSE(log.contains("Reading the rest of the profiles"));
    EXPECT_FALSE(log.contains("Profiles loaded from"));
}

struct Question
{
    const char* what;
    // The function named as asking in the log.
    const char* askedBy;
    std::function<std::string(const KTXProfileManager&)> answer;
};

void PrintTo(const Question& question, std::ostream* out)
{
    *out << question.what;
}

class FirstPagesQuestion : public FirstPages, public ::testing::WithParamInterface<Question>
{
protected:
    // The question's answer and the load order of the store read in one go.
    void SetUp() override
    {
        FirstPages::SetUp();
        KTXProfileManager whole;
        ASSERT_TRUE(whole.LoadProfilesInFolder(store()));
        expected = GetParam().answer(whole);
        wholeOrder = whole.GetProfileUUIDsForDevice("");
    }

    std::string expected;
    std::vector<std::string> wholeOrder;
};

TEST_P(FirstPagesQuestion, IsAnsweredAsByTheWholeStoreAfterTheRestIsRead)
{
    LogCapture log;
    loadFirstPages();
    ASSERT_FALSE(manager.IsStoreReadWhole());

    EXPECT_EQ(GetParam().answer(manager), expected);
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_TRUE(
        log.contains("Reading the rest of the profiles in " + store() + " (asked for by " + GetParam().askedBy + ")"));
    EXPECT_TRUE(log.contains("Profiles loaded from " + store() + ": 40, with 1 sub-profiles"));
    // The pages read first are back in their places.
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), wholeOrder);
    expectConsistentStore(manager);
}

const Question kQuestions[] = {
    {"APageNotReadYet", "FindProfile",
     [](const KTXProfileManager& m) {
         const KTXProfile* page = m.FindProfile("P30");
         return page ? page->Name : std::string("none");
     }},
    {"TheTopOfAPageNotReadYet", "FindTopLevelProfile",
     [](const KTXProfileManager& m) {
         const KTXProfile* page = m.FindTopLevelProfile("P31");
         return page ? page->UUID : std::string("none");
     }},
    {"APageThatIsNowhere", "FindProfile",
     [](const KTXProfileManager& m) { return std::string(m.FindProfile("P99") ? "found" : "none"); }},
    {"TheDevicesPages", "GetProfilesForDevice",
     [](const KTXProfileManager& m) { return joined(m.GetProfileUUIDsForDevice(kDeviceA)); }},
    {"TheDevicesPagesInDisplayOrder", "GetSortedProfilesForDevice",
     [](const KTXProfileManager& m) { return joined(m.GetSortedProfileUUIDsForDevice(kDeviceB)); }},
    {"TheDevicesOfThePages", "GetProfileDeviceUUIDs",
     [](const KTXProfileManager& m) { return joined(m.GetProfileDeviceUUIDs()); }},
    {"ADeviceWithoutPagesRead", "HasProfilesForDevice",
     [](const KTXProfileManager& m) { return std::to_string(m.HasProfilesForDevice("@(1)[4617/1/CCCC]")); }},
    {"APreferredPageNotSaved", "GetPreferredProfileUUID",
     [](const KTXProfileManager& m) { return m.GetPreferredProfileUUID(kDeviceB); }},
    {"TheProfileOfAnApplication", "FindProfileForApplication",
     [](const KTXProfileManager& m) { return m.FindProfileForApplication(kDeviceA, kApp); }},
    {"ThePageCount", "CountProfilesForDevice",
     [](const KTXProfileManager& m) { return std::to_string(m.CountProfilesForDevice(kDeviceA)); }},
    {"ANameTaken", "ProfileNameExists",
     [](const KTXProfileManager& m) { return std::to_string(m.ProfileNameExists("Page 30", "")); }},
    {"AnyApplicationBound", "HasApplicationBoundProfiles",
     [](const KTXProfileManager& m) { return std::to_string(m.HasApplicationBoundProfiles()); }},
};

// Between two turns of the read of the rest, a question that needs the
// whole store reads the rest at once.
TEST_P(FirstPagesQuestion, BetweenTurnsIsAnsweredAsByTheWholeStore)
{
    LogCapture log;
    loadFirstPages();
    // The read in turns has begun, and has taken in no page yet (one taken in
    // could be the page asked for).
    KTXProfileManager_HoldReadInTurnsForTesting(true);
    ASSERT_FALSE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
    KTXProfileManager_HoldReadInTurnsForTesting(false);

    EXPECT_EQ(GetParam().answer(manager), expected);
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_TRUE(log.contains("Reading the rest of the profiles in " + store() + " at once (asked for by " +
                             GetParam().askedBy + ")"));
    EXPECT_TRUE(log.contains("Profiles loaded from " + store() + ": 40, with 1 sub-profiles"));
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), wholeOrder);
    EXPECT_TRUE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
    expectConsistentStore(manager);
}

INSTANTIATE_TEST_SUITE_P(Asks, FirstPagesQuestion, ::testing::ValuesIn(kQuestions),
                         [](const ::testing::TestParamInfo<Question>& info) { return std::string(info.param.what); });

TEST_F(FirstPages, AnOperationReadsTheRestFirst)
{
    std::vector<std::string> remaining;
    {
        KTXProfileManager whole;
        ASSERT_TRUE(whole.LoadProfilesInFolder(store()));
        for (const std::string& uuid : whole.GetProfileUUIDsForDevice(""))
            if (uuid != "P30")
                remaining.push_back(uuid);
    }
    LogCapture log;
    loadFirstPages();
    manager.DeleteProfile("P30");
    EXPECT_TRUE(log.contains("(asked for by DeleteProfile)"));
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), remaining);
    EXPECT_FALSE(entriesOf(store()).count("P30.tyProfile"));
}

// Read in turns, the rest comes in over several of them; meanwhile the
// store is not whole, what came in answers, and the pages read first keep
// their pointers. At the end the store is as a read in one go leaves it.
TEST_F(FirstPages, TheRestReadInTurnsEndsAsAReadInOneGo)
{
    std::vector<std::string> wholeOrder;
    {
        KTXProfileManager whole;
        ASSERT_TRUE(whole.LoadProfilesInFolder(store()));
        wholeOrder = whole.GetProfileUUIDsForDevice("");
    }
    LogCapture log;
    loadFirstPages();
    const KTXProfile* first = manager.FindProfile("P07");
    const KTXProfile* second = manager.FindProfile("P24");
    int turns = 1;
    while (!manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0))) {
        ++turns;
        ASSERT_FALSE(manager.IsStoreReadWhole());
    }
    // A turn without time takes in a page at most.
    EXPECT_GE(turns, kPages - 2);
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_TRUE(log.contains("Reading the rest of the profiles in " + store() + " (asked for by the test)"));
    EXPECT_FALSE(log.contains("at once"));
    EXPECT_TRUE(log.contains("Profiles loaded from " + store() + ": 40, with 1 sub-profiles"));
    EXPECT_EQ(manager.FindProfile("P07"), first);
    EXPECT_EQ(manager.FindProfile("P24"), second);
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), wholeOrder);
    expectConsistentStore(manager);
}

// The foreground program is looked up in the whole store, however the store
// is read: a hook that reports the foreground program as it starts finds
// the profile bound to it, listed after the first bound one.
TEST_F(FirstPages, TheForegroundHookStartsOnceTheWholeStoreIsRead)
{
    constexpr char kLateApp[] = "/opt/x/late";
    writePage(top("P35"),
              manifest("Page 35", "{}",
                       std::string(R"("DeviceUUID":")") + kDeviceA + R"(","AppIdentifier":")" + kLateApp + "\","));
    const struct
    {
        const char* what;
        std::function<void()> read;
    } cases[] = {
        {"in one go", [&] { ASSERT_TRUE(manager.LoadProfilesInFolder(store())); }},
        {"the rest at once",
         [&] {
             loadFirstPages();
             manager.ReadRestOfStore("the test");
         }},
        {"the rest in turns",
         [&] {
             loadFirstPages();
             while (!manager.ReadMoreOfStore("the test", std::chrono::milliseconds(1))) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.UnloadProfiles();
        mHook.installs = 0;
        std::string found = "(not asked)";
        mHook.onInstall = [&] { found = manager.FindProfileForApplication(kDeviceA, kLateApp); };
        c.read();
        EXPECT_EQ(mHook.installs, 1);
        EXPECT_EQ(found, "P35");
    }
    mHook.onInstall = nullptr;
}

// The nice value of the calling thread.
int ownNiceness()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Calls atStart in each worker thread of a store read as it starts, while
// the object lives.
class AtWorkerStart
{
public:
    explicit AtWorkerStart(std::function<void()> atStart)
    {
        KTXProfileManager_SetReadWorkerStartForTesting(std::move(atStart));
    }
    ~AtWorkerStart() { KTXProfileManager_SetReadWorkerStartForTesting({}); }
    AtWorkerStart(const AtWorkerStart&) = delete;
    AtWorkerStart& operator=(const AtWorkerStart&) = delete;
};

// The workers of a read in turns run below the thread that reads the store,
// which serves the user's input between the turns; those of a read at once,
// which that thread waits for, at its own priority.
TEST_F(FirstPages, TheWorkersOfAReadInTurnsRunBelowTheReadingThread)
{
    std::mutex mutex;
    std::vector<int> workers;
    const AtWorkerStart noting([&] {
        const int nice = ownNiceness();
        const std::lock_guard<std::mutex> lock(mutex);
        workers.push_back(nice);
    });
    const int own = ownNiceness();
    const struct
    {
        const char* what;
        bool inTurns;
        int nice;
    } cases[] = {
        {"in turns", true, std::min(own + 10, 19)},
        {"at once", false, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.UnloadProfiles();
        workers.clear();
        if (c.inTurns) {
            loadFirstPages();
            while (!manager.ReadMoreOfStore("the test", std::chrono::milliseconds(1))) {
            }
        } else {
            ASSERT_TRUE(manager.LoadProfilesInFolder(store()));
        }
        EXPECT_EQ(workers, std::vector<int>(4, c.nice));
        EXPECT_EQ(manager.GetProfileUUIDsForDevice("").size(), size_t(kPages));
    }
}

// A read in turns that something needs whole at once does not wait for
// workers that have not taken a page: the calling thread reads the pages no
// worker has taken. Here the workers are held at their start until every
// page has been read (a read removes the leftover of a save from its page
// folder), or for 20 s at most.
TEST_F(FirstPages, TheRestNeededAtOnceIsReadByTheCallingThreadWhileTheWorkersWait)
{
    for (int n = 0; n < kPages; ++n)
        writeFile(top(pageUUID(n)) + "/manifest.json.Ab3xY9", "{");
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool allReadFirst = false;
    const AtWorkerStart holding([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
    });
    std::thread watch([&] {
        const auto allRead = [&] {
            for (int n = 0; n < kPages; ++n)
                if (entriesOf(top(pageUUID(n))).count("manifest.json.Ab3xY9"))
                    return false;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!allRead() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::lock_guard<std::mutex> lock(mutex);
        allReadFirst = allRead();
        released = true;
        changed.notify_all();
    });
    loadFirstPages();
    EXPECT_FALSE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
    const KTXProfile* page = manager.FindProfile("P30");
    watch.join();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Name, "Page 30");
    EXPECT_TRUE(allReadFirst);
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_EQ(manager.GetProfileUUIDsForDevice("").size(), size_t(kPages));
}

TEST_F(FirstPages, UnloadingLeavesTheRestUnread)
{
    LogCapture log;
    loadFirstPages();
    manager.UnloadProfiles();
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_TRUE(manager.GetProfileUUIDsForDevice("").empty());
    EXPECT_FALSE(log.contains("Reading the rest of the profiles"));
    EXPECT_FALSE(log.contains("Profiles loaded from"));
}

// The turn that takes in the last page leaves the end of the read (the
// pages put in the listing's order, what the read kept freed) to a turn of
// its own; a question in between ends it at once. Either way the store is
// as a read in one go leaves it, read once.
TEST_F(FirstPages, TheEndOfAReadInTurnsTakesATurnOfItsOwn)
{
    std::vector<std::string> wholeOrder;
    {
        KTXProfileManager whole;
        ASSERT_TRUE(whole.LoadProfilesInFolder(store()));
        wholeOrder = whole.GetProfileUUIDsForDevice("");
    }
    const auto loadedLines = [](const LogCapture& log) {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Profiles loaded from") != std::string::npos;
        });
    };
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "a question ends it" : "a turn ends it");
        LogCapture log;
        loadFirstPages();
        // Time enough to take in every page.
        ASSERT_FALSE(manager.ReadMoreOfStore("the test", std::chrono::minutes(1)));
        EXPECT_FALSE(manager.IsStoreReadWhole());
        EXPECT_EQ(loadedLines(log), 1);
        if (asked)
            EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), wholeOrder);
        else
            EXPECT_TRUE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
        EXPECT_TRUE(manager.IsStoreReadWhole());
        EXPECT_EQ(manager.GetProfileUUIDsForDevice(""), wholeOrder);
        EXPECT_EQ(loadedLines(log), 1);
        EXPECT_EQ(log.contains("at once"), asked);
        expectConsistentStore(manager);
        manager.UnloadProfiles();
    }
}

// The worker threads of a read in turns end with it; nothing more is taken
// in.
TEST_F(FirstPages, UnloadingBetweenTurnsEndsTheRead)
{
    LogCapture log;
    loadFirstPages();
    ASSERT_FALSE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
    manager.UnloadProfiles();
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_TRUE(manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0)));
    EXPECT_TRUE(manager.GetProfileUUIDsForDevice("").empty());
    EXPECT_FALSE(log.contains("Profiles loaded from"));
}

// Without a page read first there is nothing to show early: the store is
// read at once, and a page that cannot be read is skipped with its lines.
TEST_F(FirstPages, FirstPagesThatCannotBeReadLeaveTheStoreReadAtOnce)
{
    writePage(top("P07"), "{");
    LogCapture log;
    EXPECT_TRUE(manager.LoadProfilesInFolderFirst(store(), false, {"P07", "NOWHERE"}));
    EXPECT_TRUE(manager.IsStoreReadWhole());
    EXPECT_EQ(manager.GetProfileUUIDsForDevice("").size(), size_t(kPages - 1));
    EXPECT_TRUE(log.contains("Profile at path " + top("P07") + " could not be loaded"));
    EXPECT_TRUE(log.contains("Profiles loaded from " + store() + ": 39, with 0 sub-profiles; 1 could not be loaded"));
    EXPECT_FALSE(log.contains("Reading the rest of the profiles"));
    EXPECT_EQ(readFile(top("P07") + "/manifest.json"), "{");
}

// A page read first keeps the sub-profile UUIDs it shares with a page listed
// before it; that page's sub-profile gets a new one, and its key follows.
TEST_F(FirstPages, APageReadFirstKeepsTheSubProfileUUIDsItShares)
{
    writePage(top("P03"), manifest("Page 3", linking({"S1"}), R"("DeviceUUID":"@(1)[4617/1/AAAA]",)"));
    writePage(sub("P03", "S1"), manifest("Other folder"));
    loadFirstPages();
    ASSERT_EQ(manager.CountProfilesForDevice(""), kPages);
    ASSERT_NE(manager.FindTopLevelProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindTopLevelProfile("S1")->UUID, "P07");
    const KTXProfile* other = manager.FindProfile("P03");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->GetSubProfiles().size(), 1u);
    const std::string rekeyed = other->GetSubProfiles().front()->UUID;
    EXPECT_NE(rekeyed, "S1");
    EXPECT_EQ(other->GetSubProfiles().front()->Name, "Other folder");
    EXPECT_EQ(linkOnDisk(top("P03"), "0,0"), rekeyed);
    expectConsistentStore(manager);
}

} // namespace
} // namespace managertest
