// The profile operations of the Profiles tab on the real profile manager:
// add, rename, delete, duplicate, copy to another keypad, export and import
// (archives and legacy files), with their questions and file dialogs
// answered; results read from the store's manifests and the settings.
#include "ProfilesTestSupport.h"

#include "ArchiveFixtures.h"
#include "LegacyFixtures.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXTableViewDragRows.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/ProfileArchive.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace preferencestest;

namespace {

// Each test follows one path: pages are written into the store with addProfile, openTab shows one
// keypad's list, and an operation is then started through a button, a key event or a direct call
// on the dialog. Answers for modal windows are queued in ModalAnswers before that call, and done()
// right after it tells whether they were used up. The outcome is compared across the manifests on
// disk, the table's rows and selection, and the order saved in Settings, so a change that reaches
// only one of them fails. Where an operation has to survive a restart, reload() and a new fill of
// the table follow.
KTXProfileManager* manager()
{
    return KTXProfileManager::GetInstance();
}

// Exceptions are off, so malformed text gives a discarded value instead of throwing here. Calling
// value() on anything but an object still throws, so a caller that may meet a broken manifest
// checks is_object() first.
nlohmann::json parse(const std::string& text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

// Every "manifest.json" below the folder.
std::vector<std::string> manifestsBelow(const QString& folder)
{
    // The iterator gives files in no fixed order, so callers count them or key them by folder and
    // do not rely on positions.
    std::vector<std::string> found;
    QDirIterator it(folder, {QStringLiteral("manifest.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.push_back(it.next().toStdString());
    return found;
}

// Adds to the shared fixture what operations on whole profiles need: a view of the store that does
// not go through the manager, a two-level profile, and a folder for archives apart from the store.
class ProfileOperations : public ProfilesTest
{
protected:
    // The top-level pages of the device in the store on disk, by name.
    std::map<std::string, std::string> namesOnDisk(const std::string& deviceId) const
    {
        // Keyed by folder name, suffix included: "<uuid>.tyProfile". Tests that need the bare UUID
        // cut the suffix off. Two pages with the same name stay two entries.
        std::map<std::string, std::string> names;
        for (const std::string& path : manifestsBelow(QString::fromStdString(storeFolder()))) {
            // Tells sub-profiles by their place: for
            // Top.tyProfile/Profiles/Sub.tyProfile/manifest.json the grandparent folder is
            // "Profiles", while for a top-level page it is the store folder. This holds only as
            // long as the store folder itself has another name.
            if (OrvFile_GetFileName(OrvFile_GetParentFolder(OrvFile_GetParentFolder(path))) == "Profiles")
                continue;
            const nlohmann::json page = parse(readFile(path));
            // A manifest without the key reads as an empty id and so belongs to no keypad with a
            // real one.
            if (page.value("DeviceUUID", std::string()) == deviceId)
                names[OrvFile_GetFileName(OrvFile_GetParentFolder(path))] = page.value("Name", std::string());
        }
        return names;
    }

    // A page with one sub-profile that its first key opens; its UUID and the
    // sub-profile's.
    std::pair<std::string, std::string> addProfileWithSubProfile(const std::string& deviceId, const std::string& name)
    {
        // Builds the pair by writing files directly, because addProfile makes only a flat page.
        const std::string top = addProfile(deviceId, name);
        // The fixed part is 24 characters long and substr(24) takes the last 12 of the 36 in the
        // top page's UUID. The result has the length of a UUID and differs from one parent to the
        // next as far as those 12 characters do.
        const std::string sub = "5B0B0B0B-0000-4000-8000-" + top.substr(24);
        const std::string folder = storeFolder() + "/" + top + ".tyProfile";
        OrvFile_MakeDirectory(folder + "/Profiles/" + sub + ".tyProfile", true);
        writeFile(folder + "/Profiles/" + sub + ".tyProfile/manifest.json",
                  R"({"Actions":{},"DeviceUUID":")" + deviceId + R"(","Name":"Sub","Version":"1.0"})");
        // Replaces the manifest that addProfile wrote with one whose key "0,0" refers to the
        // sub-profile. Name and ids are pasted into the JSON unescaped, so they must not contain
        // quotes or backslashes.
        writeFile(folder + "/manifest.json",
                  R"({"Actions":{"0,0":{"Name":"Folder","Settings":{"ProfileUUID":")" + sub +
                      R"("},"State":0,"UUID":"com.korvain.tessalypad.profile.openchild"}},"DeviceUUID":")" + deviceId +
                      R"(","Name":")" + name + R"(","Version":"1.0"})");
        // The files were changed behind the manager's back; it knows the sub-profile only after
        // reading the store again.
        reload();
        return {top, sub};
    }

