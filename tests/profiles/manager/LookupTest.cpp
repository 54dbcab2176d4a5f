// Lookups: the trees, display order, the preferred and the application-bound
// profile, and unique names.
#include "ManagerTestSupport.h"

#include "foundation/Settings.h"
#include "profiles/KTXProfileKeyGrid.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace managertest {
namespace {

class Lookups : public ManagerTest
{
protected:
    // Loads top-level pages in the given order: uuid, name, extra members.
    void load(const std::vector<std::vector<std::string>>& pages)
    {
        for (const std::vector<std::string>& page : pages) {
            writePage(top(page[0]), manifest(page[1], "{}", page.size() > 2 ? page[2] : ""));
            ASSERT_NE(manager.LoadProfileAtPath(top(page[0])), nullptr) << page[0];
        }
    }

    static std::string device(const std::string& id) { return R"("DeviceUUID":")" + id + R"(",)"; }
    static std::string bound(const std::string& id, const std::string& app)
    {
        return R"("AppIdentifier":")" + app + R"(",)" + device(id);
    }
};

TEST_F(Lookups, TreesDevicesAndNames)
{
    writePage(top("T"), manifest("Tee", linking({"S1"}), device(kDeviceA)));
    writePage(sub("T", "S1"), manifest("Sub one", linking({"S2"})));
    writePage(sub("T", "S2"), manifest("Sub two"));
    ASSERT_NE(manager.LoadProfileAtPath(top("T")), nullptr);
    load({{"O", "Orphan"}, {"U", "You", device(kDeviceB)}});

    const KTXProfile* t = manager.FindProfile("T");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(manager.FindProfile("S2"), t->FindSubProfile("S2"));
    EXPECT_EQ(manager.FindTopLevelProfile("S2"), t);
    EXPECT_EQ(manager.FindParentProfile("S2"), manager.FindProfile("S1"));
    EXPECT_EQ(manager.FindParentProfile("S1"), t);
    EXPECT_EQ(manager.FindParentProfile("T"), nullptr);
    EXPECT_EQ(manager.FindProfile("nobody"), nullptr);
    EXPECT_EQ(manager.FindTopLevelProfile("nobody"), nullptr);

    EXPECT_EQ(manager.GetProfileDeviceUUIDs(), (std::vector<std::string>{kDeviceA, "", kDeviceB}));
    EXPECT_EQ(manager.GetProfileUUIDsForDevice(kDeviceB), std::vector<std::string>{"U"});
    EXPECT_EQ(manager.CountProfilesForDevice(kDeviceA), 1);
    EXPECT_EQ(manager.CountProfilesForDevice(""), 3);

    EXPECT_TRUE(manager.ProfileNameExists("Tee", kDeviceA));
    EXPECT_TRUE(manager.ProfileNameExists("Tee", ""));
    EXPECT_FALSE(manager.ProfileNameExists("Tee", kDeviceB));
    EXPECT_FALSE(manager.ProfileNameExists("tee", ""));
    EXPECT_FALSE(manager.ProfileNameExists("Sub one", "")); // only top-level pages count
}

TEST_F(Lookups, DisplayOrderAndPreferredProfile)
{
    load({{"P1", "zeta", device(kDeviceA)},
          {"P2", "eta", device(kDeviceA)},
          {"P3", "beta", device(kDeviceA)},
          {"P4", "Alpha", device(kDeviceA)},
          {"Q1", "other", device(kDeviceB)},
          {"P5", "Alpha", device(kDeviceA)}});
    EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), "P4"); // no saved order: by name
    Settings::SetProfilesSorting(kDeviceA, {"P2", "P1"});

    // Saved ones first in their order, then by name with capitals first;
    // equal names keep their load order.
    EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA),
              (std::vector<std::string>{"P2", "P1", "P4", "P5", "P3"}));
    EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceB), std::vector<std::string>{"Q1"});

    EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), "P2");
    Settings::SetPreferredProfile(kDeviceA, "P3");
    EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), "P3");
    Settings::SetPreferredProfile(kDeviceA, "Q1"); // a page of another device
    EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), "P2");
    EXPECT_EQ(manager.GetPreferredProfileUUID("@(1)[4617/1/CCCC]"), "");
}

