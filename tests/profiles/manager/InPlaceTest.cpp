// Changes of one profile made in place, in a store of hundreds of pages: a
// page taken in, renamed, deleted or moved in the display order changes the
// order by one step each, without a sort or a read of the store, and the
// order is what reading the store again gives; the saved order is kept
// short, and a saved order of every profile still reads.
#include "ManagerTestSupport.h"

#include "foundation/Settings.h"
#include "profiles/KTXProfileManagerTesting.h"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace managertest {
namespace {

constexpr int kPages = 300;

class InPlace : public ManagerTest
{
protected:
    // kPages pages of device A, "Page 000" to "Page 299" (their UUIDs
    // "P000" to "P299"), one of device B, and no saved order.
    void SetUp() override
    {
        Settings::SetProfilesSorting(kDeviceA, {});
        for (int n = 0; n < kPages; ++n)
            writePage(top(uuidOf(n)), manifest(nameOf(n), "{}", device(kDeviceA)));
        writePage(top("B1"), manifest("Page 150", "{}", device(kDeviceB)));
        ASSERT_TRUE(reload());
        ASSERT_EQ(manager.CountProfilesForDevice(kDeviceA), kPages);
    }

    static std::string uuidOf(int n)
    {
        char uuid[8];
        std::snprintf(uuid, sizeof uuid, "P%03d", n);
        return uuid;
    }
    static std::string nameOf(int n)
    {
        char name[16];
        std::snprintf(name, sizeof name, "Page %03d", n);
        return name;
    }
    static std::string device(const std::string& id) { return R"("DeviceUUID":")" + id + R"(",)"; }