    // Exports the profile through the save dialog into path.
    void exportTo(const std::string& uuid, const QString& path)
    {
        // The answer has to be queued before ExportProfile runs the dialog. Only its use is
        // checked here, not that a file came out; callers look at the path themselves.
        ModalAnswers answers({ModalAnswers::chooseFile(dialog, path)});
        dialog->ExportProfile(uuid);
        EXPECT_TRUE(answers.done());
    }

    // Made anew for each test and removed with the fixture, so a test may count on it being empty
    // at its start.
    QTemporaryDir files;
};

// Keypad A has the numbers 1 and 3, so 2 is the first free one. Were numbers shared between
// keypads, B's "Profile 2" would block it and the new page would become "Profile 4".
TEST_F(ProfileOperations, AddTakesTheFirstFreeNumberOfTheDisplayedKeypad)
{
    const std::string a = device("A");
    addProfile(a, "Profile 1");
    addProfile(a, "Profile 3");
    addProfile(device("B"), "Profile 2");
    openTab(a);

    dialog->findChild<QPushButton*>("plusProfileButton")->click();

    const auto names = namesOnDisk(a);
    ASSERT_EQ(names.size(), 3u);
    std::string added;
    for (const auto& entry : names) {
        // Drops the 10 characters of ".tyProfile" from the folder name, which leaves the UUID that
        // the selection is compared with.
        if (entry.second == "Profile 2")
            added = entry.first.substr(0, entry.first.size() - std::string(".tyProfile").size());
    }
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{added});
    EXPECT_EQ(rowNames(), (QStringList{"Profile 1", "Profile 3", "Profile 2"})) << "a new profile comes at the end";
    // By name alone the new page would stand between 1 and 3. With the two older ones saved in
    // order, it is the only one not listed and follows them.
    EXPECT_EQ(Settings::GetProfilesSorting(a).size(), 2u) << "the order saved names the two before it";
    EXPECT_TRUE(reloading.reloads.empty()) << "the store is not read again";
}

