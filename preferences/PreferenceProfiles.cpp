// The Profiles tab: the displayed keypad's profiles in their saved order,
// the operations on them (add, rename, delete, duplicate, copy to another
// keypad, export, import) and the application a profile is bound to.
//
// The tab keeps no page: its table's rows follow the profile manager's
// display order (KTXProfileTableModel), and every operation changes the
// store and the profiles in memory in place, then has the table and the
// main window's lists follow it, each by the rows that changed.
#include "preferences/KTXProfileTableModel.h"
#include "preferences/Preference.h"
#include "preferences/PreferenceTesting.h"
#include "preferences/PreferenceUi.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ApplicationIcons.h"
#include "gui/DefaultProfilePixmap.h"
#include "gui/ForegroundWatch.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXTableViewDragRows.h"
#include "gui/MainWindowInterface.h"
#include "gui/ResourceImages.h"
#include "gui/StyledMessageBox.h"
#include "platform/ProgramStart.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileLegacyParser.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/KTXProfileParser.h"
#include "profiles/ProfileArchive.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>

// Manages the displayed keypad's profiles and ties each to a program. Menu slots take the
// profile's UUID from the action that sent them and hand it to a method such as DuplicateProfile,
// which changes the store through the profile manager and then calls ShowProfileChanges. That
// updates the main window first and the table second. A new profile must pass TakeInNewProfile
// before it can be placed in the order, and its row can be selected only after the table has
// followed. Where code changes the selection with signals blocked, it refreshes the details and
// buttons itself.
ORV_DBG_MODULE("PreferenceProfiles")

namespace {

const int kHandleColumnWidth = 40;
const int kIconColumnWidth = 40;
// Both are written with their dot: export appends the first to the suggested name as it stands,
// and import compares the file's extension with each.
const char kProfileArchiveExtension[] = ".tessalyPadProfile";
const char kLegacyProfileExtension[] = ".iic";

KTXProfileManager* profiles()
{
    return KTXProfileManager::GetInstance();
}

KTXMultiDevicesModelManager* models()
{
    return KTXMultiDevicesModelManager::GetInstance();
}

// Asked anew on each call, since the user can switch keypads between two operations.
std::string displayedDevice()
{
    return models()->GetDisplayedDeviceUUID();
}

// The profile UUID of the menu entry that sent the signal; "" without one.
std::string senderProfileUUID(QObject* sender)
{
    // A slot called without a sender, or by something other than a menu action, gets "" here and
    // does nothing.
    const auto* action = qobject_cast<QAction*>(sender);
    return action ? action->data().toString().toStdString() : std::string();
}

void startForegroundWatch()
{
    StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
}

// When set, it is called in place of the real gathering of running programs.
std::function<void()> gRunningApplicationsSource;

void gatherRunningApplications()
{
    if (gRunningApplicationsSource)
        gRunningApplicationsSource();
    else
        GetRunningApplications();
}

} // namespace

// An empty function brings the real gathering back.
void PreferenceTesting::SetRunningApplicationsSource(std::function<void()> source)
{
    gRunningApplicationsSource = std::move(source);
}

// ---------------------------------------------------------------------------
// The table

std::vector<std::string> Preference::GetSelectedProfileUUIDs() const
{
    std::vector<std::string> uuids;
    // The selection lists cells, so a selected row turns up once for each of its columns. The
    // search keeps each UUID once, in the order met, and rows without a UUID are passed over.
    for (const QModelIndex& index : ui->profilesTable->selectionModel()->selectedIndexes()) {
        const std::string uuid = ui->profilesModel->UUIDAt(index.row());
        if (!uuid.empty() && std::find(uuids.begin(), uuids.end(), uuid) == uuids.end())
            uuids.push_back(uuid);
    }
    return uuids;
}

// Returns "" for no selection, for several profiles and for one the manager no longer knows.
// Callers can therefore treat an empty result as "no single profile" without asking why.
std::string Preference::GetSingleSelectedProfileUUID() const
{
    const std::vector<std::string> uuids = GetSelectedProfileUUIDs();
    if (uuids.size() != 1 || !profiles()->FindProfile(uuids.front()))
        return std::string();
    return uuids.front();
}

// Brings the rows in line with the store while keeping a single selected profile selected. A
// selection of several profiles is not restored here.
void Preference::FillProfilesTable()
{
    PreferenceUi& u = *ui;
    // Taken before the rows change, because the selection is held by row and a row may belong to
    // another profile afterwards.
    const std::string remembered = GetSingleSelectedProfileUUID();
    const std::string deviceId = displayedDevice();
    models()->GetModelForDevice(deviceId, false);

    // The rows follow the store: only the profiles that changed since the
    // last fill change their rows.
    const QSignalBlocker blocker(u.profilesTable->selectionModel());
    u.profilesModel->Follow(deviceId);
    SetProfilesTableHeight();

    // SelectProfileRow refreshes the details and buttons itself. The other branch does the same
    // for a profile that has left the table or was not singly selected.
    if (!remembered.empty() && u.profilesModel->RowOf(remembered) >= 0) {
        SelectProfileRow(remembered);
    } else {
        RefreshProfileDetails();
        RefreshProfileButtons();
    }
}