TEST_F(Lookups, ProfileBoundToAnApplication)
{
    load({{"E1", "e1", bound(kDeviceA, "/opt/x/app")},
          {"E2", "e2", bound(kDeviceA, "*")},
          {"E3", "e3", bound(kDeviceA, "/opt/x/app")},
          {"E4", "e4", bound(kDeviceA, "*")},
          {"E5", "e5", bound(kDeviceA, "/opt/x/App")},
          {"E6", "e6", device(kDeviceA)},
          {"F1", "f1", bound(kDeviceB, "/opt/x/other")}});
    Settings::SetProfilesSorting(kDeviceA, {"E1", "E2", "E3", "E4", "E5", "E6"});

    const struct
    {
        std::string device;
        std::string path;
        std::string expected;
        bool ambiguous;
    } cases[] = {
        {kDeviceA, "/opt/x/app", "E1", true},  {kDeviceA, "/opt/x/App", "E5", false}, // letter case counts
        {kDeviceA, "/opt/x/APP", "E2", false}, // the first page bound to every application
        {kDeviceA, "", "E6", false},           // an unbound page matches only no path
        {kDeviceB, "/opt/x/app", "", false},   {"@(1)[4617/1/CCCC]", "/opt/x/app", "", false},
    };
    for (const auto& c : cases) {
        bool ambiguous = !c.ambiguous;
        EXPECT_EQ(manager.FindProfileForApplication(c.device, c.path, &ambiguous), c.expected) << c.path;
        EXPECT_EQ(ambiguous, c.ambiguous) << c.path;
        EXPECT_EQ(manager.FindProfileForApplication(c.device, c.path), c.expected) << c.path;
    }
}

// The display order is sorted once and kept until what it is sorted from
// changes, by the manager or in place: after each change it is right and
// sorted once more (the first ask sorts too; a page the manager deletes
// leaves it in place instead), with a new version when it
// lists other UUIDs or names, and asks in between sort nothing. The application-bound and the preferred
// profile follow it, and so do the counts of pages, kept between changes as
// the order is.
TEST_F(Lookups, DisplayOrderIsSortedAgainOnlyAfterAChange)
{
    const std::string any = bound(kDeviceA, "*");
    load({{"P1", "delta", any}, {"P2", "bravo", any}, {"P3", "charlie", any}, {"Q1", "other", bound(kDeviceB, "*")}});
    int drawn = 0;
    KTXProfileManager_SetUUIDSourceForTesting([&] { return "NEW" + std::to_string(++drawn); });
    const std::string exported = root() + "/unpacked/Exported.tyProfile";
    writePage(exported, manifest("alpha", "{}", bound("foreign", "*")));
    const auto loadNew = [&](const std::string& uuid) { ASSERT_NE(manager.LoadProfileAtPath(top(uuid)), nullptr); };

    const struct
    {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> order;
        int sorts;
    } changes[] = {
        {"first ask", [] {}, {"P2", "P3", "P1"}, 1},
        {"no change", [] {}, {"P2", "P3", "P1"}, 0},
        {"renamed on another device", [&] { manager.FindProfile("Q1")->SetName("other one"); }, {"P2", "P3", "P1"}, 1},
        {"renamed in place", [&] { manager.FindProfile("P1")->SetName("able"); }, {"P1", "P2", "P3"}, 1},
        {"order saved", [] { Settings::SetProfilesSorting(kDeviceA, {"P3"}); }, {"P3", "P1", "P2"}, 1},
        {"order saved again",
         [] {
             Settings::SetProfilesSorting(kDeviceA, {"P2", "P3"});
         },
         {"P2", "P3", "P1"},
         1},
        {"bound elsewhere", [&] { manager.FindProfile("P2")->SetDeviceUUID(kDeviceB, ""); }, {"P3", "P1"}, 1},
        {"bound here", [&] { manager.FindProfile("Q1")->SetDeviceUUID(kDeviceA, ""); }, {"P3", "P1", "Q1"}, 1},
        {"unbound in place", [&] { manager.FindProfile("Q1")->ClearDeviceUUID(); }, {"P3", "P1"}, 1},
        {"bound here again", [&] { manager.FindProfile("Q1")->SetDeviceUUID(kDeviceA, ""); }, {"P3", "P1", "Q1"}, 1},
        {"bound to the same device",
         [&] { manager.FindProfile("Q1")->SetDeviceUUID(kDeviceA, ""); },
         {"P3", "P1", "Q1"},
         0},
        // Deleted through the manager: the order is kept in step, not sorted.
        {"deleted", [&] { manager.DeleteProfile("P3"); }, {"P1", "Q1"}, 0},
        {"added",
         [&] {
             writePage(top("P4"), manifest("echo", "{}", any));
             loadNew("P4");
         },
         {"P1", "P4", "Q1"},
         1},
        {"duplicated", [&] { loadNew(manager.DuplicateProfile("P4", "")); }, {"P1", "P4", "NEW1", "Q1"}, 1},
        {"imported",
         [&] { loadNew(manager.ImportProfileFolder(exported, kDeviceA)); },
         {"P1", "NEW2", "P4", "NEW1", "Q1"},
         1},
        {"no change at the end", [] {}, {"P1", "NEW2", "P4", "NEW1", "Q1"}, 0},
    };
    uint64_t lastVersion = 0;
    std::vector<std::string> lastNames;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        const int before = KTXProfileManager_DisplayOrderSortsForTesting();
        EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA), c.order);
        EXPECT_EQ(manager.FindProfileForApplication(kDeviceA, "/opt/x/app"), c.order.front());
        EXPECT_EQ(manager.GetPreferredProfileUUID(kDeviceA), c.order.front());
        EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA), c.order);
        EXPECT_EQ(KTXProfileManager_DisplayOrderSortsForTesting() - before, c.sorts);
        // A new version exactly when the order lists other UUIDs or names.
        std::vector<std::string> names;
        for (const KTXProfile* page : manager.GetSortedProfilesForDevice(kDeviceA))
            names.push_back(page->UUID + "=" + page->Name);
        const uint64_t version = manager.GetDisplayOrderVersion(kDeviceA);
        EXPECT_EQ(version != lastVersion, names != lastNames);
        lastVersion = version;
        lastNames = names;
        // The counts against the pages listed one by one.
        for (const std::string& id : {std::string(kDeviceA), std::string(kDeviceB), std::string()})
            EXPECT_EQ(manager.CountProfilesForDevice(id), int(manager.GetProfileUUIDsForDevice(id).size())) << id;
    }
}