TEST_F(ProfileOperations, RenameInPlace)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    const std::string other = addProfile(a, "Other");
    openTab(a);
    // Types a name into the profile's row, as the table's editor does.
    auto typeName = [&](const std::string& uuid, const QString& name) {
        // Finds the row by the UUID in the cell's user data, not by its text: a rename changes the
        // text and may move the row. The result is false if no row has the UUID, otherwise what
        // setData returns.
        for (int row = 0; row < rows()->rowCount(); ++row) {
            if (cell(row, 1).data(Qt::UserRole).toString().toStdString() == uuid)
                return rows()->setData(cell(row, 1), name);
        }
        return false;
    };
    // Looks the row up anew on each call, since a rename can reorder the table. An unknown UUID
    // gives an empty string, which no expected name here equals.
    auto nameShown = [&](const std::string& uuid) {
        const std::vector<std::string> uuids = rowUUIDs();
        const auto found = std::find(uuids.begin(), uuids.end(), uuid);
        return found != uuids.end() ? rowNames().value(int(found - uuids.begin())) : QString();
    };

    // The menu entry opens the editor on the name.
    selectProfiles({one});
    QAction* rename = nullptr;
    for (QAction* action : dialog->findChild<QPushButton*>("optionProfileButton")->menu()->actions()) {
        if (action->text() == "Rename")
            rename = action;
    }
    ASSERT_NE(rename, nullptr);
    rename->trigger();
    // An item view makes its cell editor a child of the viewport, so a line edit found there means
    // that editing has begun.
    const auto* editor = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "One");

    // The same text writes nothing.
    const std::string before = manifestOf(one);
    // Equal contents alone would not show a manifest rewritten with the same text; the
    // modification time is compared for that.
    const int64_t time = OrvFile_GetModificationTime(storeFolder() + "/" + one + ".tyProfile/manifest.json");
    // Counts the notices about changed keypads so far. The number must stay the same, as an
    // unchanged name is no change to announce.
    const size_t reloads = reloading.affectedDevices.size();
    ASSERT_TRUE(typeName(one, "One"));
    EXPECT_EQ(manifestOf(one), before);
    EXPECT_EQ(OrvFile_GetModificationTime(storeFolder() + "/" + one + ".tyProfile/manifest.json"), time);
    EXPECT_EQ(reloading.affectedDevices.size(), reloads);

    // An empty text shows the name again.
    ASSERT_TRUE(typeName(one, ""));
    EXPECT_EQ(nameShown(one), "One");
    EXPECT_EQ(parse(manifestOf(one)).value("Name", ""), "One");

    // Another profile's name is taken as it is, untrimmed.
    LogCapture log;
    // Trimmed, the text would be exactly the other profile's name. Both manifests are read
    // afterwards to show that the space was kept and the other page was left alone.
    ASSERT_TRUE(typeName(one, " Other"));
    EXPECT_EQ(parse(manifestOf(one)).value("Name", ""), " Other");
    EXPECT_EQ(parse(manifestOf(other)).value("Name", ""), "Other");
    EXPECT_TRUE(log.contains("Rename profile 'One' to ' Other'"));
    EXPECT_EQ(manager()->FindProfile(one)->Name, " Other") << "the profile in memory has it";
    EXPECT_EQ(rowNames(), (QStringList{" Other", "Other"})) << "its row shows it, in name order";
    EXPECT_TRUE(reloading.reloads.empty()) << "the store is not read again";
}

// The blocks build on each other: "Named" survives its rejected question and is the one row left
// at the end. Each block has its own ModalAnswers, so its texts() hold only that block's
// questions.
TEST_F(ProfileOperations, DeleteAsksOnceAndDeletesOnlyWhenAccepted)
{
    const std::string a = device("A");
    const std::string named = addProfile(a, "Named");
    const std::string unnamed = addProfile(a, "");
    const std::string x = addProfile(a, "X");
    const std::string y = addProfile(a, "Y");
    const std::string z = addProfile(a, "Z");
    openTab(a);

    {
        selectProfiles({named});
        ModalAnswers answers({ModalAnswers::reject()});
        dialog->findChild<QPushButton*>("minusProfileButton")->click();
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"Are you sure you want to delete the profile \"Named\"?"});
        EXPECT_FALSE(manifestOf(named).empty());
    }
    {
        ModalAnswers answers({ModalAnswers::accept()});
        // The UUID passed in decides, not the selection: "Named" was selected in the block before
        // and is still there at the end. An empty name cannot be quoted, hence the question
        // without one.
        dialog->DeleteProfile(unnamed);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"Are you sure you want to delete this profile?"});
        EXPECT_TRUE(manifestOf(unnamed).empty());
    }
    {
        // Several: one question with their number, then all of them.
        selectProfiles({x, y, z});
        ModalAnswers answers({ModalAnswers::accept()});
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // sendEvent delivers at once and does not take the event over, so it can live on the stack
        // and the deletion is finished when the call returns.
        QApplication::sendEvent(dialog, &press);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"Are you sure you want to delete these 3 profiles?"});
        for (const std::string& uuid : {x, y, z})
            EXPECT_TRUE(manifestOf(uuid).empty());
        EXPECT_EQ(rowNames(), QStringList{"Named"});
    }
    {
        // A profile deleted meanwhile: the generic question, then only a
        // refresh.
        ModalAnswers answers({ModalAnswers::accept()});
        // No page here has this UUID, so there is no name to put into the question, and accepting
        // it must leave the rows as they are.
        dialog->DeleteProfile("00000000-0000-4000-8000-000000000000");
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"Are you sure you want to delete this profile?"});
        EXPECT_EQ(rowNames(), QStringList{"Named"});
    }
}

