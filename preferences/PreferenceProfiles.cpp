// The Profiles tab: the displayed keypad's profiles in their saved order,
// the operations on them (add, rename, delete, duplicate, copy to another
// keypad, export, import) and the application a profile is bound to.
//
// The tab keeps no profile data: every fill reads the profile manager, and
// every operation writes the store and then has the main window load it
// again, after which no page pointer taken before is used.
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
#include "gui/KTXTableWidgetDragRows.h"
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
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>

ORV_DBG_MODULE("PreferenceProfiles")

namespace {

const int kProfileRowHeight = 32;
const int kHandleColumnWidth = 40;
const int kIconColumnWidth = 40;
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

std::string displayedDevice()
{
    return models()->GetDisplayedDeviceUUID();
}

QString rowUUID(const QTableWidgetItem* item)
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// The profile UUID of the menu entry that sent the signal; "" without one.
std::string senderProfileUUID(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    return action ? action->data().toString().toStdString() : std::string();
}

void startForegroundWatch()
{
    StartForegroundWindowHook(KTXForegroundWindowWatchdog::GetInstance());
}

std::function<void()> gRunningApplicationsSource;

void gatherRunningApplications()
{
    if (gRunningApplicationsSource)
        gRunningApplicationsSource();
    else
        GetRunningApplications();
}

} // namespace

void PreferenceTesting::SetRunningApplicationsSource(std::function<void()> source)
{
    gRunningApplicationsSource = std::move(source);
}

// ---------------------------------------------------------------------------
// The table

std::vector<std::string> Preference::GetSelectedProfileUUIDs() const
{
    std::vector<std::string> uuids;
    for (const QTableWidgetItem* item : ui->profilesTable->selectedItems()) {
        const std::string uuid = rowUUID(item).toStdString();
        if (!uuid.empty() && std::find(uuids.begin(), uuids.end(), uuid) == uuids.end())
            uuids.push_back(uuid);
    }
    return uuids;
}

std::string Preference::GetSingleSelectedProfileUUID() const
{
    const std::vector<std::string> uuids = GetSelectedProfileUUIDs();
    if (uuids.size() != 1 || !profiles()->FindProfile(uuids.front()))
        return std::string();
    return uuids.front();
}

void Preference::FillProfilesTable()
{
    PreferenceUi& u = *ui;
    KTXTableWidgetDragRows* table = u.profilesTable;
    const std::string remembered = GetSingleSelectedProfileUUID();
    const std::string deviceId = displayedDevice();
    models()->GetModelForDevice(deviceId, false);

    const bool wasBlocked = table->blockSignals(true);
    table->clear();
    table->setRowCount(0);
    const std::vector<std::string> uuids = profiles()->GetSortedProfileUUIDsForDevice(deviceId);
    table->setRowCount(static_cast<int>(uuids.size()));
    table->setColumnCount(3);
    const QIcon handle(QString::fromStdString(resourceImagePath("list_handle", "png", kResourceImageForScreen)));
    int row = 0;
    for (const std::string& uuid : uuids) {
        const KTXProfile* profile = profiles()->FindProfile(uuid);
        if (!profile)
            continue;
        const QString id = QString::fromStdString(uuid);
        table->setRowHeight(row, kProfileRowHeight);

        auto* handleItem = new QTableWidgetItem(handle, QString());
        handleItem->setFlags(handleItem->flags() & ~Qt::ItemIsEditable);
        handleItem->setData(Qt::UserRole, id);
        table->setItem(row, 0, handleItem);

        auto* nameItem = new QTableWidgetItem(QString::fromStdString(profile->Name.empty() ? uuid : profile->Name));
        nameItem->setData(Qt::UserRole, id);
        table->setItem(row, 1, nameItem);

        auto* button = new QPushButton();
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QStringLiteral("background-color: transparent;"));
        button->setIcon(
            QIcon(GetApplicationIcon(QString::fromStdString(profile->AppIdentifier), kApplicationIconForProfileTable)));
        button->setIconSize(QSize(24, 24));
        button->setProperty("ProfileUUID", id);
        KTXSafeConnect::Connect(button, SIGNAL(clicked()), this, SLOT(onAppIconClicked()));
        table->setCellWidget(row, 2, button);
        ++row;
    }
    SetProfilesTableHeight();

    if (!remembered.empty() && profiles()->FindProfile(remembered)) {
        SelectProfileRow(remembered);
    } else {
        RefreshProfileDetails();
        RefreshProfileButtons();
    }
    table->blockSignals(wasBlocked);
}

