// Key positions, key records and the tree of pages in memory.
#include "PagesTestSupport.h"
#include "profiles/KTXProfile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using pagestest::record;

// Checks the in-memory model without reading or writing a manifest: the key grid, the records on
// its keys, the properties kept per state, and the tree of pages. Pages come mostly from
// emptyPage, which gives them a UUID and a name but no folder and no keys. The fixture further
// down links such pages into a tree of three levels whose links own the pages below them. Some
// tests also capture the log, because refused states and changes to the tree are reported there.
std::unique_ptr<KTXProfile> emptyPage(const std::string& uuid)
{
    return std::make_unique<KTXProfile>(uuid, "", "Page " + uuid, "1.0", "", KTXProfileKeyGrid());
}

TEST(KeyGrid, CellsAreStoredRowByRowAndRefuseOutsidePositions)
{
    KTXProfileKeyGrid grid;
    // The index is row * 5 + column, so {4, 2} is 2 * 5 + 4 = 14, the last cell.
    const struct
    {
        KTXKeyPosition position;
        long index;
    } cells[] = {{{0, 0}, 0}, {{4, 0}, 4}, {{0, 1}, 5}, {{4, 2}, 14}};
    // Subtracting the address of the first cell turns the returned reference into an index, which
    // ties At to the layout of cells.
    for (const auto& cell : cells)
        EXPECT_EQ(&grid.At(cell.position) - &grid.cells[0], cell.index)
            << cell.position.column << "," << cell.position.row;

    for (const KTXKeyPosition outside :
         {KTXKeyPosition{5, 0}, KTXKeyPosition{0, 3}, KTXKeyPosition{-1, 0}, KTXKeyPosition{0, -1}}) {
        // Written as try and catch because the text matters too: the manifest reader puts it into
        // its log message.
        try {
            grid.At(outside);
            ADD_FAILURE() << "no exception for " << outside.column << "," << outside.row;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "*** r u nuts?");
        }
    }
    const KTXProfile page("P", "", "", "", "", KTXProfileKeyGrid());
    // The page's own accessors do not return null outside the grid; they pass on the same kind of
    // exception. Null stands for an empty key inside it.
    EXPECT_THROW(page.GetActionSettingsAt({0, 3}), std::out_of_range);
    EXPECT_THROW(page.GetStateImagePath({5, 0}, 0), std::out_of_range);
}

TEST(KeyGrid, KeyCoordinateString)
{
    EXPECT_EQ(KTXProfile::KeyCoordinateString({3, 2}), "3,2");
    EXPECT_EQ(KTXProfile::KeyCoordinateString({0, 0}), "0,0");
    // A negative coordinate gives an empty text, so the result cannot be mistaken for a key name.
    EXPECT_EQ(KTXProfile::KeyCoordinateString({-1, 2}), "");
    EXPECT_EQ(KTXProfile::KeyCoordinateString({1, -2}), "");
}

TEST(ActionSettings, StateStaysBelowTheStateCount)
{
    // State 3 of 2 falls back to 0; it is not clamped to 1, the last valid state.
    const KTXProfileActionSettings beyond("a", "Beyond", 2, 3, {}, nullptr);
    EXPECT_EQ(beyond.State, 0u);
    // With no states at all, State is still 0, so State < StateCount does not hold for such a
    // record.
    const KTXProfileActionSettings noStates("a", "None", 0, 0, {}, nullptr);
    EXPECT_EQ(noStates.State, 0u);
    KTXProfileActionSettings last("a", "Last", 2, 1, {}, nullptr);
    EXPECT_EQ(last.State, 1u);

    LogCapture log;
    last.SetStateIndex(0);
    EXPECT_EQ(last.State, 0u);
    // The setter refuses an index equal to the count and logs it. The valid call before it logs
    // nothing, hence exactly one line below.
    last.SetStateIndex(2);
    EXPECT_EQ(last.State, 0u);
    const auto lines = log.LinesOf("KTXProfileActionSettings::SetStateIndex");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Tried to set an invalid state 2 for Last");
}

TEST(ActionSettings, CloneIsDeep)
{
    KTXProfileActionSettings original("a.b", "Original", 2, 1, {{1, {{"Image", "state1.png"}}}},
                                      nlohmann::json{{"Text", "hello"}});
    const std::unique_ptr<KTXProfileActionSettings> copy = original.Clone();
    // The original is changed after cloning, so a property map or settings object shared with the
    // copy would show up as "changed" below.
    original.SetStateImage(1, "changed.png");
    original.Settings["Text"] = "changed";

    EXPECT_EQ(copy->UUID, "a.b");
    EXPECT_EQ(copy->Name, "Original");
    EXPECT_EQ(copy->StateCount, 2u);
    EXPECT_EQ(copy->State, 1u);
    EXPECT_EQ(copy->GetStateImage(1), "state1.png");
    EXPECT_EQ(copy->Settings, (nlohmann::json{{"Text", "hello"}}));
}