TEST_F(ProfileOperations, DuplicateGoesRightBelowItsSourceAndIsSelected)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    const std::string two = addProfile(a, "Two");
    const std::string three = addProfile(a, "Three");
    openTab(a);
    ASSERT_EQ(rowNames(), (QStringList{"One", "Three", "Two"}));

    // "One copy" sorts directly after "One" and before "Three", so the place below the source
    // needs no help from a saved order.
    dialog->DuplicateProfile(one);

    EXPECT_EQ(rowNames(), (QStringList{"One", "One copy", "Three", "Two"}));
    const std::vector<std::string> rows = rowUUIDs();
    EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{rows[1]});
    EXPECT_EQ(parse(manifestOf(rows[1])).value("DeviceUUID", ""), a);
    // Its name puts it there already: no order to save.
    EXPECT_EQ(Settings::GetProfilesSorting(a), std::vector<std::string>{""});

    // Where its name does not, the order saved puts it there, in short.
    dialog->DuplicateProfile(two);
    // The first copy, "Two copy", sorts right below "Two". The second, "Two copy 2", would sort
    // after the first but belongs directly below "Two", so here name order and wanted order part.
    dialog->DuplicateProfile(two);
    EXPECT_EQ(rowNames(), (QStringList{"One", "One copy", "Three", "Two", "Two copy 2", "Two copy"}));
    const std::vector<std::string> after = rowUUIDs();
    // Row 5 is "Two copy". The marker holds the place of the profiles the list does not name: the
    // first five rows are in name order among themselves, and only "Two copy" has to be named to
    // come after them.
    EXPECT_EQ(Settings::GetProfilesSorting(a), (std::vector<std::string>{kUnnamedProfilesMarker, after[5]}));
    reload();
    dialog->FillProfilesTable();
    EXPECT_EQ(rowUUIDs(), after) << "the store read again lists them so";

    // A profile deleted meanwhile: nothing, logged; the order is kept.
    LogCapture log;
    // Taken just before the failing call, so the comparison covers that call and not the
    // duplicates above.
    const std::vector<std::string> saved = Settings::GetProfilesSorting(a);
    dialog->DuplicateProfile("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(Settings::GetProfilesSorting(a), saved);
    EXPECT_TRUE(log.contains("Could not duplicate the profile"));
    (void)three;
}

TEST_F(ProfileOperations, CopyToAnotherKeypadLeavesTheDisplayedListAsItWas)
{
    const std::string a = device("A");
    const std::string b = device("B");
    // The menu entry is picked by its text, which contains the keypad's name; without a name set,
    // "Copy to Beta" could not be found.
    KTXMultiDevicesModelManager::GetInstance()->SetDeviceName(a, "Alpha");
    KTXMultiDevicesModelManager::GetInstance()->SetDeviceName(b, "Beta");
    const std::string one = addProfile(a, "One");
    const std::string two = addProfile(a, "Two");
    addProfile(b, "One");
    openTab(a);
    selectProfiles({one, two});

    ModalAnswers answers({ModalAnswers::pick("Copy to Beta")});
    dialog->findChild<QPushButton*>("optionProfileButton")->showMenu();
    ASSERT_TRUE(answers.done());

    EXPECT_EQ(rowNames(), (QStringList{"One", "Two"}));
    // Counts pages per name, so a name given twice on the target shows as 2. "One" is taken on B,
    // which forces "One copy"; "Two" is free there, yet its copy is called "Two copy" all the
    // same.
    std::map<std::string, int> names;
    for (const auto& entry : namesOnDisk(b))
        ++names[entry.second];
    // Copies get names of their own on the target keypad.
    EXPECT_EQ(names, (std::map<std::string, int>{{"One", 1}, {"One copy", 1}, {"Two copy", 1}}));
    EXPECT_EQ(namesOnDisk(a).size(), 2u);
}