void Preference::SetProfilesTableHeight()
{
    KTXTableWidgetDragRows* table = ui->profilesTable;
    const int devices = static_cast<int>(models()->GetSortedDeviceUUIDs().size());
    const int rows = table->rowCount();
    const int counted = devices <= 1 ? rows - 1 : rows;
    const int header = table->horizontalHeader()->isVisible() ? table->horizontalHeader()->height() : 0;
    if (counted * kProfileRowHeight >= 243)
        table->setFixedHeight(devices <= 1 ? 275 : 243);
    else
        table->setFixedHeight(header + rows * kProfileRowHeight);

    const int verticalHeader = table->verticalHeader()->isVisible() ? table->verticalHeader()->width() : 0;
    int nameWidth = table->width() - verticalHeader - kHandleColumnWidth - kIconColumnWidth;
    // Whether the rows need the scroll bar at the new height: the bar's own
    // visibility follows only at the next layout (after a drag it still
    // shows for the row the move added for a moment).
    const int viewHeight = table->height() - 2 * table->frameWidth() - header;
    const bool scrolls =
        table->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (table->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && rows * kProfileRowHeight > viewHeight);
    if (scrolls)
        nameWidth -= table->verticalScrollBar()->sizeHint().width();
    table->setColumnWidth(0, kHandleColumnWidth);
    table->setColumnWidth(1, nameWidth);
    table->setColumnWidth(2, kIconColumnWidth);
}

void Preference::SaveProfileOrderFromTable()
{
    const QTableWidget* table = ui->profilesTable;
    std::vector<std::string> order;
    for (int row = 0; row < table->rowCount(); ++row) {
        const std::string uuid = rowUUID(table->item(row, 0)).toStdString();
        if (!uuid.empty())
            order.push_back(uuid);
    }
    Settings::SetProfilesSorting(displayedDevice(), order);
}

void Preference::RefreshAllProfilesUI(bool inRecreateProfilesUI, bool inSaveProfileSortingFromTableView)
{
    if (inSaveProfileSortingFromTableView)
        SaveProfileOrderFromTable();
    const std::string affected = !ui->cb_devices_prof->isHidden()
                                     ? ui->cb_devices_prof->currentData().toString().toStdString()
                                     : displayedDevice();
    if (auto* window = dynamic_cast<QObject*>(GetMainWindowInterface()))
        KTXSafeConnect::SafeInvoke(window, "ReloadProfiles", Qt::DirectConnection, Q_ARG(bool, false),
                                   Q_ARG(bool, true), Q_ARG(std::string, affected));
    else
        KTXLOG("No main window to load the profiles again");
    if (inRecreateProfilesUI)
        FillProfilesTable();
}

void Preference::RowsSortingDidChangeSlot()
{
    RefreshAllProfilesUI(true, true);
}

void Preference::SelectProfileRow(const std::string& inProfileUUID)
{
    QTableWidget* table = ui->profilesTable;
    const bool wasBlocked = table->blockSignals(true);
    const QString id = QString::fromStdString(inProfileUUID);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowUUID(table->item(row, 0)) == id) {
            table->selectRow(row);
            break;
        }
    }
    RefreshProfileDetails();
    RefreshProfileButtons();
    table->blockSignals(wasBlocked);
}