    // The device's display order as UUIDs.
    std::vector<std::string> order(const std::string& deviceId = kDeviceA)
    {
        return manager.GetSortedProfileUUIDsForDevice(deviceId);
    }
    // The order a manager that reads the store from the disk gives.
    std::vector<std::string> orderReadAgain(const std::string& deviceId = kDeviceA)
    {
        KTXProfileManager fresh;
        fresh.LoadProfilesInFolder(store());
        return fresh.GetSortedProfileUUIDsForDevice(deviceId);
    }
    // A list changed by the steps, as the lists that show the order do.
    static std::vector<std::string> follow(std::vector<std::string> list, const std::vector<DisplayOrderStep>& steps)
    {
        for (const DisplayOrderStep& step : steps) {
            if (step.kind != DisplayOrderStep::Kind::Insert)
                list.erase(list.begin() + std::ptrdiff_t(step.from));
            if (step.kind != DisplayOrderStep::Kind::Remove)
                list.insert(list.begin() + std::ptrdiff_t(step.to), step.uuid);
        }
        return list;
    }
};

// Each change in place: the order is right (as the store read again gives
// it), the lists that showed the order before reach it by the steps, of
// the kinds expected, and nothing was sorted, read or walked again.
TEST_F(InPlace, EachChangeIsAStepOfTheOrder)
{
    int drawn = 0;
    KTXProfileManager_SetUUIDSourceForTesting([&] { return "NEW" + std::to_string(++drawn); });
    const std::string exported = root() + "/unpacked/Exported.tyProfile";
    writePage(exported, manifest("Page 100b"));
    using Kind = DisplayOrderStep::Kind;
    const struct
    {
        const char* what;
        std::function<void()> change;
        std::vector<Kind> steps;
        // Where the profile the change is about stands then ("" for none).
        std::string uuid;
        int place;
    } changes[] = {
        {"imported and taken in",
         [&] { ASSERT_NE(manager.TakeInNewProfile(manager.ImportProfileFolder(exported, kDeviceA)), nullptr); },
         {Kind::Insert},
         "NEW1",
         101},
        {"moved to the end",
         [&] { manager.MoveProfilesInDisplayOrder(kDeviceA, {"NEW1"}, ""); },
         {Kind::Move},
         "NEW1",
         kPages},
        {"renamed, at the end",
         [&] { ASSERT_TRUE(manager.RenameProfile("NEW1", "Imported")); },
         {Kind::Move},
         "NEW1",
         kPages},
        {"renamed among the unnamed ones",
         [&] { ASSERT_TRUE(manager.RenameProfile("P010", "Page 200a")); },
         {Kind::Move},
         "P010",
         200},
        {"duplicated, taken in and moved below its source",
         [&] {
             ASSERT_NE(manager.TakeInNewProfile(manager.DuplicateProfile("P050", "")), nullptr);
             manager.MoveProfilesInDisplayOrder(kDeviceA, {"NEW2"}, "P051");
         },
         {Kind::Insert, Kind::Move},
         "NEW2",
         50},
        {"a new default profile taken in",
         [&] { manager.TakeInNewProfile(manager.CreateDefaultProfile("Zulu", kDeviceA)); },
         {Kind::Insert},
         "NEW3",
         kPages + 1},
        {"two moved to the top",
         [&] {
             manager.MoveProfilesInDisplayOrder(kDeviceA, {"P299", "P100"}, "P000");
         },
         {Kind::Move, Kind::Move},
         "P100",
         1},
        {"deleted", [&] { manager.DeleteProfile("P200"); }, {Kind::Remove}, "", 0},
        {"several deleted", [&] { manager.DeleteProfilesOfDevice(kDeviceB); }, {}, "", 0},
    };
    std::vector<std::string> shown = order();
    uint64_t version = manager.GetDisplayOrderVersion(kDeviceA);
    const std::vector<std::string> otherDevice = order(kDeviceB);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // A read of the store by another manager counts as changes of pages
        // in place: the orders and the index of sub-profiles are made again
        // first, as the lists that show them and a look-up ask for them.
        EXPECT_EQ(manager.FindProfile("no such page"), nullptr);
        order(kDeviceB);
        const int sorts = KTXProfileManager_DisplayOrderSortsForTesting();
        const int searches = KTXProfileManager_TreeSearchesForTesting();
        LogCapture log;
        c.change();
        const std::vector<std::string> now = order();
        EXPECT_EQ(KTXProfileManager_DisplayOrderSortsForTesting() - sorts, 0) << "nothing sorted anew";
        EXPECT_EQ(KTXProfileManager_TreeSearchesForTesting() - searches, 0) << "no tree walked";
        EXPECT_FALSE(log.contains("Profiles loaded from")) << "the store not read";
        std::vector<DisplayOrderStep> steps;
        ASSERT_TRUE(manager.GetDisplayOrderSteps(kDeviceA, version, &steps));
        std::vector<Kind> kinds;
        for (const DisplayOrderStep& step : steps)
            kinds.push_back(step.kind);
        EXPECT_EQ(kinds, c.steps);
        EXPECT_EQ(follow(shown, steps), now);
        EXPECT_EQ(now, orderReadAgain()) << "the order the store gives";
        if (!c.uuid.empty()) {
            ASSERT_LT(size_t(c.place), now.size());
            EXPECT_EQ(now[size_t(c.place)], c.uuid);
        }
        shown = now;
        version = manager.GetDisplayOrderVersion(kDeviceA);
        EXPECT_EQ(manager.CountProfilesForDevice(kDeviceA), int(now.size()));
    }
    EXPECT_EQ(order(kDeviceB), std::vector<std::string>()) << "device B's order followed its deletes too";
    EXPECT_EQ(otherDevice, std::vector<std::string>{"B1"});
    expectConsistentStore(manager);
    KTXProfileManager_SetUUIDSourceForTesting({});
}

// The order saved is short: the profiles before and after the longest part
// of the order in name order, around the marker that stands for that part
// (or those before it alone when it ends the order); reading the store
// again gives the order shown.
TEST_F(InPlace, TheSavedOrderIsShortAndReadsBack)
{
    const std::string marker = kUnnamedProfilesMarker;
    const struct
    {
        const char* what;
        std::vector<std::string> moved;
        std::string before;
        std::vector<std::string> saved;
    } moves[] = {
        {"the last to the top", {"P299"}, "P000", {"P299"}},
        {"back into name order", {"P299"}, "", {""}},
        {"the first to the end", {"P000"}, "", {marker, "P000"}},
        {"one more to the end", {"P100"}, "", {marker, "P000", "P100"}},
        {"the last to the top as well", {"P299"}, "P001", {"P299", marker, "P000", "P100"}},
        {"a block to the top",
         {"P200", "P201", "P202"},
         "P299",
         {"P200", "P201", "P202", "P299", marker, "P000", "P100"}},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        manager.MoveProfilesInDisplayOrder(kDeviceA, m.moved, m.before);
        EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA), m.saved);
        EXPECT_EQ(order(), orderReadAgain());
    }
    // The other device's order is its own.
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceB), std::vector<std::string>{""});
}