TEST_F(ProfileOperations, ExportWritesAnArchiveWithoutKeypadIdsAndStoresTheFolder)
{
    const std::string a = device("A");
    const auto [top, sub] = addProfileWithSubProfile(a, "Streaming");
    openTab(a);
    // A folder of its own below the scratch folder, so that the stored last path can be told from
    // the scratch folder itself.
    const QString path = files.filePath("out/Streaming.tessalyPadProfile");
    QDir().mkpath(files.filePath("out"));

    // A sub-profile exports its whole top-level profile.
    exportTo(sub, path);

    EXPECT_EQ(Settings::GetProfilesLastPath(), files.filePath("out").toStdString());
    ProfileArchive::Reader reader = ProfileArchive::openReader(path.toStdString());
    ASSERT_TRUE(reader.isOpen());
    const std::vector<std::string> entries = ProfileArchive::listEntries(reader, true);
    ProfileArchive::closeReader(reader);
    ASSERT_FALSE(entries.empty());
    // The top page's folder comes first although the sub-profile was passed to the export. The
    // import depends on this order: BadFilesImportNothing has an archive refused that begins with
    // a plain file.
    EXPECT_EQ(entries.front(), top + ".tyProfile\\");
    QTemporaryDir unpacked;
    ASSERT_TRUE(ProfileArchive::unzipTo(path.toStdString(), unpacked.path().toStdString()));
    const std::vector<std::string> manifests = manifestsBelow(unpacked.path());
    // One manifest for the top page and one for its sub-profile; both have to lose the keypad's
    // ids, not just the outer one.
    ASSERT_EQ(manifests.size(), 2u);
    for (const std::string& manifest : manifests) {
        const nlohmann::json page = parse(readFile(manifest));
        ASSERT_TRUE(page.is_object()) << manifest;
        // The default makes a missing key and an empty one equal; either counts as no binding.
        EXPECT_EQ(page.value("DeviceUUID", ""), "") << manifest;
        EXPECT_EQ(page.value("DeviceSynthUUID", ""), "") << manifest;
    }
    // The store keeps its binding.
    EXPECT_EQ(parse(manifestOf(top)).value("DeviceUUID", ""), a);

    // The next export starts in that folder with the profile's name.
    QString suggested;
    // Reads the dialog's state while it is open, then rejects it so that the first archive is not
    // written again. section('/', -1) keeps the last part of the selected path,
    // "Streaming.tessalyPadProfile"; with nothing selected the name is empty and the comparison
    // fails.
    ModalAnswers again({[&](QWidget*) {
        auto* chooser = dialog->findChild<QFileDialog*>();
        suggested = chooser->directory().path() + "/" + chooser->selectedFiles().value(0).section('/', -1);
        chooser->reject();
    }});
    dialog->ExportProfile(top);
    ASSERT_TRUE(again.done());
    EXPECT_EQ(suggested, path);
}