void Preference::RefreshProfileDetails()
{
    PreferenceUi& u = *ui;
    u.selectProfileLabel->setText(u.profilesTable->selectedItems().size() > 1 ? tr("Multiple profiles selected")
                                                                              : tr("Select a profile"));
    const std::string uuid = GetSingleSelectedProfileUUID();
    const bool single = !uuid.empty();
    u.selectProfileLabel->setVisible(!single);
    u.autoActivateComboBox->setVisible(single);
    u.autoActivateLabel->setVisible(single);
    u.autoActivateDescriptionLabel->setVisible(single);
    FillApplicationCombo(uuid);
    SmartProfileWarning();
}

void Preference::RefreshProfileButtons()
{
    std::vector<std::string> existing;
    for (const std::string& uuid : GetSelectedProfileUUIDs()) {
        if (profiles()->FindProfile(uuid))
            existing.push_back(uuid);
    }
    BuildProfileOptionMenu(existing);
    ui->minusProfileButton->setEnabled(!ui->profilesTable->selectedItems().isEmpty());
}

void Preference::onProfileSelectionChangedSlot()
{
    RefreshProfileDetails();
    RefreshProfileButtons();
    const std::string uuid = GetSingleSelectedProfileUUID();
    if (!uuid.empty())
        selectTableRowWithId(ui->profilesTable, uuid, true);
}

void Preference::onAppIconClicked()
{
    const QObject* button = sender();
    const QString uuid = button ? button->property("ProfileUUID").toString() : QString();
    if (!uuid.isEmpty())
        SelectProfileRow(uuid.toStdString());
}

// ---------------------------------------------------------------------------
// Menus

void Preference::onProfileTableContextMenuEvent(QPoint inPos)
{
    QTableWidget* table = ui->profilesTable;
    const QTableWidgetItem* item = table->itemAt(inPos);
    const std::string uuid = rowUUID(item).toStdString();
    if (uuid.empty())
        return;
    if (table->selectedItems().size() > 1)
        SelectProfileRow(uuid);
    BuildProfileContextMenu(uuid);
    profileContextMenu.exec(table->viewport()->mapToGlobal(inPos));
}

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
    copyMenu->clear();
    copyMenu->setTitle(tr("Copy to"));
    for (const std::string& id : targets) {
        QAction* action = copyMenu->addAction(QString::fromStdString(models()->GetDeviceName(id)));
        action->setData(data(id));
        KTXSafeConnect::Connect(action, SIGNAL(triggered()), this, SLOT(CopyProfileMenuSlot()));
    }
    menu->addMenu(copyMenu)->setEnabled(enabled);
}

void Preference::BuildProfileContextMenu(const std::string& inProfileUUID)
{
    profileContextMenu.clear();
    const QString uuid = QString::fromStdString(inProfileUUID);
    const bool enabled = !uuid.isEmpty();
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

void Preference::BuildProfileOptionMenu(const std::vector<std::string>& inProfileUUIDs)
{
    profileOptionsMenu.clear();
    const bool one = inProfileUUIDs.size() == 1;
    const QString first = one ? QString::fromStdString(inProfileUUIDs.front()) : QString();
    auto add = [&](const QString& text, const char* slot) {
        QAction* action = profileOptionsMenu.addAction(text);
        action->setEnabled(one);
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
    KTXSafeConnect::Connect(import, SIGNAL(triggered()), this, SLOT(ImportProfileButtonSlot()));
    add(tr("Export\u2026"), SLOT(ExportProfileMenuSlot()));
}

// ---------------------------------------------------------------------------
// Add, rename, delete

void Preference::onAddProfileButtonClicked()
{
    const std::string deviceId = displayedDevice();
    std::string name;
    for (int n = 1;; ++n) {
        name = "Profile " + std::to_string(n);
        if (!profiles()->ProfileNameExists(name, deviceId))
            break;
    }
    const std::string uuid = profiles()->CreateDefaultProfile(name);
    if (uuid.empty()) {
        KTXLOG("Could not create the profile %s", name.c_str());
        return;
    }
    RefreshAllProfilesUI(true, true);
    if (KTXProfile* profile = profiles()->FindProfile(uuid)) {
        profile->SetDeviceUUID(deviceId, std::string());
        profile->Save();
    }
    RefreshAllProfilesUI(true, true);
    selectTableRowWithId(ui->profilesTable, uuid, true);
}

void Preference::RenameProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        RenameProfile(uuid);
}

void Preference::RenameProfile(std::string inProfileUUID)
{
    if (inProfileUUID.empty())
        return;
    QTableWidget* table = ui->profilesTable;
    const QString id = QString::fromStdString(inProfileUUID);
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, 1);
        if (rowUUID(item) == id) {
            table->editItem(item);
            return;
        }
    }
}