// Fits the table to its rows up to a limit, then gives the name column the width that is left. It
// needs the rows in place, so it runs after the model has followed the store.
void Preference::SetProfilesTableHeight()
{
    KTXTableViewDragRows* table = ui->profilesTable;
    const int rowHeight = KTXProfileTableModel::kRowHeight;
    const int devices = static_cast<int>(models()->GetSortedDeviceUUIDs().size());
    const int rows = ui->profilesModel->rowCount();
    // With one keypad or none, one row is left out of the count and the limit rises from 243 to
    // 275. If a row were 32 high, 8 rows on two keypads would count 256 and be held at 243, while
    // on a single keypad they would count 224 and still show in full.
    const int counted = devices <= 1 ? rows - 1 : rows;
    const int header = table->horizontalHeader()->isVisible() ? table->horizontalHeader()->height() : 0;
    if (counted * rowHeight >= 243)
        table->setFixedHeight(devices <= 1 ? 275 : 243);
    else
        table->setFixedHeight(header + rows * rowHeight);

    // A hidden header takes no space, whatever width it still reports.
    const int verticalHeader = table->verticalHeader()->isVisible() ? table->verticalHeader()->width() : 0;
    int nameWidth = table->width() - verticalHeader - kHandleColumnWidth - kIconColumnWidth;
    // Whether the rows need the scroll bar at the new height: the bar's own
    // visibility follows only at the next layout.
    const int viewHeight = table->height() - 2 * table->frameWidth() - header;
    // A policy of "always on" counts as scrolling even when the rows fit. Otherwise the rows'
    // height is compared with the room inside the frame and below the header.
    const bool scrolls = table->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
                         (table->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && rows * rowHeight > viewHeight);
    // Without this the columns together would be wider than the visible area by the width of the
    // bar.
    if (scrolls)
        nameWidth -= table->verticalScrollBar()->sizeHint().width();
    table->setColumnWidth(KTXProfileTableModel::kHandleColumn, kHandleColumnWidth);
    table->setColumnWidth(KTXProfileTableModel::kNameColumn, nameWidth);
    table->setColumnWidth(KTXProfileTableModel::kApplicationColumn, kIconColumnWidth);
}

// Adding, renaming, deleting, duplicating, copying, importing and reordering end here. The
// window's method is called by name over a direct connection, so the main window's lists are done
// before the next line runs.
void Preference::ShowProfileChanges()
{
    // The main window's lists (the key grid's profile chooser, the tray
    // menu) change by the same steps as the table; a keypad left without a
    // profile gets a default one there.
    if (auto* window = dynamic_cast<QObject*>(GetMainWindowInterface()))
        KTXSafeConnect::SafeInvoke(window, "ShowProfileChanges", Qt::DirectConnection,
                                   Q_ARG(std::string, ProfilesDeviceUUID()));
    else
        KTXLOG("No main window to show the changed profiles");
    // Comes second because the main window may just have made a default profile for an emptied
    // keypad, and the table has to show it.
    FillProfilesTable();
}

std::string Preference::ProfilesDeviceUUID() const
{
    // Asks whether the box was hidden on purpose, not whether it is visible: a box on a tab that
    // isn't in front is not visible, yet its choice still counts.
    return !ui->cb_devices_prof->isHidden() ? ui->cb_devices_prof->currentData().toString().toStdString()
                                            : displayedDevice();
}

void Preference::RowsSortingDidChangeSlot()
{
    // The moves went to the store as they were made.
    ShowProfileChanges();
}

// Selects without letting the selection model signal, then refreshes the details and buttons once
// by hand. An unknown UUID leaves the selection as it was but still refreshes both.
void Preference::SelectProfileRow(const std::string& inProfileUUID)
{
    QTableView* table = ui->profilesTable;
    {
        const QSignalBlocker blocker(table->selectionModel());
        const int row = ui->profilesModel->RowOf(inProfileUUID);
        if (row >= 0)
            table->selectRow(row);
    }
    // The selection model's blocked signal is the view's too: the rows are
    // painted anew for the selection.
    table->viewport()->update();
    RefreshProfileDetails();
    RefreshProfileButtons();
}

// Shows either the controls for one profile or a label in their place, whose text tells several
// selected profiles from none.
void Preference::RefreshProfileDetails()
{
    PreferenceUi& u = *ui;
    u.selectProfileLabel->setText(GetSelectedProfileUUIDs().size() > 1 ? tr("Multiple profiles selected")
                                                                       : tr("Select a profile"));
    const std::string uuid = GetSingleSelectedProfileUUID();
    const bool single = !uuid.empty();
    u.selectProfileLabel->setVisible(!single);
    u.autoActivateComboBox->setVisible(single);
    u.autoActivateLabel->setVisible(single);
    u.autoActivateDescriptionLabel->setVisible(single);
    // Runs with an empty UUID too: the hidden combo box is then reset to "None" and doesn't keep
    // the last profile's program.
    FillApplicationCombo(uuid);
    SmartProfileWarning();
}

// The menu is built from the selected profiles the manager still knows, while the delete button
// goes by the bare selection of rows.
void Preference::RefreshProfileButtons()
{
    std::vector<std::string> existing;
    for (const std::string& uuid : GetSelectedProfileUUIDs()) {
        if (profiles()->FindProfile(uuid))
            existing.push_back(uuid);
    }
    BuildProfileOptionMenu(existing);
    ui->minusProfileButton->setEnabled(ui->profilesTable->selectionModel()->hasSelection());
}

void Preference::onProfileSelectionChangedSlot()
{
    RefreshProfileDetails();
    RefreshProfileButtons();
    const std::string uuid = GetSingleSelectedProfileUUID();
    // Leaves a selection of several rows alone, since bringing one of them forward could narrow
    // it.
    if (!uuid.empty())
        selectTableRow(ui->profilesTable, ui->profilesModel->RowOf(uuid), false);
}

// The row of a profile brought into view and selected, as after an
// operation that made it.
void Preference::ShowProfileRow(const std::string& inProfileUUID)
{
    // The UUID must already have a row, so callers run ShowProfileChanges first.
    selectTableRow(ui->profilesTable, ui->profilesModel->RowOf(inProfileUUID), true);
}