// An export that cannot be written tells the user instead of looking like
// a success; a cancelled dialog writes nothing.
TEST_F(ProfileOperations, FailedExportIsToldCancelledExportWritesNothing)
{
    const std::string a = device("A");
    const std::string one = addProfile(a, "One");
    openTab(a);

    {
        // This block has to come first: it expects the scratch folder to be empty and no last path
        // to be stored, and the blocks below write files there.
        ModalAnswers answers({ModalAnswers::cancelFile(dialog)});
        dialog->ExportProfile(one);
        ASSERT_TRUE(answers.done());
        EXPECT_TRUE(QDir(files.path()).isEmpty());
        EXPECT_EQ(Settings::GetProfilesLastPath(), "");
    }
    {
        // The archive cannot be created where it was chosen (its folder is
        // a file).
        writeFile(files.filePath("plain").toStdString(), "a file");
        // Two windows in this order: the file dialog, then the box with the failure. texts() gives
        // only the box's text, so the list expected below has one entry.
        ModalAnswers answers(
            {ModalAnswers::chooseFile(dialog, files.filePath("plain/One.tessalyPadProfile")), ModalAnswers::accept()});
        dialog->ExportProfile(one);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"The profile could not be exported."});
        EXPECT_EQ(readFile(files.filePath("plain").toStdString()), "a file");
    }
    {
        // A temporary folder of the same name in the shared temporary folder
        // (another user's, or a crash's leftover) does not stand in the way.
        QTemporaryDir shared;
        // Set after the folder was made, and undone before it is removed, since locals are
        // destroyed in reverse order. Until then temporary folders of the export are looked for in
        // here.
        ScopedEnv tmp("TMPDIR", shared.path().toUtf8().constData());
        QDir().mkpath(shared.filePath(QString::fromStdString(one) + ".tyProfile"));
        // A folder that can be read but neither entered nor written to, under the name of the
        // exported profile's own folder. An export that insisted on that name would fail.
        QFile::setPermissions(shared.filePath(QString::fromStdString(one) + ".tyProfile"), QFile::ReadOwner);
        exportTo(one, files.filePath("One.tessalyPadProfile"));
        EXPECT_TRUE(QFile::exists(files.filePath("One.tessalyPadProfile")));
        // Gives the owner full rights again before the temporary folder deletes its contents at
        // the end of the block.
        QFile::setPermissions(shared.filePath(QString::fromStdString(one) + ".tyProfile"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// An exported archive imported on another keypad: a new profile bound to
// the displayed keypad, shown on it and selected.
TEST_F(ProfileOperations, ImportOfAnArchiveIsBoundShownAndSelected)
{
    // The target is a plugged, simulated keypad, because its model is asked below which profile it
    // displays.
    simkeypad::SimKeypad* pad = plug("IMPORT1");
    ASSERT_NE(pad, nullptr);
    const std::string a = device("A");
    const std::string b = deviceIdOf("IMPORT1");
    const std::string source = addProfile(a, "Travel");
    // Takes the name on the target in advance, so the import has to become "Travel copy". That
    // name also tells the new page from this one.
    addProfile(b, "Travel");
    openTab(b);
    const QString archive = files.filePath("Travel.tessalyPadProfile");
    exportTo(source, archive);
    ASSERT_TRUE(QFile::exists(archive));

    ModalAnswers answers({ModalAnswers::chooseFile(dialog, archive)});
    // Counted after the export and right before the import, so that only the import's own notice
    // makes the difference of one.
    const size_t changes = reloading.affectedDevices.size();
    dialog->ImportProfileButtonSlot();
    ASSERT_TRUE(answers.done());
    EXPECT_EQ(reloading.affectedDevices.size(), changes + 1) << "the main window hears of it once";
    EXPECT_TRUE(reloading.reloads.empty()) << "the store is not read again";

    const auto names = namesOnDisk(b);
    ASSERT_EQ(names.size(), 2u);
    std::string imported;
    for (const auto& entry : names) {
        if (entry.second == "Travel copy")
            imported = entry.first.substr(0, entry.first.size() - std::string(".tyProfile").size());
    }
    ASSERT_FALSE(imported.empty()) << "a name unique for the keypad";
    // The archive's folder carries the source's UUID, and the source is still in the store; the
    // import must get a UUID of its own.
    EXPECT_NE(imported, source);
    EXPECT_EQ(dialog->GetSelectedProfileUUIDs(), std::vector<std::string>{imported});
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(b, true);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetDisplayedProfileUUID(), imported);
    EXPECT_EQ(Settings::GetProfilesLastPath(), files.path().toStdString());
    EXPECT_EQ(rowUUIDs().back(), imported) << "at the end of the list";
    // Its place in the list is kept: the store read again lists it there.
    reload();
    dialog->FillProfilesTable();
    EXPECT_EQ(rowUUIDs().back(), imported);
}

// An archive made by hand with two profiles: the first is imported and
// shown, and the user is told that the other was left out.
TEST_F(ProfileOperations, AnArchiveOfTwoProfilesImportsTheFirstAndTellsOfTheOther)
{
    const std::string a = device("A");
    addProfile(a, "Existing");
    openTab(a);
    const std::string archive = files.filePath("Two.tessalyPadProfile").toStdString();
    // Entry names use backslashes, as in an exported archive. The manifests name no keypad, so
    // finding two pages under A at the end shows that the import bound the new one.
    ASSERT_TRUE(archivetest::writeZip(
        archive,
        {archivetest::folderEntry("ONE.tyProfile\\"),
         archivetest::fileEntry("ONE.tyProfile\\manifest.json", R"({"Actions":{},"Name":"First","Version":"1.0"})"),
         archivetest::folderEntry("TWO.tyProfile\\"),
         archivetest::fileEntry("TWO.tyProfile\\manifest.json", R"({"Actions":{},"Name":"Second","Version":"1.0"})")}));
    LogCapture log;
    ModalAnswers answers({ModalAnswers::accept()});
    dialog->ImportProfile(archive);
    ASSERT_TRUE(answers.done());
    EXPECT_EQ(answers.texts(), QStringList{"Only one profile of the archive was imported."});
    EXPECT_TRUE(log.contains("which are not imported (an archive carries one profile): TWO.tyProfile"));
    EXPECT_EQ(rowNames(), (QStringList{"Existing", "First"}));
    const std::vector<std::string> selected = dialog->GetSelectedProfileUUIDs();
    // Stops here if nothing is selected, since the next line takes the first element.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(manager()->FindProfile(selected[0])->Name, "First");
    EXPECT_EQ(namesOnDisk(a).size(), 2u);
}

// Legacy files import with either answer; "Import and Re-save" opens the
// export dialog for the new profile.
TEST_F(ProfileOperations, LegacyFileImportsWithEitherAnswer)
{
    const std::string a = device("A");
    addProfile(a, "Existing");
    openTab(a);
    const std::string legacy = files.filePath("Stream.iic").toStdString();
    ASSERT_TRUE(legacytest::writeBytes(legacy, legacytest::fileBytes(legacytest::sampleContent())));

    {
        // Rejecting this box does not cancel the import; it only leaves out the export that
        // follows when it is accepted.
        ModalAnswers answers({ModalAnswers::reject()});
        dialog->ImportProfile(legacy);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"You are about to import a profile with a legacy format."});
        EXPECT_TRUE(rowNames().contains("Stream"));
    }
    {
        QString caption;
        // The second answer notes the title while the window is open and then passes the window on
        // to the ready-made cancel answer.
        ModalAnswers answers({ModalAnswers::accept(), [&](QWidget* window) {
                                  caption = window->windowTitle();
                                  ModalAnswers::cancelFile(dialog)(window);
                              }});
        dialog->ImportProfile(legacy);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(caption, "Export Profile");
        EXPECT_TRUE(rowNames().contains("Stream copy"));
        const std::vector<std::string> selected = dialog->GetSelectedProfileUUIDs();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(manager()->FindProfile(selected[0])->Name, "Stream copy");
    }
    // "Existing", "Stream" and "Stream copy": cancelling the export does not take back the import
    // before it.
    EXPECT_EQ(namesOnDisk(a).size(), 3u);
}