// The display order made in slices: no call handles more entries than it is
// given, the sort takes a call of its own, and the order and its version are
// those an ask makes, sorted once. A change between calls starts it again;
// an ask between calls makes it at once and leaves nothing to do.
TEST_F(Lookups, DisplayOrderMadeInSlicesIsTheOrderAnAskMakes)
{
    load({{"P1", "zeta", device(kDeviceA)},
          {"P2", "eta", device(kDeviceA)},
          {"P3", "beta", device(kDeviceA)},
          {"Q1", "other", device(kDeviceB)},
          {"P4", "Alpha", device(kDeviceA)},
          {"P5", "Alpha", device(kDeviceA)},
          {"P6", "gamma", device(kDeviceA)}});
    Settings::SetProfilesSorting(kDeviceA, {"P2", "GONE", "P1"});
    // Calls with slices of two until the order is made; how many did work,
    // or -1 when one handled more than two entries.
    const auto inSlices = [&](const std::function<void()>& afterFirst) {
        KTXProfileManager_TakeLargestDisplaySortSliceForTesting();
        int calls = 0;
        while (!manager.SortForDisplayInSlices(kDeviceA, 2)) {
            if (KTXProfileManager_TakeLargestDisplaySortSliceForTesting() > 2)
                return -1;
            if (++calls == 1 && afterFirst)
                afterFirst();
        }
        return calls;
    };
    int sorts = KTXProfileManager_DisplayOrderSortsForTesting();
    // 3 saved UUIDs and 7 pages, 2 a call; the sort; 6 listed, 2 a call.
    EXPECT_EQ(inSlices({}), 5 + 1 + 3);
    const std::vector<std::string> order = {"P2", "P1", "P4", "P5", "P3", "P6"};
    EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA), order);
    EXPECT_EQ(KTXProfileManager_DisplayOrderSortsForTesting() - sorts, 1);
    const uint64_t version = manager.GetDisplayOrderVersion(kDeviceA);

    // Another device's page renamed: the same list, compared 2 a call, keeps
    // its version.
    manager.FindProfile("Q1")->SetName("other one");
    sorts = KTXProfileManager_DisplayOrderSortsForTesting();
    EXPECT_EQ(inSlices({}), 5 + 1 + 3);
    EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA), order);
    EXPECT_EQ(manager.GetDisplayOrderVersion(kDeviceA), version);
    EXPECT_EQ(KTXProfileManager_DisplayOrderSortsForTesting() - sorts, 1);

    // Renamed between calls: made again from the start, with a new version.
    manager.FindProfile("Q1")->SetName("other two");
    EXPECT_GT(inSlices([&] { manager.FindProfile("P6")->SetName("aaa"); }), 5 + 1 + 3);
    EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA),
              (std::vector<std::string>{"P2", "P1", "P4", "P5", "P6", "P3"}));
    EXPECT_NE(manager.GetDisplayOrderVersion(kDeviceA), version);

    // Asked for between calls: made at once, nothing left.
    Settings::SetProfilesSorting(kDeviceA, {"P3"});
    EXPECT_EQ(inSlices([&] {
                  EXPECT_EQ(manager.GetSortedProfileUUIDsForDevice(kDeviceA),
                            (std::vector<std::string>{"P3", "P4", "P5", "P6", "P2", "P1"}));
              }),
              1);
}