// ---------------------------------------------------------------------------
// Menus

void Preference::onProfileTableContextMenuEvent(QPoint inPos)
{
    QTableView* table = ui->profilesTable;
    // The position is taken in the viewport's coordinates, both here and when it is mapped to the
    // screen for the menu.
    const QModelIndex index = table->indexAt(inPos);
    const std::string uuid = index.isValid() ? ui->profilesModel->UUIDAt(index.row()) : std::string();
    if (uuid.empty())
        return;
    // If something is selected, the selection moves to the clicked row, so the details and the
    // menu speak of the same profile. With nothing selected it stays that way, and the menu still
    // acts on the clicked row.
    if (table->selectionModel()->hasSelection())
        SelectProfileRow(uuid);
    BuildProfileContextMenu(uuid);
    profileContextMenu.exec(table->viewport()->mapToGlobal(inPos));
}

// Offers the other keypads as targets. With fewer than two keypads it adds nothing, with two a
// single entry that names the other one, and with three or more a submenu with an entry for each.
void Preference::AddProfileCopyEntry(QMenu* menu, QMenu* copyMenu, const QStringList& profileUUIDs, bool enabled)
{
    const std::vector<std::string> devices = models()->GetSortedDeviceUUIDs();
    if (devices.size() < 2)
        return;
    const std::string displayed = displayedDevice();
    std::vector<std::string> targets;
    for (const std::string& id : devices) {
        if (id != displayed)
            targets.push_back(id);
    }
    if (targets.empty())
        return;
    // Packs the target and the profiles under the two keys that CopyProfileMenuSlot reads. It
    // refers to the list by reference, which is fine because it is used only within this call.
    auto data = [&profileUUIDs](const std::string& deviceId) {
        QVariantMap map;
        map.insert(QStringLiteral("DeviceUUID"), QString::fromStdString(deviceId));
        map.insert(QStringLiteral("ProfileUUID"), profileUUIDs);
        return map;
    };
    if (devices.size() == 2) {
        QAction* action =
            menu->addAction(tr("Copy to %1").arg(QString::fromStdString(models()->GetDeviceName(targets.front()))));
        action->setData(data(targets.front()));
        action->setEnabled(enabled);
        KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, SLOT(CopyProfileMenuSlot()));
        return;
    }
    // The submenu is reused from one build to the next, so the entries of the last build have to
    // go first.
    copyMenu->clear();
    copyMenu->setTitle(tr("Copy to"));
    for (const std::string& id : targets) {
        QAction* action = copyMenu->addAction(QString::fromStdString(models()->GetDeviceName(id)));
        action->setData(data(id));
        KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, SLOT(CopyProfileMenuSlot()));
    }
    // Disabling the submenu's own action greys it out as a whole. The menu doesn't take ownership
    // of the submenu, which has to outlive it.
    menu->addMenu(copyMenu)->setEnabled(enabled);
}

// Builds the menu for one clicked row, anew each time. Clearing deletes the earlier actions and
// with them their connections, so a slot isn't run twice.
void Preference::BuildProfileContextMenu(const std::string& inProfileUUID)
{
    profileContextMenu.clear();
    const QString uuid = QString::fromStdString(inProfileUUID);
    const bool enabled = !uuid.isEmpty();
    // Each action carries the UUID, which its slot gets back through senderProfileUUID. The slot
    // is passed as the string made by SLOT().
    auto add = [&](const QString& text, const char* slot) {
        QAction* action = profileContextMenu.addAction(text);
        action->setData(uuid);
        action->setEnabled(enabled);
        KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, slot);
    };
    add(tr("Duplicate"), SLOT(DuplicateProfileMenuSlot()));
    add(tr("Rename"), SLOT(RenameProfileMenuSlot()));
    AddProfileCopyEntry(&profileContextMenu, &profileContextCopyMenu, QStringList{uuid}, enabled);
    add(tr("Delete\u2026"), SLOT(DeleteProfileMenuSlot()));
    profileContextMenu.addSeparator();
    add(tr("Export\u2026"), SLOT(ExportProfileMenuSlot()));
}

// Builds the menu for the present selection. Duplicate, Rename and Export need exactly one
// profile, Copy takes all the selected ones, and Import is offered even with none.
void Preference::BuildProfileOptionMenu(const std::vector<std::string>& inProfileUUIDs)
{
    profileOptionsMenu.clear();
    const bool one = inProfileUUIDs.size() == 1;
    const QString first = one ? QString::fromStdString(inProfileUUIDs.front()) : QString();
    auto add = [&](const QString& text, const char* slot) {
        QAction* action = profileOptionsMenu.addAction(text);
        action->setEnabled(one);
        // Without exactly one profile the entry stays visible but greyed out, with neither data
        // nor a connection.
        if (one) {
            action->setData(first);
            KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, slot);
        }
    };
    add(tr("Duplicate"), SLOT(DuplicateProfileMenuSlot()));
    add(tr("Rename"), SLOT(RenameProfileMenuSlot()));
    QStringList all;
    for (const std::string& uuid : inProfileUUIDs)
        all << QString::fromStdString(uuid);
    AddProfileCopyEntry(&profileOptionsMenu, &profileOptionsCopyMenu, all, !all.isEmpty());
    profileOptionsMenu.addSeparator();
    QAction* import = profileOptionsMenu.addAction(tr("Import\u2026"));
    // Import works on no existing profile, so this action carries no UUID.
    KTXSafeConnect::Connect(import, SIGNAL(triggered()), this, SLOT(ImportProfileButtonSlot()));
    add(tr("Export\u2026"), SLOT(ExportProfileMenuSlot()));
}