TEST(ActionSettings, StatePropertiesHoldOneTextPerStateAndName)
{
    KTXStatePropertyMap properties;
    properties.Set(1, "Title", "b");
    properties.Set(0, "Title", "a");
    properties.Set(0, "Image", "x.png");
    // Setting a name again replaces its text, so state 0 ends with two properties rather than
    // three.
    properties.Set(0, "Title", "A");
    // Equality depends on the contents, not on the order of the Set calls, which began with state
    // 1.
    EXPECT_EQ(properties, (KTXStatePropertyMap{{0, {{"Image", "x.png"}, {"Title", "A"}}}, {1, {{"Title", "b"}}}}));
    EXPECT_EQ(properties.at(0), (std::map<std::string, std::string>{{"Image", "x.png"}, {"Title", "A"}}));
    // A state without properties makes at throw, whereas Find answers an absent property with a
    // null pointer.
    EXPECT_THROW(properties.at(2), std::out_of_range);
    ASSERT_NE(properties.Find(1, "Title"), nullptr);
    EXPECT_EQ(*properties.Find(1, "Title"), "b");
    EXPECT_EQ(properties.Find(1, "Image"), nullptr);

    // SetState replaces everything the state held: Image and Title are gone, and state 1 is
    // untouched.
    properties.SetState(0, {{"TitleAlignment", "top"}});
    EXPECT_EQ(properties, (KTXStatePropertyMap{{0, {{"TitleAlignment", "top"}}}, {1, {{"Title", "b"}}}}));
    EXPECT_NE(properties, KTXStatePropertyMap());
    EXPECT_TRUE(KTXStatePropertyMap().empty());
}

TEST(ActionSettings, TitleBelongsToStateZeroAndAlignmentIsPerState)
{
    KTXProfileActionSettings record("a", "Toggle", 2, 1, {}, nullptr);
    // The active state is 1, yet the title goes to state 0 and is read back from there.
    record.SetTitle("Mute");
    EXPECT_EQ(record.GetStateProperty(0, "Title"), "Mute");
    EXPECT_EQ(record.GetStateProperty(1, "Title"), "");
    EXPECT_EQ(record.GetTitle(), "Mute");
    // State 5 is beyond the count of 2; reading it gives an empty text instead of an exception.
    EXPECT_EQ(record.GetStateImage(5), "");

    record.SetTitleAlignment(1, kTitleAlignmentTop);
    EXPECT_EQ(record.GetStateProperty(1, "TitleAlignment"), "top");
    EXPECT_EQ(record.GetTitleAlignment(1), kTitleAlignmentTop);
    // Setting the alignment of state 1 leaves state 0 without one, and an absent alignment reads
    // as bottom.
    EXPECT_EQ(record.GetTitleAlignment(0), kTitleAlignmentBottom);

    // The match is case-sensitive, and any text other than "top" or "middle" counts as bottom, so
    // "Top" gives 0.
    const struct
    {
        const char* text;
        int number;
    } fromText[] = {{"top", 1}, {"bottom", 0}, {"middle", 2}, {"Top", 0}, {"", 0}, {"center", 0}};
    for (const auto& c : fromText)
        EXPECT_EQ(KTXProfileActionSettings::TitleAlignmentFromText(c.text), c.number) << c.text;
    // Unknown numbers also become "bottom", so writing an invalid alignment produces a text that
    // can be read back.
    const struct
    {
        int number;
        const char* text;
    } toText[] = {{1, "top"}, {2, "middle"}, {0, "bottom"}, {7, "bottom"}, {-1, "bottom"}};
    for (const auto& c : toText)
        EXPECT_EQ(KTXProfileActionSettings::TitleAlignmentToText(c.number), c.text) << c.number;
}

TEST(Profile, KeysHoldCopiesOfTheirRecords)
{
    KTXProfile page("P", "", "", "", "", KTXProfileKeyGrid());
    const auto original = record("a", 1);
    page.SetActionSettingsAt(original.get(), {1, 2});
    KTXProfileActionSettings* stored = page.GetActionSettingsAt({1, 2});
    ASSERT_NE(stored, nullptr);
    // A different address shows that the page holds its own copy, so the caller keeps ownership of
    // the original.
    EXPECT_NE(stored, original.get());
    EXPECT_EQ(stored->UUID, "a");

    page.SetActionSettingsAt(record("b", 1).get(), {1, 2}); // replaces (and destroys) the first copy
    EXPECT_EQ(page.GetActionSettingsAt({1, 2})->UUID, "b");
    // Passing null is how a key is cleared.
    page.SetActionSettingsAt(nullptr, {1, 2});
    EXPECT_EQ(page.GetActionSettingsAt({1, 2}), nullptr);
    EXPECT_THROW(page.SetActionSettingsAt(original.get(), {5, 0}), std::out_of_range);
}

