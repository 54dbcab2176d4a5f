// A keypad that arrives after the start: the store that the start read is
// not read again when nothing in it has changed since, and what changed in
// between (a profile added, removed or edited, a sub-profile edited) is read
// and shown.
#include "ProfileSwitchFixture.h"

#include "profiles/KTXProfileManagerTesting.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

int64_t changeTimeOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

size_t linesWith(const LogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A file rewritten in place, as an editor does: same file, same size.
void rewriteInPlace(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = readFile(path);
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    text.replace(at, from.size(), to);
    writeFile(path, text);
}

struct Between
{
    const char* what;
    // Changes the store of the keypad id between the start and the arrival.
    std::function<void(const std::string& store, const std::string& id)> change;
    // Every loaded page at every depth afterwards, as "UUID=Name", sorted.
    std::vector<std::string> pages;
    // Whether the arrival reads the store again.
    bool readAgain;
};

void PrintTo(const Between& between, std::ostream* out)
{
    *out << between.what;
}

class StoreReadsTest : public ProfileSwitchTest, public ::testing::WithParamInterface<Between>
{
public:
    static void addProfile(const std::string& store, const std::string& uuid, const std::string& name,
                           const std::string& id)
    {
        writeProfile(store, uuid, name, id);
    }

protected:
    void TearDown() override
    {
        ProfileSwitchTest::TearDown();
        KTXProfileManager_SetRecentChangeWindowForTesting(-1);
    }

    // What was written so far is older than the start as the file system
    // counts time: only changes from the load's start on are recent, and
    // the file system's clock is past every time written so far, so that a
    // later change gets a later time.
    void settleStore()
    {
        KTXProfileManager_SetRecentChangeWindowForTesting(0);
        const std::string last = root() + "/written-last";
        writeFile(last, "x");
        const std::string probe = root() + "/clock-probe";
        ASSERT_TRUE(waitUntil([&] {
            writeFile(probe, "x");
            return changeTimeOf(probe) > changeTimeOf(last);
        }));
    }

    static std::vector<std::string> loadedPages()
    {
        std::vector<std::string> pages;
        for (const std::string& uuid : profilesOf("")) {
            const KTXProfile* top = profiles()->FindProfile(uuid);
            pages.push_back(uuid + "=" + top->Name);
            for (const KTXProfile* page : top->GetAllSubProfiles())
                pages.push_back(page->UUID + "=" + page->Name);
        }
        std::sort(pages.begin(), pages.end());
        return pages;
    }
};

TEST_P(StoreReadsTest, AKeypadArrivingAfterTheStartReadsTheStoreOnlyWhenItChanged)
{
    const std::string id = idOf(serial("K"));
    writeProfile(store(), "K1", "Known", id, "", "KSUB");
    writeProfile(store(), "K2", "Second", id);
    settleStore();
    LogCapture log;
    build();
    ASSERT_EQ(linesWith(log, "Loading profiles from " + store()), 1u);

    GetParam().change(store(), id);
    plug(serial("K"));

    // The arrival's reload reads the pages the keypads show first and the
    // rest in the turns after it.
    ASSERT_TRUE(waitUntil([&] { return linesWith(log, "Loading profiles from " + store()) == 2; }));
    ASSERT_TRUE(waitUntil([] { return profiles()->IsStoreReadWhole(); }));
    EXPECT_EQ(log.contains("The profiles in " + store() + " have not changed since they were read: not read again"),
              !GetParam().readAgain);
    EXPECT_EQ(linesWith(log, "Profiles loaded from " + store() + ":"), GetParam().readAgain ? 2u : 1u);
    EXPECT_EQ(loadedPages(), GetParam().pages);
    EXPECT_TRUE(waitUntil([&] { return shownPage(id) == "K1"; }));
}

const Between kBetween[] = {
    {"Nothing", [](const std::string&, const std::string&) {}, {"K1=Known", "K2=Second", "KSUB=Folder"}, false},
    {"ProfileAdded",
     [](const std::string& store, const std::string& id) { StoreReadsTest::addProfile(store, "K3", "Third", id); },
     {"K1=Known", "K2=Second", "K3=Third", "KSUB=Folder"},
     true},
    {"ProfileRemoved",
     [](const std::string& store, const std::string&) {
         ASSERT_TRUE(OrvFile_RemoveDirectory(store + "/K2.tyProfile"));
     },
     {"K1=Known", "KSUB=Folder"},
     true},
    {"ProfileEditedInPlace",
     [](const std::string& store, const std::string&) {
         rewriteInPlace(store + "/K1.tyProfile/manifest.json", "Known", "Kn0wn");
     },
     {"K1=Kn0wn", "K2=Second", "KSUB=Folder"},
     true},
    {"SubProfileEditedInPlace",
     [](const std::string& store, const std::string&) {
         rewriteInPlace(store + "/K1.tyProfile/Profiles/KSUB.tyProfile/manifest.json", "Folder", "F0lder");
     },
     {"K1=Known", "K2=Second", "KSUB=F0lder"},
     true},
};

INSTANTIATE_TEST_SUITE_P(Between, StoreReadsTest, ::testing::ValuesIn(kBetween),
                         [](const ::testing::TestParamInfo<Between>& info) { return std::string(info.param.what); });

} // namespace