// ---------------------------------------------------------------------------
// Add, rename, delete

void Preference::onAddProfileButtonClicked()
{
    const std::string deviceId = displayedDevice();
    std::string name;
    // Takes the lowest free number: where "Profile 1" and "Profile 3" exist, the new one is
    // "Profile 2". Only names on this keypad are checked.
    for (int n = 1;; ++n) {
        name = "Profile " + std::to_string(n);
        if (!profiles()->ProfileNameExists(name, deviceId))
            break;
    }
    const std::string uuid = profiles()->CreateDefaultProfile(name, deviceId);
    // The profile is first created and then taken into memory. If either step fails, the order and
    // the lists are left untouched.
    if (uuid.empty() || !profiles()->TakeInNewProfile(uuid)) {
        KTXLOG("Could not create the profile %s", name.c_str());
        return;
    }
    // A new profile comes at the end of the list.
    profiles()->MoveProfilesInDisplayOrder(deviceId, {uuid}, std::string());
    ShowProfileChanges();
    ShowProfileRow(uuid);
}

void Preference::RenameProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        RenameProfile(uuid);
}

// Only opens the editor in the row's name cell. The store changes later, when
// ProfileNameEditedSlot receives the text.
void Preference::RenameProfile(std::string inProfileUUID)
{
    const int row = ui->profilesModel->RowOf(inProfileUUID);
    if (inProfileUUID.empty() || row < 0)
        return;
    ui->profilesTable->edit(ui->profilesModel->index(row, KTXProfileTableModel::kNameColumn));
}

void Preference::ProfileNameEditedSlot(QString inProfileUUID, QString inName)
{
    const std::string uuid = inProfileUUID.toStdString();
    const KTXProfile* profile = profiles()->FindTopLevelProfile(uuid);
    // The profile found has to be the very one asked for. If the lookup answered with another, for
    // example the profile above a page, that one would be renamed.
    if (!profile || profile->UUID != uuid)
        return;
    // An empty name is no name: the row keeps the one it has.
    const std::string text = inName.toStdString();
    if (text == profile->Name || text.empty())
        return;
    KTXLOG("Rename profile '%s' to '%s'", profile->Name.c_str(), text.c_str());
    if (!profiles()->RenameProfile(uuid, text))
        KTXLOG("Could not rename the profile %s", uuid.c_str());
    // Runs after a failed rename as well, so the lists go by the stored name and not by what was
    // typed.
    ShowProfileChanges();
}

void Preference::onDeleteProfileButtonClicked()
{
    const std::vector<std::string> uuids = GetSelectedProfileUUIDs();
    // Several profiles get one question that gives their number, and a single one gets a question
    // that gives its name.
    if (uuids.size() > 1)
        DeleteProfiles(std::list<std::string>(uuids.begin(), uuids.end()));
    else if (uuids.size() == 1)
        DeleteProfile(uuids.front());
}

void Preference::DeleteProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        DeleteProfile(uuid);
}

// Asks and then deletes one profile. If the manager doesn't know it or it has no name, the
// question leaves the name out.
void Preference::DeleteProfile(std::string inProfileUUID)
{
    if (inProfileUUID.empty())
        return;
    // Used only for the wording. The deletion below goes by UUID, because the pointer might not
    // outlast the time the question is open.
    const KTXProfile* profile = profiles()->FindProfile(inProfileUUID);
    const QString text =
        profile && !profile->Name.empty()
            ? tr("Are you sure you want to delete the profile \"%1\"?").arg(QString::fromStdString(profile->Name))
            : tr("Are you sure you want to delete this profile?");
    const int answer =
        showStyledMessageBox(text, QString(), tr("Delete"), tr("Cancel"), false, QString(), nullptr, true);
    if (answer != QMessageBox::Yes)
        return;
    profiles()->DeleteProfile(inProfileUUID);
    ShowProfileChanges();
}

// One question covers them all, and one refresh after the loop covers all the deletions.
void Preference::DeleteProfiles(std::list<std::string> inProfileUUIDs)
{
    if (inProfileUUIDs.empty())
        return;
    const QString text =
        tr("Are you sure you want to delete these %1 profiles?").arg(static_cast<int>(inProfileUUIDs.size()));
    const int answer =
        showStyledMessageBox(text, QString(), tr("Delete"), tr("Cancel"), false, QString(), nullptr, false);
    if (answer != QMessageBox::Yes)
        return;
    for (const std::string& uuid : inProfileUUIDs)
        profiles()->DeleteProfile(uuid);
    ShowProfileChanges();
}

// ---------------------------------------------------------------------------
// Duplicate, copy

void Preference::DuplicateProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        DuplicateProfile(uuid);
}

// Copies a profile and places the copy directly below it. No target keypad is named in the call,
// in contrast to CopyProfileMenuSlot, which passes one.
void Preference::DuplicateProfile(std::string inProfileUUID)
{
    if (inProfileUUID.empty())
        return;
    const std::string copy = profiles()->DuplicateProfile(inProfileUUID, std::string());
    // The copy has to be among the profiles in memory before PlaceDuplicateAfterSource can look it
    // up.
    const KTXProfile* taken = copy.empty() ? nullptr : profiles()->TakeInNewProfile(copy);
    if (!taken) {
        // An unknown profile (deleted meanwhile) or a copy that failed: the
        // saved order stays as it is.
        KTXLOG("Could not duplicate the profile %s", inProfileUUID.c_str());
        return;
    }
    PlaceDuplicateAfterSource(inProfileUUID, copy);
    ShowProfileChanges();
    ShowProfileRow(copy);
}