// A settings file of the form that saved every profile (as a move or an
// import saved it) still gives its order, written as the file held it; the
// next move saves the short form, which gives the same order but the move.
TEST_F(InPlace, ASavedOrderOfEveryProfileStillReads)
{
    // Every profile in name order but the first, which comes last, as an
    // import saved the list with the new profile at its end.
    std::vector<std::string> every;
    for (int n = 1; n < kPages; ++n)
        every.push_back(uuidOf(n));
    every.push_back(uuidOf(0));
    {
        // As the program wrote it before: the keypad's entry of the map
        // "Devices" holds the map "KTXProfilesInfo" with the UUIDs joined.
        QSettings file(QSettings::UserScope, QString::fromLatin1(kSettingsOrganisation),
                       QString::fromLatin1(kSettingsApplication));
        QVariantMap devices = file.value(QStringLiteral("Devices")).toMap();
        QVariantMap keypad = devices.value(QString::fromLatin1(kDeviceA)).toMap();
        QVariantMap info = keypad.value(QStringLiteral("KTXProfilesInfo")).toMap();
        QStringList joined;
        for (const std::string& uuid : every)
            joined << QString::fromStdString(uuid);
        info.insert(QStringLiteral("KTXProfilesSorting"), joined.join(QLatin1Char(',')));
        keypad.insert(QStringLiteral("KTXProfilesInfo"), info);
        devices.insert(QString::fromLatin1(kDeviceA), keypad);
        file.setValue(QStringLiteral("Devices"), devices);
    }
    EXPECT_EQ(order(), every);
    EXPECT_EQ(orderReadAgain(), every);

    manager.MoveProfilesInDisplayOrder(kDeviceA, {"P150"}, "P001");
    every.erase(std::find(every.begin(), every.end(), "P150"));
    every.insert(every.begin(), "P150");
    EXPECT_EQ(order(), every);
    EXPECT_EQ(orderReadAgain(), every);
    EXPECT_EQ(Settings::GetProfilesSorting(kDeviceA),
              (std::vector<std::string>{"P150", kUnnamedProfilesMarker, "P000"}));
}

// A page that the saved order names when it is taken in, and a name changed
// behind the manager's back: the order is sorted anew, and the steps tell
// the lists to list it anew.
TEST_F(InPlace, AChangeTheStepsCannotTellSortsTheOrderAnew)
{
    Settings::SetProfilesSorting(kDeviceA, {"LATE", kUnnamedProfilesMarker});
    EXPECT_EQ(order().front(), "P000");
    uint64_t version = manager.GetDisplayOrderVersion(kDeviceA);
    writePage(top("LATE"), manifest("Zulu", "{}", device(kDeviceA)));
    ASSERT_NE(manager.TakeInNewProfile("LATE"), nullptr);
    EXPECT_EQ(order().front(), "LATE");
    std::vector<DisplayOrderStep> steps;
    EXPECT_FALSE(manager.GetDisplayOrderSteps(kDeviceA, version, &steps));
    EXPECT_EQ(order(), orderReadAgain());

    version = manager.GetDisplayOrderVersion(kDeviceA);
    manager.FindProfile("P001")->SetName("Page 299b");
    EXPECT_EQ(order().back(), "P001");
    EXPECT_FALSE(manager.GetDisplayOrderSteps(kDeviceA, version, &steps));
    // The version the list has now needs no step.
    version = manager.GetDisplayOrderVersion(kDeviceA);
    EXPECT_TRUE(manager.GetDisplayOrderSteps(kDeviceA, version, &steps));
    EXPECT_TRUE(steps.empty());
}

} // namespace
} // namespace managertest