// Files that are no profile: nothing imported, logged and told once, the
// store as it was; the folder is stored all the same.
TEST_F(ProfileOperations, BadFilesImportNothing)
{
    const std::string a = device("A");
    addProfile(a, "Existing");
    openTab(a);
    const std::string folder = files.path().toStdString();
    // Each file fails for a reason of its own: no zip at all, only the first two letters of one, a
    // plain file as first entry, a folder without the profile suffix, and a profile folder that is
    // not at the top level.
    writeFile(folder + "/text.tessalyPadProfile", "not a zip");
    writeFile(folder + "/profile.zip", "PK");
    ASSERT_TRUE(
        archivetest::writeZip(folder + "/file-first.tessalyPadProfile",
                              {archivetest::fileEntry("readme.txt", "x"), archivetest::folderEntry("A.tyProfile\\")}));
    ASSERT_TRUE(archivetest::writeZip(
        folder + "/not-a-profile.tessalyPadProfile",
        {archivetest::folderEntry("Photos\\"), archivetest::fileEntry("Photos\\manifest.json", "{}")}));
    ASSERT_TRUE(archivetest::writeZip(folder + "/two-levels.tessalyPadProfile",
                                      {archivetest::folderEntry("x\\A.tyProfile\\")}));
    writeFile(folder + "/broken.iic", "garbage");
    const auto before = archivetest::snapshot(storeFolder());

    // "missing.iic" is not written above, so it stands for a file that is gone; it gets the
    // failure box without the legacy question. "broken.iic" is left out here because it brings up
    // two boxes.
    for (const char* name : {"text.tessalyPadProfile", "profile.zip", "file-first.tessalyPadProfile",
                             "not-a-profile.tessalyPadProfile", "two-levels.tessalyPadProfile", "missing.iic"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        // Cleared in every round; otherwise the folder stored by the round before would satisfy
        // the check at the end of this one.
        Settings::SetProfilesLastPath(std::string());
        ModalAnswers answers({ModalAnswers::accept()});
        dialog->ImportProfile(folder + "/" + name);
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"The profile could not be imported."});
        EXPECT_TRUE(log.contains("Could not import the profile file"));
        EXPECT_EQ(Settings::GetProfilesLastPath(), folder);
    }
    {
        // The first answer goes to the legacy question, where rejecting still imports, and the
        // second to the failure. The question comes before the contents turn out to be unreadable.
        ModalAnswers answers({ModalAnswers::reject(), ModalAnswers::accept()});
        dialog->ImportProfile(folder + "/broken.iic");
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), (QStringList{"You are about to import a profile with a legacy format.",
                                                "The profile could not be imported."}));
    }
    EXPECT_EQ(archivetest::snapshot(storeFolder()), before);
    EXPECT_EQ(rowNames(), QStringList{"Existing"});
}

