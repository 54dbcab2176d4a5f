// A change of one profile made in the preferences at a store of hundreds of
// profiles, with the program's main window: a profile handed over (the
// import of a second start), renamed in the table and deleted. The key
// grid's profile chooser and the tray menu's submenu show each change by the
// entry of that profile alone (every other entry stays the very entry it
// was), and the store is not read again.
#include "MainWindowFixture.h"

#include "BuildPaths.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "editor/KeyItemGridView.h"
#include "foundation/KTXApplicationInformation.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXTableViewDragRows.h"
#include "preferences/Preference.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/ProfileArchive.h"
#include "support/ModalAnswer.h"
#include "support/TestSupport.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

constexpr int kPages = 300;
constexpr char kDevice[] = "@(1)[4617/1/AT-SCALE]";

// The entries of a menu that stand for profiles (checkable ones).
QList<QAction*> profileEntries(const QMenu* menu)
{
    QList<QAction*> entries;
    for (QAction* action : menu->actions())
        if (action->isCheckable())
            entries << action;
    return entries;
}

QStringList textsOf(const QList<QAction*>& entries)
{
    QStringList texts;
    for (const QAction* entry : entries)
        texts << entry->text();
    return texts;
}

// The names of the keypad's profiles in display order.
QStringList namesInOrder()
{
    QStringList names;
    for (const KTXProfile* page : KTXProfileManager::GetInstance()->GetSortedProfilesForDevice(kDevice))
        names << QString::fromStdString(page->Name);
    return names;
}

// The entries of the profile chooser's menu that stand for profiles: all
// but its last, which opens the preferences.
QList<QAction*> chooserEntries(const KTXComboBox* chooser)
{
    QList<QAction*> entries = profileEntries(chooser->popupMenu());
    if (!entries.isEmpty())
        entries.removeLast();
    return entries;
}

// The tray menu's first submenu (the keypad's profiles).
QMenu* traySubmenu(const QMenu* menu)
{
    for (const QAction* action : menu->actions())
        if (action->menu())
            return action->menu();
    return nullptr;
}

class ProfileChanges : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KTXPluginManager::GetInstance()->LoadPluginsInFolder(TP_SOURCE_DIR "/resources/Plugins");
        mStore = QString::fromStdString(KTXApplicationInformation::GetProfilesFolder("V2"));
        QDir(mStore).removeRecursively();
        for (int n = 0; n < kPages; ++n) {
            const std::string folder = mStore.toStdString() + "/" + pageUUID(n) + ".tyProfile";
            QDir().mkpath(QString::fromStdString(folder + "/Profiles"));
            writeFile(folder + "/manifest.json", std::string(R"({"Actions":{},"DeviceUUID":")") + kDevice +
                                                     R"(","Name":"Scale )" + std::to_string(100 + n) +
                                                     R"(","Version":"1.0"})");
        }
    }
    void TearDown() override
    {
        delete dialog;
        if (KTXActionsGridViewModel* model =
                KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(kDevice, false))
            model->SetDisplayedProfile("", true);
        KTXProfileManager::GetInstance()->UnloadProfiles();
        QDir(mStore).removeRecursively();
        // The question box, closed with no window active, turned the
        // application's window actions off: the next test finds them as the
        // program starts with them.
        if (auto* application = qobject_cast<KTXTessalyPadApplication*>(qApp)) {
            application->CloseWindowAction()->setEnabled(true);
            application->MinimizeWindowAction()->setEnabled(true);
        }
        MainWindowTest::TearDown();
    }

    static std::string pageUUID(int n) { return "5CA1E" + std::to_string(100 + n); }

    // What the chooser's menu and the tray's submenu hold now, their menus
    // made.
    void lookAtTheLists()
    {
        KTXComboBox* chooser = window->KeyGridView()->ui().profileComboBox;
        emit chooser->pressed(); // brings the chooser's menu up to date, as a press does
        chooserEntries = entriesOf(::chooserEntries(chooser));
        window->onTrayIconActivated(QSystemTrayIcon::Trigger);
        submenu = traySubmenu(window->TrayMenu());
        ASSERT_NE(submenu, nullptr);
        trayEntries = entriesOf(profileEntries(submenu));
    }

    // Waits until both lists show the profiles in display order, then
    // expects each to hold the same entries as before but the one of the
    // profile, which the change put in (with the text added), took out or
    // renamed at its place:
    // every entry of another profile is still the very entry it was, and in
    // its order.
    void expectOnlyTheEntryOf(const QString& added)
    {
        const QStringList names = namesInOrder();
        KTXComboBox* chooser = window->KeyGridView()->ui().profileComboBox;
        // The tray looks at its sections on the turn after the change.
        ASSERT_TRUE(waitUntil([&] { return textsOf(profileEntries(submenu)) == names; }));
        ASSERT_EQ(textsOf(::chooserEntries(chooser)), names);
        EXPECT_EQ(traySubmenu(window->TrayMenu()), submenu) << "the submenu is not made anew";
        const std::pair<const char*, std::pair<Entries*, QList<QAction*>>> lists[] = {
            {"the chooser", {&chooserEntries, ::chooserEntries(chooser)}},
            {"the tray", {&trayEntries, profileEntries(submenu)}},
        };
        for (const auto& list : lists) {
            SCOPED_TRACE(list.first);
            // The entries that were there and are still there (an entry
            // taken out is gone, an entry renamed in place keeps its object);
            // those now, but the profile's own.
            QList<QAction*> before;
            int gone = 0;
            for (const QPointer<QAction>& entry : *list.second.first) {
                if (!entry)
                    ++gone;
                else if (list.second.second.contains(entry))
                    before << entry;
            }
            EXPECT_LE(gone, 1) << "at most the profile's own entry is taken out";
            QList<QAction*> after;
            QStringList made;
            for (QAction* entry : list.second.second) {
                if (list.second.first->contains(entry))
                    after << entry;
                else
                    made << entry->text();
            }
            EXPECT_TRUE(made.isEmpty() || made == QStringList{added}) << "made: " << made.join(", ").toStdString();
            EXPECT_EQ(after, before) << "the other entries stay, in their order";
            EXPECT_GE(after.size(), names.size() - 1) << "every entry but the profile's own is the one it was";
            *list.second.first = entriesOf(list.second.second);
        }
    }

    QAbstractItemModel* tableRows() const
    {
        return dialog->findChild<KTXTableViewDragRows*>(QStringLiteral("profilesTable"))->model();
    }

    QString mStore;
    Preference* dialog = nullptr;
    using Entries = QList<QPointer<QAction>>;
    static Entries entriesOf(const QList<QAction*>& actions)
    {
        Entries entries;
        for (QAction* action : actions)
            entries << action;
        return entries;
    }
    Entries chooserEntries;
    Entries trayEntries;
    QMenu* submenu = nullptr;
};

