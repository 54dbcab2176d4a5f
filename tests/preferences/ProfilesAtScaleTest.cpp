// The Profiles tab on a store of hundreds of profiles: each operation on one
// profile (import, rename, duplicate, reorder, add, delete) changes its own
// row of the table, the table shows what reading the store again shows, and
// the store is not read again.
#include "ProfilesTestSupport.h"

#include "ArchiveFixtures.h"

#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXTableViewDragRows.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"

#include <QAbstractItemModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

using namespace preferencestest;

namespace {

// Three digits in the names cover 0 to 399, so sorting by name and by number gives the same order.
constexpr int kPages = 400;

std::string pageUUID(int n)
{
    // For n = 50 this is "00000050-0000-4000-8000-000000000000": 36 characters and the terminator
    // fit the 40 bytes. Up to 9999 the first group keeps its eight digits.
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "0000%04d-0000-4000-8000-000000000000", n);
    return uuid;
}

class ProfilesAtScale : public ProfilesTest
{
protected:
    void SetUp() override
    {
        ProfilesTest::SetUp();
        a = device("A");
        // The folders are all written before the one reload below; addPage would load the growing
        // store again for each page.
        for (int n = 0; n < kPages; ++n) {
            const std::string folder = storeFolder() + "/" + pageUUID(n) + ".tyProfile";
            OrvFile_MakeDirectory(folder + "/Profiles", true);
            char name[16];
            std::snprintf(name, sizeof name, "Page %03d", n);
            writeFile(folder + "/manifest.json",
                      R"({"Actions":{},"DeviceUUID":")" + a + R"(","Name":")" + name + R"(","Version":"1.0"})");
        }
        reload();
        openTab(a);
        ASSERT_EQ(rows()->rowCount(), kPages);
    }

    // The keypad's order as a manager that reads the store from the disk
    // gives it.
    std::vector<std::string> orderReadAgain() const
    {
        // A manager of its own reads the files, so the comparison does not refresh the shared one
        // that the dialog works with.
        KTXProfileManager fresh;
        fresh.LoadProfilesInFolder(storeFolder());
        return fresh.GetSortedProfileUUIDsForDevice(a);
    }
    int rowOf(const std::string& uuid) const
    {
        const std::vector<std::string> uuids = rowUUIDs();
        const auto found = std::find(uuids.begin(), uuids.end(), uuid);
        return found != uuids.end() ? int(found - uuids.begin()) : -1;
    }

    std::string a;
    QTemporaryDir files;
};

// The operations run in order on one store, and the expected rows build on the steps before. The
// import lands on row 400, the duplicate at 51 pushes it to 401, the drag from further up to row 0
// leaves it there, and the added profile comes after it at 402, which is kPages + 2.
TEST_F(ProfilesAtScale, EachOperationChangesItsOwnRow)
{
    const std::string archive = files.filePath("Travel.tessalyPadProfile").toStdString();
    // By name "Aardvark" would come before "Page 000", so finding it last shows that the name did
    // not place it. The entries use backslashes as separators.
    ASSERT_TRUE(archivetest::writeZip(
        archive,
        {archivetest::folderEntry("T.tyProfile\\"),
         archivetest::fileEntry("T.tyProfile\\manifest.json", R"({"Actions":{},"Name":"Aardvark","Version":"1.0"})")}));
    std::string imported;
    const struct
    {
        const char* what;
        std::function<void()> operation;
        int inserted;
        int removed;
        int moved;
        // The row the operation is about, then (-1: none).
        std::function<std::string()> uuid;
        int row;
    } operations[] = {
        {"import: at the end, whatever its name",
         [&] {
             dialog->ImportProfile(archive);
             imported = dialog->GetSingleSelectedProfileUUID();
         },
         1, 0, 1, [&] { return imported; }, kPages},
        {"rename: a profile the user placed keeps its place",
         [&] { ASSERT_TRUE(rows()->setData(cell(rowOf(imported), 1), QStringLiteral("Page 100b"))); }, 0, 0, 0,
         [&] { return imported; }, kPages},
        {"duplicate: right below its source", [&] { dialog->DuplicateProfile(pageUUID(50)); }, 1, 0, 0,
         [&] { return dialog->GetSingleSelectedProfileUUID(); }, 51},
        {"reorder: a dragged row",
         [&] {
             // The move acts on the selected rows, and its signal is emitted by hand because no
             // real drag takes place.
             selectProfiles({pageUUID(300)});
             ASSERT_TRUE(table()->moveSelectedRows(0));
             emit table()->RowsSortingDidChangeSignal();
         },
         0, 0, 1, [] { return pageUUID(300); }, 0},
        {"add: at the end", [&] { dialog->findChild<QPushButton*>("plusProfileButton")->click(); }, 1, 0, 1,
         [&] { return dialog->GetSingleSelectedProfileUUID(); }, kPages + 2},
        {"delete",
         [&] {
             // The answer is queued before the call, since the modal confirmation holds
             // DeleteProfile until it is answered.
             ModalAnswers answers({ModalAnswers::accept()});
             dialog->DeleteProfile(pageUUID(150));
             ASSERT_TRUE(answers.done());
         },
         0, 1, 0, [] { return std::string(); }, -1},
    };
    for (const auto& o : operations) {
        SCOPED_TRACE(o.what);
        QSignalSpy resets(rows(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(rows(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(rows(), &QAbstractItemModel::rowsMoved);
        LogCapture log;
        o.operation();
        EXPECT_EQ(resets.count(), 0) << "no row listed anew";
        EXPECT_EQ(inserted.count(), o.inserted);
        EXPECT_EQ(removed.count(), o.removed);
        EXPECT_EQ(moved.count(), o.moved);
        // This check has to come before orderReadAgain, which loads the store itself while the
        // capture is still active.
        EXPECT_FALSE(log.contains("Profiles loaded from")) << "the store is not read again";
        EXPECT_TRUE(reloading.reloads.empty());
        const std::vector<std::string> shown = rowUUIDs();
        EXPECT_EQ(shown, orderReadAgain()) << "what the store holds";
        if (o.row >= 0) {
            // The UUID is asked for only now, since an imported, duplicated or added profile has
            // none until its operation has run.
            EXPECT_EQ(rowOf(o.uuid()), o.row);
            EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{o.uuid()}) << "and selected";
        }
    }
    EXPECT_EQ(rowOf(pageUUID(150)), -1);
    // A few UUIDs saved for the order, not every one.
    EXPECT_LE(Settings::GetProfilesSorting(a).size(), 4u);
}

} // namespace