// top -> a -> (a1, a2), top -> b -> b1
class ProfileTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Children are attached before a and b are moved into top, because the local pointers are
        // null after the move.
        auto a = emptyPage("a");
        a->AddSubProfile(emptyPage("a1"));
        a->AddSubProfile(emptyPage("a2"));
        auto b = emptyPage("b");
        b->AddSubProfile(emptyPage("b1"));
        top->AddSubProfile(std::move(a));
        top->AddSubProfile(std::move(b));
    }

    static std::vector<std::string> uuids(const std::vector<KTXProfile*>& pages)
    {
        std::vector<std::string> result;
        for (const KTXProfile* page : pages)
            result.push_back(page->UUID);
        return result;
    }

    // Initialised with the fixture object, so it exists before SetUp fills it.
    std::unique_ptr<KTXProfile> top = emptyPage("top");
};

TEST_F(ProfileTreeTest, FindsAndListsSubProfiles)
{
    EXPECT_EQ(uuids(top->GetSubProfiles()), (std::vector<std::string>{"a", "b"}));
    // The order is level by level: a and b come first, then their children.
    EXPECT_EQ(uuids(top->GetAllSubProfiles()), (std::vector<std::string>{"a", "b", "a1", "a2", "b1"}));
    ASSERT_NE(top->FindSubProfile("b1"), nullptr);
    EXPECT_EQ(top->FindSubProfile("b1")->UUID, "b1");
    // The search covers the pages below top at any depth shown here, but not top itself.
    EXPECT_EQ(top->FindSubProfile("top"), nullptr);
    EXPECT_EQ(top->FindSubProfile("zzz"), nullptr);
}

TEST_F(ProfileTreeTest, AddingAndRemovingIsLoggedAndMovesOwnership)
{
    LogCapture log;
    // This raw pointer stays valid after the removal, because the page then belongs to removed.
    KTXProfile* b = top->FindSubProfile("b");
    std::unique_ptr<KTXProfile> removed = top->RemoveSubProfile(b);
    ASSERT_EQ(removed.get(), b);
    // b1 leaves together with its parent b, as the subtree moves in one piece.
    EXPECT_EQ(uuids(top->GetAllSubProfiles()), (std::vector<std::string>{"a", "a1", "a2"}));
    EXPECT_EQ(top->RemoveSubProfile(b), nullptr); // no longer linked
    EXPECT_EQ(top->RemoveSubProfile(nullptr), nullptr);

    KTXProfile* a = top->FindSubProfile("a");
    // The pointer is moved in, so removed is empty from here on and a owns the subtree.
    a->AddSubProfile(std::move(removed));
    EXPECT_EQ(uuids(top->GetAllSubProfiles()), (std::vector<std::string>{"a", "a1", "a2", "b", "b1"}));

    // The messages are gathered by function, not by time. The links made in SetUp do not appear,
    // since the capture started after it.
    std::vector<std::string> messages;
    for (const auto& line : log.LinesOf("KTXProfile::RemoveSubProfile"))
        messages.push_back(line.message);
    for (const auto& line : log.LinesOf("KTXProfile::AddSubProfile"))
        messages.push_back(line.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Sub profile with uuid b removed from profile top",
                                                  "Sub profile with uuid b added to profile a"}));
}

TEST_F(ProfileTreeTest, DeviceBindingReachesEveryDepth)
{
    // The persistent identifier is kept as the synth one only if it differs from the device
    // identifier; equal or empty, it leaves the synth identifier empty.
    const struct
    {
        const char* device;
        const char* persistent;
        const char* synth;
    } cases[] = {
        {"@(1)[4617/1/SN1]", "PERSIST-1", "PERSIST-1"},
        {"@(1)[4617/1/SN1]", "@(1)[4617/1/SN1]", ""},
        {"@(1)[4617/1/SN1]", "", ""},
    };
    for (const auto& c : cases) {
        // The cases run on the same tree, so the second one also shows that the earlier
        // "PERSIST-1" is removed at each depth.
        top->SetDeviceUUID(c.device, c.persistent);
        for (const KTXProfile* page : top->GetAllSubProfiles()) {
            EXPECT_EQ(page->DeviceUUID, c.device) << page->UUID;
            EXPECT_EQ(page->DeviceSynthUUID, c.synth) << page->UUID << " " << c.persistent;
        }
        EXPECT_EQ(top->DeviceSynthUUID, c.synth);
    }
    // Fills both identifiers first, so that clearing them has something to remove.
    top->SetDeviceUUID("dev", "other");
    top->ClearDeviceUUID();
    for (const KTXProfile* page : top->GetAllSubProfiles()) {
        EXPECT_EQ(page->DeviceUUID, "");
        EXPECT_EQ(page->DeviceSynthUUID, "");
    }
    EXPECT_EQ(top->DeviceUUID, "");
}

} // namespace