TEST_F(ProfileChanges, ImportRenameAndDeleteChangeTheEntriesOfTheProfileAlone)
{
    QTemporaryDir outside;
    const QString archive = writeImportedProfileArchive(outside.path());
    ASSERT_FALSE(archive.isEmpty());

    build();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    models->SetDisplayedDeviceUUID(kDevice);
    ASSERT_TRUE(waitUntil([] { return KTXProfileManager::GetInstance()->IsStoreReadWhole(); }));
    models->GetModelForDevice(kDevice, false)->SetDisplayedProfile(pageUUID(0), false);
    dialog = Preference::CreateInstance(window);
    window->UpdateProfileMenus();
    lookAtTheLists();
    ASSERT_EQ(chooserEntries.size(), kPages);
    ASSERT_EQ(trayEntries.size(), kPages);

    LogCapture log;
    // Handed over by a second start: at the end of the list, and shown.
    auto* application = qobject_cast<KTXTessalyPadApplication*>(qApp);
    ASSERT_NE(application, nullptr);
    application->ImportProfileFile(archive);
    ASSERT_EQ(namesInOrder().back(), "Imported");
    const std::string imported = models->GetModelForDevice(kDevice, false)->GetDisplayedRootProfileUUID();
    expectOnlyTheEntryOf("Imported");
    EXPECT_EQ(window->KeyGridView()->ui().profileComboBox->currentText(), "Imported");

    // Renamed in the preferences' table, the Profiles tab open.
    dialog->ShowProfilesTab();
    QAbstractItemModel* rows = tableRows();
    int row = 0;
    while (row < rows->rowCount() && rows->index(row, 0).data(Qt::UserRole).toString().toStdString() != imported)
        ++row;
    ASSERT_LT(row, rows->rowCount());
    ASSERT_TRUE(rows->setData(rows->index(row, 1), QStringLiteral("Handed over")));
    expectOnlyTheEntryOf("Handed over");

    // Deleted after its question: the keypad shows another profile.
    {
        ModalAnswer answer([](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::Yes)->click();
        });
        dialog->DeleteProfile(imported);
        EXPECT_TRUE(answer.answered());
    }
    expectOnlyTheEntryOf(QString());
    EXPECT_EQ(KTXProfileManager::GetInstance()->FindProfile(imported), nullptr);
    EXPECT_NE(models->GetModelForDevice(kDevice, false)->GetDisplayedRootProfileUUID(), imported);

    EXPECT_FALSE(log.contains("Loading profiles from")) << "the store was not read again";
    EXPECT_FALSE(log.contains("Profiles loaded from"));
}

} // namespace