// An archive that the store cannot take (the data folder's place is taken
// by a file): the import is told once, with the file's name and that the
// disk may be full, and nothing is made.
TEST_F(ProfileOperations, AnImportTheStoreCannotTakeIsToldOnce)
{
    const std::string a = device("A");
    const std::string source = addProfile(a, "Travel");
    openTab(a);
    const QString archive = files.filePath("Travel.tessalyPadProfile");
    exportTo(source, archive);
    ASSERT_TRUE(QFile::exists(archive));
    // Read before the environment changes below, so that both snapshots are of the same folder,
    // the one the displayed profiles came from.
    const std::string store = storeFolder();
    const auto before = archivetest::snapshot(store);

    writeFile(files.filePath("blocked").toStdString(), "a file");
    // "blocked" is a file, so no folder can be created beneath it, and a store placed there cannot
    // be written. The export had to be done before this.
    ScopedEnv data("XDG_DATA_HOME", files.filePath("blocked/data").toUtf8().constData());
    ModalAnswers answers({ModalAnswers::accept()});
    dialog->ImportProfile(archive.toStdString());
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(answers.texts(), QStringList{"The profile could not be imported."});
    // Covers a second box that was opened without waiting for an answer, which the count of
    // answers alone would miss.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    EXPECT_EQ(box, nullptr) << "one box only";
    EXPECT_EQ(archivetest::snapshot(store), before);
    EXPECT_EQ(rowNames(), QStringList{"Travel"});
}

// A hostile archive chosen in the open dialog: nothing is written outside
// the temporary folder, and no profile is made.
TEST_F(ProfileOperations, HostileArchivesWriteNothingOutside)
{
    const std::string a = device("A");
    addProfile(a, "Existing");
    openTab(a);
    // Its path is built into the archives' entries by the helper, so an entry that got out of the
    // unpacking folder towards it would show up here.
    QTemporaryDir outside;
    const auto store = archivetest::snapshot(storeFolder());
    for (const archivetest::HostileArchive& hostile : archivetest::hostileArchives(outside.path().toStdString())) {
        // Entries marked as large are passed over, so this loop says nothing about them.
        if (hostile.large)
            continue;
        SCOPED_TRACE(hostile.label);
        // A new folder in each round that holds only the archive. Listing it with hidden files
        // shows anything unpacked next to the archive.
        QTemporaryDir place;
        const QString path = place.filePath("hostile.tessalyPadProfile");
        ASSERT_TRUE(archivetest::writeZip(path.toStdString(), hostile.entries));
        ModalAnswers answers({ModalAnswers::chooseFile(dialog, path), ModalAnswers::accept()});
        dialog->ImportProfileButtonSlot();
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(answers.texts(), QStringList{"The profile could not be imported."});
        EXPECT_TRUE(QDir(outside.path()).isEmpty());
        EXPECT_EQ(QDir(place.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"hostile.tessalyPadProfile"});
        // The snapshot from before the loop is compared in every round, so a change to the store
        // is reported under the label of the archive that caused it.
        EXPECT_EQ(archivetest::snapshot(storeFolder()), store);
        EXPECT_EQ(rowNames(), QStringList{"Existing"});
    }
}

} // namespace