// With the order A, B, C, D, where D is the copy of A, the profile after A is B, and moving D
// before B gives A, D, B, C.
void Preference::PlaceDuplicateAfterSource(const std::string& inSourceUUID, const std::string& inCopyUUID)
{
    // The copy goes right below its source: before the profile that
    // follows the source.
    const KTXProfile* copy = profiles()->FindTopLevelProfile(inCopyUUID);
    if (!copy)
        return;
    const std::string deviceId = copy->DeviceUUID;
    const std::vector<const KTXProfile*> order = profiles()->GetSortedProfilesForDevice(deviceId);
    auto source =
        std::find_if(order.begin(), order.end(), [&](const KTXProfile* page) { return page->UUID == inSourceUUID; });
    // A source that is not in the list for the copy's keypad gives no place to aim for, and the
    // copy stays where it is.
    if (source == order.end())
        return;
    auto next = source + 1;
    // When the source was last, the copy that joined the end already stands right below it.
    if (next != order.end() && (*next)->UUID == inCopyUUID)
        return;
    while (next != order.end() && (*next)->UUID == inCopyUUID)
        ++next;
    // An empty UUID as the last argument means the end of the list.
    profiles()->MoveProfilesInDisplayOrder(deviceId, {inCopyUUID}, next != order.end() ? (*next)->UUID : std::string());
}

// Copies each listed profile to the keypad named in the action. One that fails is logged and the
// rest still go ahead, with a single refresh at the end.
void Preference::CopyProfileMenuSlot()
{
    const auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QVariantMap map = action->data().toMap();
    const std::string deviceId = map.value(QStringLiteral("DeviceUUID")).toString().toStdString();
    const QStringList uuids = map.value(QStringLiteral("ProfileUUID")).toStringList();
    // An action without data yields an empty map, and so an empty list and device, which ends
    // here.
    if (uuids.isEmpty() || deviceId.empty())
        return;
    for (const QString& uuid : uuids) {
        const std::string copy = profiles()->DuplicateProfile(uuid.toStdString(), deviceId);
        if (copy.empty() || !profiles()->TakeInNewProfile(copy))
            KTXLOG("Could not copy the profile %s to %s", uuid.toUtf8().constData(), deviceId.c_str());
    }
    ShowProfileChanges();
}

// ---------------------------------------------------------------------------
// Export

QString Preference::GetProfileDialogFolder() const
{
    // Export and import share one remembered folder. If it has been removed since, the dialog
    // opens in the documents folder.
    const std::string stored = Settings::GetProfilesLastPath();
    if (!stored.empty() && OrvFile_DirectoryExists(stored))
        return QString::fromStdString(stored);
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void Preference::ExportProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        ExportProfile(uuid);
}