TEST_F(Lookups, UniqueNames)
{
    load({{"1", "Solo", device(kDeviceA)},
          {"2", "Foo", device(kDeviceA)},
          {"3", "Foo copy", device(kDeviceA)},
          {"4", "Bar", device(kDeviceA)},
          {"5", "Bar copy", device(kDeviceA)},
          {"6", "Bar copy 2", device(kDeviceA)},
          {"7", "copy", device(kDeviceA)},
          {"8", "copy 2", device(kDeviceA)},
          {"9", "Qux copy", device(kDeviceB)}});

    const struct
    {
        std::string name;
        std::string device;
        std::string expected;
    } cases[] = {
        {"Solo", kDeviceA, "Solo copy"},
        {"Foo", kDeviceA, "Foo copy 2"},
        {"Bar", kDeviceA, "Bar copy 3"},
        {"Foo copy", kDeviceA, "Foo copy 2"},
        {"Bar copy", kDeviceA, "Bar copy 3"},
        {"Foo copy 2", kDeviceA, "Foo copy 2"},
        {"Bar copy 2", kDeviceA, "Bar copy 3"},
        {"Foo copy 02", kDeviceA, "Foo copy 02 copy"},
        {"Foo copy -1", kDeviceA, "Foo copy -1 copy"},
        {"Foo copy 99999999999", kDeviceA, "Foo copy 99999999999 copy"},
        {"ab", kDeviceA, "ab copy"},
        {"", kDeviceA, "copy 3"},
        {"", kDeviceB, "copy"},
        {"Qux", kDeviceA, "Qux copy"}, // taken on another device only
        {"Qux", "", "Qux copy 2"},     // every device counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager.MakeUniqueProfileName(c.name, c.device), c.expected) << '"' << c.name << '"';
}

// A page is found by its UUID through every change of the list: a page read
// again, a page deleted (a second page of the same UUID, loaded later, takes
// its place), a store unloaded; never a page destroyed.
TEST_F(Lookups, PagesAreFoundByUUIDThroughEveryChangeOfTheList)
{
    writePage(top("T"), manifest("Tee", linking({"S1"}), device(kDeviceA)));
    writePage(sub("T", "S1"), manifest("Sub one"));
    load({{"A", "First"}, {"B", "Second"}});
    KTXProfile* t = manager.LoadProfileAtPath(top("T"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(manager.FindProfile("T"), t);
    EXPECT_EQ(manager.FindTopLevelProfile("S1"), t);

    ASSERT_TRUE(manager.ReloadProfileTree("S1"));
    KTXProfile* reread = manager.FindProfile("T");
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->Name, "Tee");
    EXPECT_EQ(manager.FindTopLevelProfile("T"), reread);
    EXPECT_EQ(manager.FindTopLevelProfile("S1"), reread);

    // The same folder loaded twice: the first in load order answers until
    // it is deleted.
    KTXProfile* again = manager.LoadProfileAtPath(top("B"));
    ASSERT_NE(again, nullptr);
    const KTXProfile* first = manager.FindProfile("B");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, again);
    manager.DeleteProfile("B");
    EXPECT_EQ(manager.FindProfile("B"), again);
    manager.DeleteProfile("B");
    EXPECT_EQ(manager.FindProfile("B"), nullptr);
    EXPECT_EQ(manager.FindProfile("A")->Name, "First");

    manager.UnloadProfiles();
    EXPECT_EQ(manager.FindProfile("A"), nullptr);
    EXPECT_EQ(manager.FindTopLevelProfile("T"), nullptr);
    ASSERT_NE(manager.LoadProfileAtPath(top("A")), nullptr);
    EXPECT_EQ(manager.FindProfile("A")->Name, "First");
}

// A sub-profile is found from an index of the trees that follows every
// change of them, the manager's and those made in place, and that is made
// again only after one: lookups in between walk no tree.
TEST_F(Lookups, SubProfilesAreFoundFromAnIndexThatFollowsTheTrees)
{
    writePage(top("T"), manifest("Tee", linking({"S1"}), device(kDeviceA)));
    writePage(sub("T", "S1"), manifest("Sub one", linking({"S2"})));
    writePage(sub("T", "S2"), manifest("Sub two"));
    ASSERT_NE(manager.LoadProfileAtPath(top("T")), nullptr);
    load({{"U", "You"}});
    KTXProfile* t = manager.FindProfile("T");
    KTXProfile* s1 = manager.FindProfile("S1");
    KTXProfile* u = manager.FindProfile("U");
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(u, nullptr);
    const int searches = KTXProfileManager_TreeSearchesForTesting();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager.FindProfile("S2"), t->FindSubProfile("S2"));
        EXPECT_EQ(manager.FindParentProfile("S2"), s1);
        EXPECT_EQ(manager.FindTopLevelProfile("S1"), t);
        EXPECT_EQ(manager.FindProfile("nobody"), nullptr);
    }
    EXPECT_EQ(KTXProfileManager_TreeSearchesForTesting(), searches) << "a walk without a change";

    u->AddSubProfile(std::make_unique<KTXProfile>("S3", root() + "/S3", "Three", "1.0", "", KTXProfileKeyGrid()));
    EXPECT_EQ(manager.FindTopLevelProfile("S3"), u);
    std::unique_ptr<KTXProfile> taken = s1->RemoveSubProfile(s1->FindSubProfile("S2"));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(manager.FindProfile("S2"), nullptr);
    u->AddSubProfile(std::move(taken));
    EXPECT_EQ(manager.FindParentProfile("S2"), u);
    manager.DeleteProfile("S1");
    EXPECT_EQ(manager.FindProfile("S1"), nullptr);
    EXPECT_EQ(manager.FindTopLevelProfile("S2"), u);
    // Read again from its folder, which holds neither.
    ASSERT_TRUE(manager.ReloadProfileTree("U"));
    EXPECT_EQ(manager.FindProfile("S3"), nullptr);
    EXPECT_EQ(manager.FindProfile("S2"), nullptr);
}