void Preference::CellChangedSlot(int row, int column)
{
    if (ui->profilesTable->mDropInProgress)
        return;
    const QTableWidgetItem* item = ui->profilesTable->item(row, column);
    if (!item)
        return;
    KTXProfile* profile = profiles()->FindProfile(rowUUID(item).toStdString());
    if (!profile)
        return;
    const std::string text = item->text().toStdString();
    if (text == profile->Name)
        return;
    if (text.empty()) {
        RefreshAllProfilesUI(true, false);
        return;
    }
    KTXLOG("Rename profile '%s' to '%s'", profile->Name.c_str(), text.c_str());
    profile->SetName(text);
    profile->Save();
    RefreshAllProfilesUI(false, false);
}

void Preference::onDeleteProfileButtonClicked()
{
    const std::vector<std::string> uuids = GetSelectedProfileUUIDs();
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

void Preference::DeleteProfile(std::string inProfileUUID)
{
    if (inProfileUUID.empty())
        return;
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
    RefreshAllProfilesUI(true, true);
}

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
    RefreshAllProfilesUI(true, true);
}

// ---------------------------------------------------------------------------
// Duplicate, copy

void Preference::DuplicateProfileMenuSlot()
{
    const std::string uuid = senderProfileUUID(sender());
    if (!uuid.empty())
        DuplicateProfile(uuid);
}

void Preference::DuplicateProfile(std::string inProfileUUID)
{
    if (inProfileUUID.empty())
        return;
    const std::string copy = profiles()->DuplicateProfile(inProfileUUID, std::string());
    if (copy.empty()) {
        // An unknown profile (deleted meanwhile) or a copy that failed: the
        // saved order stays as it is.
        KTXLOG("Could not duplicate the profile %s", inProfileUUID.c_str());
        return;
    }
    PlaceDuplicateAfterSource(inProfileUUID, copy);
    RefreshAllProfilesUI(true, false);
    selectTableRowWithId(ui->profilesTable, copy, true);
}

void Preference::PlaceDuplicateAfterSource(const std::string& inSourceUUID, const std::string& inCopyUUID)
{
    const std::string deviceId = displayedDevice();
    std::vector<std::string> order = profiles()->GetSortedProfileUUIDsForDevice(deviceId);
    const auto copy = std::find(order.begin(), order.end(), inCopyUUID);
    if (copy != order.end())
        order.erase(copy);
    const auto source = std::find(order.begin(), order.end(), inSourceUUID);
    if (source != order.end())
        order.insert(source + 1, inCopyUUID);
    Settings::SetProfilesSorting(deviceId, order);
}

void Preference::CopyProfileMenuSlot()
{
    const auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QVariantMap map = action->data().toMap();
    const std::string deviceId = map.value(QStringLiteral("DeviceUUID")).toString().toStdString();
    const QStringList uuids = map.value(QStringLiteral("ProfileUUID")).toStringList();
    if (uuids.isEmpty() || deviceId.empty())
        return;
    for (const QString& uuid : uuids) {
        if (profiles()->DuplicateProfile(uuid.toStdString(), deviceId).empty())
            KTXLOG("Could not copy the profile %s to %s", uuid.toUtf8().constData(), deviceId.c_str());
    }
    RefreshAllProfilesUI(false, false);
}