// Asks where to save and writes the archive there. An unknown profile or a cancelled dialog ends
// quietly, while a failed write is told to the user.
void Preference::ExportProfile(std::string inProfileUUID)
{
    const std::string deviceId = displayedDevice();
    models()->GetModelForDevice(deviceId, false);
    const KTXProfile* top = profiles()->FindTopLevelProfile(inProfileUUID);
    if (!top)
        return;
    // The name becomes part of the suggested file name, so a profile without one gets a general
    // name.
    const QString name = top->Name.empty() ? tr("Tessaly Pad Profile") : QString::fromStdString(top->Name);
    QFileDialog chooser(this, tr("Export Profile"),
                        GetProfileDialogFolder() + QLatin1Char('/') + name + QLatin1String(kProfileArchiveExtension),
                        tr("Tessaly Pad Profile (*.tessalyPadProfile)"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString path = chooser.selectedFiles().constFirst();
    if (path.isEmpty())
        return;
    // Remembered before the writing, so the next dialog opens there even if this export fails.
    Settings::SetProfilesLastPath(OrvFile_GetParentFolder(path.toStdString()));
    if (!WriteProfileArchive(path.toStdString(), inProfileUUID, deviceId)) {
        showStyledMessageBox(tr("The profile could not be exported."), QString(), tr("OK"), QString(), false, QString(),
                             nullptr, false);
    }
}

// Exports from a temporary copy, because the profile's device is cleared first and the stored
// profile has to keep its own. The steps are copy, clear, save and pack, and the first one that
// fails returns false, which ExportProfile turns into a message.
bool Preference::WriteProfileArchive(const std::string& inPath, const std::string& inProfileUUID, const std::string&)
{
    const KTXProfile* top = profiles()->FindTopLevelProfile(inProfileUUID);
    if (!top)
        return false;
    const std::string source = top->Folder;
    // The folder's own name is used for the copy and again as the top folder inside the archive.
    const std::string folderName = OrvFile_GetFileName(source);
    // A private temporary folder per export: nothing of another export, of
    // an earlier crash or of another user stands in the way.
    QTemporaryDir temporary(KTXApplicationInformation::TemporaryTemplate(QStringLiteral("export")));
    if (!temporary.isValid()) {
        KTXLOG("Could not make a temporary folder to export %s", source.c_str());
        return false;
    }
    const std::string copy = OrvFile_JoinPath(temporary.path().toStdString(), folderName);
    // A save of the copy that fails fails the export, which tells the user.
    const KTXProfile::SaveFailuresToldByCaller toldHere;
    if (!OrvFile_CopyDirectory(source, copy)) {
        KTXLOG("Could not copy the profile %s to %s", source.c_str(), temporary.path().toUtf8().constData());
        return false;
    }
    {
        // The block ends the loaded profile's life before the packing starts, so what goes into
        // the archive is what was saved to disk.
        std::unique_ptr<KTXProfile> loaded = KTXProfileParser::LoadProfileFolder(copy, false);
        if (!loaded) {
            KTXLOG("Could not read the copy of the profile %s", source.c_str());
            return false;
        }
        loaded->ClearDeviceUUID();
        bool saved = loaded->Save();
        // Save stands first in the condition so that each page is saved even after one has failed.
        // The other way round, the first failure would skip the rest.
        for (const KTXProfile* page : loaded->GetAllSubProfiles())
            saved = page->Save() && saved;
        if (!saved) {
            KTXLOG("Could not clear the device of the copy of the profile %s", source.c_str());
            return false;
        }
    }
    ProfileArchive::Writer writer = ProfileArchive::openWriter(inPath, 0, 9);
    if (!writer.isOpen()) {
        KTXLOG("Could not create the archive %s", inPath.c_str());
        return false;
    }
    const bool added = ProfileArchive::addFolderTree(writer, copy, true, folderName);
    // The writer is closed even when adding failed, and a failure to close counts as a failed
    // export too.
    const bool closed = ProfileArchive::closeWriter(writer);
    if (!added || !closed) {
        KTXLOG("Could not write the archive %s", inPath.c_str());
        return false;
    }
    KTXLOG("Exported the profile %s to %s", inProfileUUID.c_str(), inPath.c_str());
    return true;
}

// ---------------------------------------------------------------------------
// Import

void Preference::ImportProfileButtonSlot()
{
    // The first filter shows both kinds of file together, and the other two narrow the list to one
    // kind.
    QFileDialog chooser(this, tr("Import Profile"), GetProfileDialogFolder(),
                        tr("All (*.tessalyPadProfile *.iic);; Profiles (*.tessalyPadProfile);; Legacy .iic (*.iic)"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    // ReadOnly keeps Qt's dialog from changing the folder's contents, and the other option leaves
    // the patterns out of the filter names.
    chooser.setOptions(QFileDialog::ReadOnly | QFileDialog::HideNameFilterDetails);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString path = chooser.selectedFiles().constFirst();
    if (!path.isEmpty())
        ImportProfile(path.toUtf8().toStdString());
}

// Stores the file's profile, takes it into memory, puts it last in the order and refreshes the
// lists, then makes it the displayed profile. Messages about profiles left out and the saving of a
// legacy profile come after that, when the import itself is complete.
void Preference::ImportProfile(std::string inPath)
{
    mCalls << QStringLiteral("ImportProfile %1").arg(QString::fromStdString(inPath));
    Settings::SetProfilesLastPath(OrvFile_GetParentFolder(inPath));
    std::string resave;
    std::vector<std::string> leftOut;
    // The first output is set only for a legacy file the user wants saved anew, the second only by
    // unpacking an archive.
    const std::string uuid = ImportProfileFile(inPath, &resave, &leftOut);
    if (uuid.empty()) {
        // Told once, whatever step failed (reading the file or storing the
        // profile); nothing of it is kept.
        KTXLOG("Could not import the profile file %s", inPath.c_str());
        showStyledMessageBox(tr("The profile could not be imported."),
                             tr("Nothing of \"%1\" was stored: it is not a profile that Tessaly Pad can read, or the "
                                "disk may be full.")
                                 .arg(QString::fromStdString(OrvFile_GetFileName(inPath))),
                             tr("OK"), QString(), false, QString(), nullptr, false);
        return;
    }
    KTXLOG("Imported %s as profile %s", inPath.c_str(), uuid.c_str());
    // The new profile joins the profiles in memory, at the end of the list,
    // and every list shows it: the store is not read again.
    if (!profiles()->TakeInNewProfile(uuid)) {
        KTXLOG("The imported profile %s cannot be read", uuid.c_str());
        return;
    }
    // The keypad is the displayed one, as in ImportProfileFile, and the empty UUID puts the
    // profile at the end.
    profiles()->MoveProfilesInDisplayOrder(displayedDevice(), {uuid}, std::string());
    ShowProfileChanges();
    // Shown as a pick in the tray shows it: the window's profile chooser and
    // the tray menu name and tick it too.
    if (KTXActionsGridViewModel* model = models()->GetModelForDevice(displayedDevice(), false)) {
        // Changes which profile the key grid displays. The table's row is selected separately
        // further down, once the lists include the profile.
        model->SetDisplayedProfile(uuid, false);
        if (MainWindowInterface* window = GetMainWindowInterface())
            window->ShowSwitchedProfileInMenus();
    }
    ShowProfileRow(uuid);
    // An archive made by hand may hold several profiles: the one imported
    // is shown, and the user hears of the others, which were not.
    if (!leftOut.empty()) {
        // Looked up by UUID for its name. If it isn't found, the message gives the UUID instead.
        const KTXProfile* imported = profiles()->FindProfile(uuid);
        showStyledMessageBox(
            tr("Only one profile of the archive was imported."),
            tr("\"%1\" holds more than one profile, but a profile archive carries one: \"%2\" was imported and the "
               "others were left out.")
                .arg(QString::fromStdString(OrvFile_GetFileName(inPath)),
                     QString::fromStdString(imported ? imported->Name : uuid)),
            tr("OK"), QString(), false, QString(), nullptr, false);
    }
    // Comes last because ExportProfile finds the profile through the manager and opens a dialog of
    // its own.
    if (!resave.empty())
        ExportProfile(resave);
}

// Reads either kind of file and returns the stored profile's UUID, or "" for whatever went wrong,
// with the reason in the log for the checks made here. outResaveUUID may be null.
std::string Preference::ImportProfileFile(const std::string& inPath, std::string* outResaveUUID,
                                          std::vector<std::string>* outLeftOut)
{
    if (!OrvFile_FileExists(inPath)) {
        KTXLOG("Nothing to import at %s", inPath.c_str());
        return std::string();
    }
    const std::string deviceId = displayedDevice();
    const std::string extension = OrvFile_GetExtension(inPath);
    // Checked before the temporary folder is made, so another kind of file leaves nothing behind.
    if (extension != kLegacyProfileExtension && extension != kProfileArchiveExtension) {
        KTXLOG("Not a profile file: %s", inPath.c_str());
        return std::string();
    }
    // Unpacked or converted in a private temporary folder, removed when the
    // import ends (or, after a crash, at the next start).
    QTemporaryDir temporary(KTXApplicationInformation::TemporaryTemplate(QStringLiteral("import")));
    if (!temporary.isValid()) {
        KTXLOG("Could not make a temporary folder to import %s", inPath.c_str());
        return std::string();
    }
    // The folder goes when this function returns, so the profile has to be in the store by then.
    // Both branches see to that before they finish.
    const std::string folder = temporary.path().toStdString();
    // A save that fails fails the import, which tells the user itself.
    const KTXProfile::SaveFailuresToldByCaller toldHere;
    std::string uuid;
    if (extension == kLegacyProfileExtension) {
        // Both answers import the file. The first button, which comes back as Yes, only adds the
        // saving in the new format afterwards.
        const int answer = showStyledMessageBox(tr("You are about to import a profile with a legacy format."),
                                                tr("Please save it in a new format."), tr("Import and Re-save"),
                                                tr("Import"), false, QString(), nullptr, false);
        KTXLegacyProfile record = KTXProfileLegacyParser::ReadLegacyProfileFile(inPath);
        std::unique_ptr<KTXProfile> page = KTXProfileLegacyParser::ConvertToProfile(record, folder);
        // A record that can't be converted gives no page, and the UUID stays empty, which the
        // caller takes as a failed import.
        if (page)
            uuid = profiles()->InstallProfile(page.get(), deviceId);
        // Asked for only once the profile is stored, since saving it anew needs a UUID to export.
        if (!uuid.empty() && answer == QMessageBox::Yes && outResaveUUID)
            *outResaveUUID = uuid;
    } else {
        // The hardened extraction: the first entry must be the one profile
        // folder; entries outside the folder, links and oversized archives
        // are refused before anything is written.
        const std::string unpacked = ProfileArchive::unpackProfile(inPath, folder, outLeftOut);
        // An empty result means the archive was refused or could not be unpacked, and nothing is
        // brought into the store.
        if (!unpacked.empty())
            uuid = profiles()->ImportProfileFolder(unpacked, deviceId);
    }
    return uuid;
}

// ---------------------------------------------------------------------------
// Application binding

QList<RunningApplication> Preference::GetCachedRunningApplications()
{
    // The gathering runs only while the list is empty. After that the list is renewed by
    // onAppStateChange.
    if (g_runningApplications.isEmpty())
        gatherRunningApplications();
    return g_runningApplications;
}

// Fills the box in a fixed order: "None" at 0, "Default Profile" at 1, the bound program at 2 if
// it exists on disk, a separator, the running programs and "Other...". An entry's data is either
// one of the fixed words onAppMenuProcessClicked knows or a program's path.
void Preference::FillApplicationCombo(const std::string& inProfileUUID)
{
    KTXComboBox* combo = ui->autoActivateComboBox;
    // Clearing, adding and selecting entries all change the current index. If the slot stayed
    // connected, the fill itself would be taken for the user's choice, write a binding and start
    // another fill.
    disconnect(combo, SIGNAL(currentIndexChanged(int)), this, SLOT(onAppMenuProcessClicked(int)));
    combo->clear();
    combo->addItem(tr("None"), QStringLiteral("NONE"));
    combo->addItem(QIcon(defaultProfilePixmap()), tr("Default Profile"), QStringLiteral("ALL"));
    combo->setToolTip(QString());
    int current = 0;
    std::string bound;
    if (const KTXProfile* profile = inProfileUUID.empty() ? nullptr : profiles()->FindProfile(inProfileUUID)) {
        bound = profile->AppIdentifier;
        // An identifier of "*" marks the default profile, which the box offers under the data
        // "ALL".
        if (bound == "*") {
            current = 1;
        } else if (!bound.empty() && OrvFile_Exists(bound)) {
            const QString path = QString::fromStdString(bound);
            combo->addItem(QIcon(GetApplicationIcon(path, kApplicationIconForProfileTable)),
                           QString::fromStdString(GetApplicationDisplayName(path)), QStringLiteral("CURRENT"));
            combo->setToolTip(path);
            current = 2;
        }
    }
    // The separator takes up an index too: the running programs start at 4 when the bound program
    // is listed and at 3 when it isn't.
    combo->insertSeparator(combo->count());
    KTXForegroundWindowWatchdog::GetInstance();
    for (const RunningApplication& application : GetCachedRunningApplications()) {
        // The bound program has its own entry above the separator and isn't listed a second time.
        if (!bound.empty() && application.executablePath.toStdString() == bound)
            continue;
        combo->addItem(QIcon(application.icon), application.displayName, application.executablePath);
    }
    combo->addItem(tr("Other..."), QStringLiteral("OTHER"));
    combo->setCurrentIndex(current);
    // Connected again only after the current entry is set, so the next signal comes from a real
    // change.
    KTXSafeConnect::Connect(combo, SIGNAL(currentIndexChanged(int)), this, SLOT(onAppMenuProcessClicked(int)));
}

// Takes a program's path, "*" for the default profile or "" for no binding. Without exactly one
// selected profile the lookup gets "" and nothing is changed.
void Preference::SetApplicationOfSelectedProfile(const std::string& inAppIdentifier)
{
    KTXProfile* profile = profiles()->FindProfile(GetSingleSelectedProfileUUID());
    if (!profile)
        return;
    profile->AppIdentifier = inAppIdentifier;
    profile->Save();
    // Only this profile's row is told, since a changed binding doesn't alter the order of the
    // rows.
    ui->profilesModel->RefreshBinding(profile->UUID);
    // The active window matters once a profile is bound, so setting a binding starts the watch.
    // Clearing one doesn't stop it, as other profiles may still have theirs.
    if (!inAppIdentifier.empty())
        startForegroundWatch();
}

// Turns the entry's data into a binding. "CURRENT", "NONE", "ALL" and "OTHER" have fixed meanings,
// and other text is taken as a program's path.
void Preference::onAppMenuProcessClicked(int inComboBoxIndex)
{
    if (inComboBoxIndex < 0)
        return;
    const QString choice = ui->autoActivateComboBox->itemData(inComboBoxIndex).toString();
    if (choice == QLatin1String("CURRENT")) {
        // The binding stays.
    } else if (choice == QLatin1String("NONE")) {
        SetApplicationOfSelectedProfile(std::string());
    } else if (choice == QLatin1String("ALL")) {
        SetApplicationOfSelectedProfile("*");
    } else if (choice.isEmpty() || choice == QLatin1String("OTHER")) {
        onAppMenuChooseAppFromDisk();
        // The file chooser's method refills the table itself, so the refill below is skipped.
        return;
    } else {
        SetApplicationOfSelectedProfile(choice.toStdString());
    }
    // The refill selects the profile again, which rebuilds this box and renews the warning for the
    // new binding.
    FillProfilesTable();
}

// Binds the selected profile to a program picked from disk, starting in the last folder used or,
// if that is gone, in the program files folder.
void Preference::onAppMenuChooseAppFromDisk()
{
    const std::string stored = Settings::GetLastUsedSmartProfileAppPath();
    const QString start = QString::fromStdString(
        !stored.empty() && OrvFile_DirectoryExists(stored) ? stored : OrvFile_GetProgramFilesFolder());
    QFileDialog chooser(this, tr("Choose App"), start, tr("All (*)"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::ReadOnly | QFileDialog::HideNameFilterDetails);
    QString path;
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
        // The canonical path has its links resolved and is empty for a file that doesn't exist. It
        // is stored with native separators, since bindings are compared as text with the running
        // programs' paths.
        const QString canonical = QFileInfo(chooser.selectedFiles().constFirst()).canonicalFilePath();
        // Only a program can be bound: a regular file the user may execute.
        if (!canonical.isEmpty() && platform::isStartableProgramFile(canonical))
            path = QDir::toNativeSeparators(canonical);
        else
            KTXLOG("Not a program: %s", chooser.selectedFiles().constFirst().toUtf8().constData());
    }
    if (!path.isEmpty()) {
        Settings::SetLastUsedSmartProfileAppPath(OrvFile_GetParentFolder(path.toStdString()));
        SetApplicationOfSelectedProfile(path.toStdString());
    }
    // Runs after a cancel as well: the box still stands on "Other..." and the refill puts it back
    // to the stored binding.
    FillProfilesTable();
}

// Warns when the selected profile's binding can't work as expected: the program is missing, or
// several profiles share the binding. No selection, no binding and a binding of its own leave the
// text empty, which hides both the label and the icon.
void Preference::SmartProfileWarning()
{
    PreferenceUi& u = *ui;
    QString warning;
    const std::string uuid = GetSingleSelectedProfileUUID();
    if (const KTXProfile* profile = uuid.empty() ? nullptr : profiles()->FindProfile(uuid)) {
        const std::string bound = profile->AppIdentifier;
        if (bound.empty()) {
            // No binding, no warning.
        } else if (bound != "*" && !OrvFile_Exists(bound)) {
            warning = tr("There is no application at path %1.").arg(QString::fromStdString(bound));
        } else {
            bool ambiguous = false;
            // Asks which profile the manager picks for this binding on the profile's own keypad.
            // If A and B are both bound to "*" and A is returned, A's warning mentions the others
            // and B's says that it won't be executed.
            const std::string first = profiles()->FindProfileForApplication(profile->DeviceUUID, bound, &ambiguous);
            if (ambiguous) {
                const bool executed = first == uuid;
                if (bound == "*") {
                    warning = executed ? tr("This profile is the default profile. However there are other profiles "
                                            "marked as default profile.")
                                       : tr("There are multiple profiles marked as default profile. This profile "
                                            "won't be executed.");
                } else {
                    const QString name =
                        QString::fromStdString(GetApplicationDisplayName(QString::fromStdString(bound)));
                    warning = executed ? tr("This profile will be triggered by the application %1. However, there "
                                            "are other profiles using the same application.")
                                             .arg(name)
                                       : tr("There are multiple profiles using the application %1. This profile "
                                            "won't be executed.")
                                             .arg(name);
                }
            }
        }
    }
    u.autoActivateWarningLabel->setText(warning);
    u.autoActivateWarningIcon->setVisible(!warning.isEmpty());
    u.autoActivateWarningLabel->setVisible(!warning.isEmpty());
}

void Preference::onAppStateChange(Qt::ApplicationState inState)
{
    // While the user was in another program, the bound one may have been installed or removed. The
    // details check the path again, but only if this window is showing.
    if (inState == Qt::ApplicationActive && isVisible())
        RefreshProfileDetails();
    // Runs on each change of state, including when the user leaves for another program, so the
    // combo box finds a recent list of running programs.
    gatherRunningApplications();
}