// Pages that come in with a read of the store in two steps are found by
// their UUID from the index as those loaded one by one are, whether the rest
// came in turns or at once: no top-level page is looked for tree by tree.
TEST_F(Lookups, PagesOfAReadInTwoStepsAreFoundByUUIDWithoutASearchOfTheTrees)
{
    std::vector<std::string> uuids;
    for (int n = 0; n < 24; ++n) {
        const std::string uuid = "R" + std::to_string(10 + n);
        writePage(top(uuid), manifest("Page " + uuid, uuid == "R15" ? linking({"S1"}) : "{}", device(kDeviceA)));
        uuids.push_back(uuid);
    }
    writePage(sub("R15", "S1"), manifest("Folder"));
    // Several turns over several threads, as a large store is read.
    KTXProfileManager_SetReadThreadsForTesting(3);
    for (const bool inTurns : {true, false}) {
        SCOPED_TRACE(inTurns ? "in turns" : "at once");
        manager.UnloadProfiles();
        ASSERT_TRUE(manager.LoadProfilesInFolderFirst(store(), false, {"R20"}));
        int searches = KTXProfileManager_TreeSearchesForTesting();
        ASSERT_NE(manager.FindTopLevelProfile("R20"), nullptr);
        EXPECT_EQ(KTXProfileManager_TreeSearchesForTesting(), searches);
        ASSERT_FALSE(manager.IsStoreReadWhole());
        if (inTurns) {
            while (!manager.ReadMoreOfStore("the test", std::chrono::milliseconds(0))) {
            }
        } else {
            manager.ReadRestOfStore("the test");
        }
        ASSERT_TRUE(manager.IsStoreReadWhole());

        searches = KTXProfileManager_TreeSearchesForTesting();
        for (const std::string& uuid : uuids) {
            const KTXProfile* page = manager.FindProfile(uuid);
            ASSERT_NE(page, nullptr) << uuid;
            EXPECT_EQ(page->UUID, uuid);
            EXPECT_EQ(manager.FindTopLevelProfile(uuid), page);
            EXPECT_EQ(manager.FindParentProfile(uuid), nullptr);
        }
        EXPECT_EQ(KTXProfileManager_TreeSearchesForTesting(), searches) << "a top-level page was searched for";
        // A sub-profile is searched for, and found.
        EXPECT_EQ(manager.FindTopLevelProfile("S1"), manager.FindProfile("R15"));
        EXPECT_GT(KTXProfileManager_TreeSearchesForTesting(), searches);
        EXPECT_EQ(manager.GetProfileUUIDsForDevice(kDeviceA).size(), uuids.size());
    }
    KTXProfileManager_SetReadThreadsForTesting(0);
}

} // namespace
} // namespace managertest