// ---------------------------------------------------------------------------
// Export

QString Preference::GetProfileDialogFolder() const
{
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

void Preference::ExportProfile(std::string inProfileUUID)
{
    const std::string deviceId = displayedDevice();
    models()->GetModelForDevice(deviceId, false);
    const KTXProfile* top = profiles()->FindTopLevelProfile(inProfileUUID);
    if (!top)
        return;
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
    Settings::SetProfilesLastPath(OrvFile_GetParentFolder(path.toStdString()));
    if (!WriteProfileArchive(path.toStdString(), inProfileUUID, deviceId)) {
        showStyledMessageBox(tr("The profile could not be exported."), QString(), tr("OK"), QString(), false, QString(),
                             nullptr, false);
    }
}

bool Preference::WriteProfileArchive(const std::string& inPath, const std::string& inProfileUUID, const std::string&)
{
    const KTXProfile* top = profiles()->FindTopLevelProfile(inProfileUUID);
    if (!top)
        return false;
    const std::string source = top->Folder;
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
        std::unique_ptr<KTXProfile> loaded = KTXProfileParser::LoadProfileFolder(copy, false);
        if (!loaded) {
            KTXLOG("Could not read the copy of the profile %s", source.c_str());
            return false;
        }
        loaded->ClearDeviceUUID();
        bool saved = loaded->Save();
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
    QFileDialog chooser(this, tr("Import Profile"), GetProfileDialogFolder(),
                        tr("All (*.tessalyPadProfile *.iic);; Profiles (*.tessalyPadProfile);; Legacy .iic (*.iic)"));
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setOptions(QFileDialog::ReadOnly | QFileDialog::HideNameFilterDetails);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString path = chooser.selectedFiles().constFirst();
    if (!path.isEmpty())
        ImportProfile(path.toUtf8().toStdString());
}

void Preference::ImportProfile(std::string inPath)
{
    mCalls << QStringLiteral("ImportProfile %1").arg(QString::fromStdString(inPath));
    Settings::SetProfilesLastPath(OrvFile_GetParentFolder(inPath));
    std::string resave;
    std::vector<std::string> leftOut;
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
    // The store is read again once, for the new profile; its place in the
    // list is kept with the order, which needs no read of its own.
    RefreshAllProfilesUI(true, true);
    // Shown as a pick in the tray shows it: the window's profile chooser and
    // the tray menu name and tick it too.
    if (KTXActionsGridViewModel* model = models()->GetModelForDevice(displayedDevice(), false)) {
        model->SetDisplayedProfile(uuid, false);
        if (MainWindowInterface* window = GetMainWindowInterface())
            window->ShowSwitchedProfileInMenus();
    }
    SaveProfileOrderFromTable();
    FillProfilesTable();
    selectTableRowWithId(ui->profilesTable, uuid, true);
    // An archive made by hand may hold several profiles: the one imported
    // is shown, and the user hears of the others, which were not.
    if (!leftOut.empty()) {
        const KTXProfile* imported = profiles()->FindProfile(uuid);
        showStyledMessageBox(
            tr("Only one profile of the archive was imported."),
            tr("\"%1\" holds more than one profile, but a profile archive carries one: \"%2\" was imported and the "
               "others were left out.")
                .arg(QString::fromStdString(OrvFile_GetFileName(inPath)),
                     QString::fromStdString(imported ? imported->Name : uuid)),
            tr("OK"), QString(), false, QString(), nullptr, false);
    }
    if (!resave.empty())
        ExportProfile(resave);
}

std::string Preference::ImportProfileFile(const std::string& inPath, std::string* outResaveUUID,
                                          std::vector<std::string>* outLeftOut)
{
    if (!OrvFile_FileExists(inPath)) {
        KTXLOG("Nothing to import at %s", inPath.c_str());
        return std::string();
    }
    const std::string deviceId = displayedDevice();
    const std::string extension = OrvFile_GetExtension(inPath);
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
    const std::string folder = temporary.path().toStdString();
    // A save that fails fails the import, which tells the user itself.
    const KTXProfile::SaveFailuresToldByCaller toldHere;
    std::string uuid;
    if (extension == kLegacyProfileExtension) {
        const int answer = showStyledMessageBox(tr("You are about to import a profile with a legacy format."),
                                                tr("Please save it in a new format."), tr("Import and Re-save"),
                                                tr("Import"), false, QString(), nullptr, false);
        KTXLegacyProfile record = KTXProfileLegacyParser::ReadLegacyProfileFile(inPath);
        std::unique_ptr<KTXProfile> page = KTXProfileLegacyParser::ConvertToProfile(record, folder);
        if (page)
            uuid = profiles()->InstallProfile(page.get(), deviceId);
        if (!uuid.empty() && answer == QMessageBox::Yes && outResaveUUID)
            *outResaveUUID = uuid;
    } else {
        // The hardened extraction: the first entry must be the one profile
        // folder; entries outside the folder, links and oversized archives
        // are refused before anything is written.
        const std::string unpacked = ProfileArchive::unpackProfile(inPath, folder, outLeftOut);
        if (!unpacked.empty())
            uuid = profiles()->ImportProfileFolder(unpacked, deviceId);
    }
    return uuid;
}

// ---------------------------------------------------------------------------
// Application binding

QList<RunningApplication> Preference::GetCachedRunningApplications()
{
    if (g_runningApplications.isEmpty())
        gatherRunningApplications();
    return g_runningApplications;
}

void Preference::FillApplicationCombo(const std::string& inProfileUUID)
{
    KTXComboBox* combo = ui->autoActivateComboBox;
    disconnect(combo, SIGNAL(currentIndexChanged(int)), this, SLOT(onAppMenuProcessClicked(int)));
    combo->clear();
    combo->addItem(tr("None"), QStringLiteral("NONE"));
    combo->addItem(QIcon(defaultProfilePixmap()), tr("Default Profile"), QStringLiteral("ALL"));
    combo->setToolTip(QString());
    int current = 0;
    std::string bound;
    if (const KTXProfile* profile = inProfileUUID.empty() ? nullptr : profiles()->FindProfile(inProfileUUID)) {
        bound = profile->AppIdentifier;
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
    combo->insertSeparator(combo->count());
    KTXForegroundWindowWatchdog::GetInstance();
    for (const RunningApplication& application : GetCachedRunningApplications()) {
        if (!bound.empty() && application.executablePath.toStdString() == bound)
            continue;
        combo->addItem(QIcon(application.icon), application.displayName, application.executablePath);
    }
    combo->addItem(tr("Other..."), QStringLiteral("OTHER"));
    combo->setCurrentIndex(current);
    KTXSafeConnect::Connect(combo, SIGNAL(currentIndexChanged(int)), this, SLOT(onAppMenuProcessClicked(int)));
}

void Preference::SetApplicationOfSelectedProfile(const std::string& inAppIdentifier)
{
    KTXProfile* profile = profiles()->FindProfile(GetSingleSelectedProfileUUID());
    if (!profile)
        return;
    profile->AppIdentifier = inAppIdentifier;
    profile->Save();
    if (!inAppIdentifier.empty())
        startForegroundWatch();
}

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
        return;
    } else {
        SetApplicationOfSelectedProfile(choice.toStdString());
    }
    FillProfilesTable();
}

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
    FillProfilesTable();
}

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
    if (inState == Qt::ApplicationActive && isVisible())
        RefreshProfileDetails();
    gatherRunningApplications();
}
