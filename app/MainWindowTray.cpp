// The main window's tray icon with its menu of profiles per device, the
// "View" menu of the window actions, quitting after the question, and the
// timing of the update checks.
//
// Linux: Qt's X11 tray opens the context menu before it reports the
// activation, and StatusNotifierItem hosts report none at all, so the menu
// is also brought up to date when it is about to show; an activation while
// it is open leaves it as it is. The menu is made anew only when the
// profiles it lists have changed, and an opening looks at them only after
// the program has read the store again (or the keypads or their names
// changed): at every other opening only the ticks are brought up to date, so
// that an opening costs the same with thousands of profiles as with two, and
// a tray host that keeps the menu it was handed has nothing new to fetch.
// Without a tray host the icon shows nowhere (a second start of the program
// brings the window up instead).
//
// A long list of profiles (more entries than fit a screen comfortably)
// goes into one submenu per device, which scrolls as desktop menus do
// instead of spreading over columns, so that the preferences and quit
// entries always stay in reach. Its entries are made when it first opens.
#include "app/MainWindow.h"
#include "app/MainWindowTesting.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ResourceImages.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfileManager.h"
#include "updates/KTXUsageTracking.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace {

std::function<void()>& quitForTesting()
{
    static std::function<void()> quit;
    return quit;
}

// The longest interval a timer takes, in whole minutes (2^31 - 1 ms).
constexpr int kMaxUpdateCheckMinutes = 35791;
constexpr int kDefaultUpdateCheckMs = 86400000;
// The most profile entries the tray menu lists in place; more go into a
// submenu per device.
constexpr size_t kMostTrayEntriesInPlace = 24;

QIcon trayPicture(const char* name)
{
    return QIcon(QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)));
}

// The top-level profile of the page the device shows ("" for none).
std::string currentProfileOfDevice(const std::string& deviceId)
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(deviceId, false);
    return model ? model->GetDisplayedRootProfileUUID() : std::string();
}

} // namespace

void MainWindow_SetQuitForTesting(std::function<void()> quit)
{
    quitForTesting() = std::move(quit);
}

// ---------------------------------------------------------------------------
// Tray icon and menu

void MainWindow::SetupTrayIcon()
{
    RebuildTrayMenu();
    // The window's own menu bar gets a View menu with the window entries.
    if (mUi && mUi->menuBar) {
        QMenu* view = mUi->menuBar->addMenu(tr("View"));
        for (QAction* action : {mCloseWindowAction, mMinimizeWindowAction, mPreferencesAction})
            if (action)
                view->addAction(action);
        mUi->menuBar->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    mTrayIcon = new QSystemTrayIcon(this);
    mTrayIcon->setContextMenu(mTrayMenu);
    KTXSafeConnect::Connect(mTrayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
                            SLOT(onTrayIconActivated(QSystemTrayIcon::ActivationReason)));
    mTrayIcon->setIcon(trayPicture("ty_menubar_extra_icon_black"));
    mTrayIcon->setToolTip(QStringLiteral("Tessaly Pad"));
    mTrayIcon->show();
}

void MainWindow::UpdateTrayMenu()
{
    // The store read whole since the last look fills the sections in, even
    // when the profile store read its rest by itself.
    const bool wholeStore = KTXProfileManager::GetInstance()->IsStoreReadWhole();
    if (!mTrayMenuBuilt || mTraySectionsStale || wholeStore != mTraySectionsOfWholeStore) {
        std::vector<TraySection> sections = currentTraySections();
        mTraySectionsStale = false;
        mTraySectionsOfWholeStore = wholeStore;
        if (!mTrayMenuBuilt || sections != mTraySections) {
            rebuildTrayMenuFrom(std::move(sections));
            return;
        }
    }
    RefreshTrayMenuChecks();
}

void MainWindow::RebuildTrayMenu()
{
    mTraySectionsOfWholeStore = KTXProfileManager::GetInstance()->IsStoreReadWhole();
    mTraySectionsStale = false;
    rebuildTrayMenuFrom(currentTraySections());
}

void MainWindow::rebuildTrayMenuFrom(std::vector<TraySection> sections)
{
    // The profile entries of the last build. Headers and separators
    // belong to the menu, whose clear frees them; the submenus take their
    // entries with them.
    for (QAction* action : mTrayMenuActions)
        if (action && action->isCheckable())
            delete action;
    mTrayMenuActions.clear();
    for (QMenu* menu : mTrayProfileMenus)
        delete menu;
    mTrayProfileMenus.clear();
    mTrayProfileEntries.clear();
    mTrayTickedEntries.clear();
    if (!mTrayMenu) {
        mTrayMenu = new QMenu(this);
        KTXSafeConnect::Connect(mTrayMenu, &QMenu::aboutToShow, this, [this] {
            FinishReadingStore();
            UpdateTrayMenu();
        });
    }
    mTrayMenu->clear();
    // The configure and quit entries belong to the window and survive.
    if (!mConfigureAction) {
        mConfigureAction = new QAction(tr("Configure Tessaly Pad"), this);
        KTXSafeConnect::Connect(mConfigureAction, SIGNAL(triggered()), this, SLOT(bringWindowToFront()));
    }
    mTrayMenuActions.push_back(mConfigureAction);
    mTrayMenu->addAction(mConfigureAction);
    mTraySections = std::move(sections);
    addTrayProfileSections(mTraySections);
    // The window entries come from the application; only preferences shows
    // in the tray.
    if (auto* application = qobject_cast<KTXTessalyPadApplication*>(QCoreApplication::instance())) {
        mCloseWindowAction = application->CloseWindowAction();
        mMinimizeWindowAction = application->MinimizeWindowAction();
        mPreferencesAction = application->PreferencesAction();
    }
    for (QAction* action : {mCloseWindowAction, mMinimizeWindowAction, mPreferencesAction})
        if (action)
            mTrayMenuActions.push_back(action);
    if (mPreferencesAction)
        mTrayMenu->addAction(mPreferencesAction);
    if (!mQuitAction) {
        mQuitAction = new QAction(tr("Quit Tessaly Pad"), this);
        KTXSafeConnect::Connect(mQuitAction, SIGNAL(triggered()), this, SLOT(onQuitEvent()));
    }
    mTrayMenuActions.push_back(mQuitAction);
    mTrayMenu->addSeparator();
    mTrayMenu->addAction(mQuitAction);
    mTrayMenuBuilt = true;
    RefreshTrayMenuChecks();
}

std::vector<MainWindow::TraySection> MainWindow::currentTraySections()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    std::vector<TraySection> sections;
    // The sections come once the start has read the whole store.
    if (!profiles->IsStoreReadWhole())
        return sections;
    const std::vector<std::string> devices = models->GetSortedDeviceUUIDs();
    for (const std::string& deviceId : devices) {
        const std::vector<const KTXProfile*> pages = profiles->GetSortedProfilesForDevice(deviceId);
        if (pages.size() < 2 && devices.size() < 2)
            continue;
        TraySection section;
        section.deviceId = deviceId;
        section.header = devices.size() >= 2 ? QString::fromStdString(models->GetDeviceName(deviceId)) : tr("Profiles");
        section.profiles.reserve(pages.size());
        for (const KTXProfile* profile : pages)
            section.profiles.emplace_back(profile->UUID, profile->Name.empty() ? profile->UUID : profile->Name);
        sections.push_back(std::move(section));
    }
    return sections;
}

void MainWindow::addTrayProfileSections(const std::vector<TraySection>& sections)
{
    size_t entries = 0;
    for (const TraySection& section : sections)
        entries += section.profiles.size();
    const bool inSubmenus = entries > kMostTrayEntriesInPlace;
    for (const TraySection& section : sections) {
        mTrayMenu->addSeparator();
        if (inSubmenus) {
            auto* menu = new QMenu(section.header, mTrayMenu);
            makeMenuScrollable(menu);
            // The section is copied: a rebuild replaces the one it came from.
            KTXSafeConnect::Connect(menu, &QMenu::aboutToShow, this, [this, menu, section] {
                if (menu->isEmpty())
                    addTrayProfileEntries(menu, section);
            });
            mTrayProfileMenus.push_back(menu);
            mTrayMenu->addMenu(menu);
        } else {
            auto* headerAction = new QAction(section.header, mTrayMenu);
            headerAction->setEnabled(false);
            headerAction->setCheckable(false);
            mTrayMenuActions.push_back(headerAction);
            mTrayMenu->addAction(headerAction);
            addTrayProfileEntries(mTrayMenu, section);
        }
        mTrayMenu->addSeparator();
    }
}

void MainWindow::addTrayProfileEntries(QMenu* menu, const TraySection& section)
{
    // Entries of the tray menu itself are freed by the next rebuild, those
    // of a submenu with it.
    const bool inPlace = menu == mTrayMenu;
    for (const auto& [uuid, name] : section.profiles) {
        auto* entry = new QAction(QString::fromStdString(name), menu);
        entry->setCheckable(true);
        entry->setData(QString::fromStdString(uuid));
        KTXSafeConnect::Connect(entry, SIGNAL(triggered()), this, SLOT(SelectProfile()));
        if (inPlace)
            mTrayMenuActions.push_back(entry);
        mTrayProfileEntries.insert(QString::fromStdString(uuid), entry);
        menu->addAction(entry);
    }
    RefreshTrayMenuChecks();
}

void MainWindow::RefreshTrayMenuChecks()
{
    // The profiles are reloaded before the tray exists; a menu without
    // profile entries (the start's, before the whole store is read) has
    // nothing to tick.
    if (!mTrayMenu || mTrayProfileEntries.isEmpty())
        return;
    // A switch touches the entries of the profiles shown before and now, not
    // every profile's entry, and asks the keypads of the menu's sections
    // alone, without listing the keypads of every profile.
    QSet<QAction*> ticked;
    for (const TraySection& section : mTraySections) {
        const std::string uuid = currentProfileOfDevice(section.deviceId);
        if (uuid.empty())
            continue;
        const QString key = QString::fromStdString(uuid);
        for (auto entry = mTrayProfileEntries.constFind(key);
             entry != mTrayProfileEntries.constEnd() && entry.key() == key; ++entry)
            ticked.insert(entry.value());
    }
    for (QAction* entry : qAsConst(mTrayTickedEntries))
        if (!ticked.contains(entry))
            entry->setChecked(false);
    for (QAction* entry : qAsConst(ticked))
        entry->setChecked(true);
    mTrayTickedEntries = ticked;
}

void MainWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The menu may be open already (it was brought up to date as it opened).
    FinishReadingStore();
    if (!mTrayMenu || !mTrayMenu->isVisible())
        UpdateTrayMenu();
    if (reason == QSystemTrayIcon::DoubleClick) {
        showMinimized();
        BringWidgetToFront(this);
        KTXUsageTracking::instance()->RecordMainWindowOpened();
    }
}

void MainWindow::SelectProfile()
{
    auto* entry = qobject_cast<QAction*>(sender());
    if (!entry) {
        KTXLOG("SelectProfile: not called by a menu entry");
        return;
    }
    // The click toggled it: the next refresh ticks it again or not.
    if (mTrayProfileEntries.contains(entry->data().toString(), entry))
        mTrayTickedEntries.insert(entry);
    const std::string uuid = entry->data().toString().toStdString();
    if (uuid.empty()) {
        KTXLOG("SelectProfile: the entry names no profile");
        return;
    }
    const KTXProfile* profile = KTXProfileManager::GetInstance()->FindProfile(uuid);
    if (!profile) {
        KTXLOG("SelectProfile: no profile %s", uuid.c_str());
        return;
    }
    KTXActionsGridViewModel* model =
        KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(profile->DeviceUUID, false);
    if (!model)
        return;
    model->SetDisplayedProfile(uuid, false);
    ShowSwitchedProfileInMenus();
}

void MainWindow::ShowSwitchedProfileInMenus()
{
    RefreshTrayMenuChecks();
    if (mKeyGridView)
        mKeyGridView->UpdateProfilesComboBox();
}

void MainWindow::UpdateProfileMenus()
{
    markTraySectionsStale();
    RefreshTrayMenuChecks();
    if (mKeyGridView) {
        mKeyGridView->UpdateProfilesComboBox();
        mKeyGridView->UpdateAllUISlot(
            QString::fromStdString(KTXMultiDevicesModelManager::GetInstance()->GetDisplayedDeviceUUID()));
    }
}

void MainWindow::toggleTrayIcon()
{
    if (!mTrayIcon)
        return;
    mTrayIconIsBlack = !mTrayIconIsBlack;
    mTrayIcon->setIcon(trayPicture(mTrayIconIsBlack ? "ty_menubar_extra_icon_black" : "ty_menubar_extra_icon_white"));
}

// ---------------------------------------------------------------------------
// Quitting

void MainWindow::onQuitEvent()
{
    // An edit in progress is dropped first.
    if (mKeyGridView) {
        mKeyGridView->DeleteDetailViewForm();
        mKeyGridView->cancelSelectedKeyButton();
    }
    if (!Settings::GetDontShowQuitMessage()) {
        bool ticked = false;
        const int answer =
            showStyledMessageBox(tr("Do you want to quit Tessaly Pad?"),
                                 tr("Pressing keys won't have any effect until you launch this app again."), tr("Quit"),
                                 tr("Cancel"), true, tr("Don't ask me again"), &ticked, false);
        if (answer != QMessageBox::Yes)
            return;
        if (ticked)
            Settings::SetDontShowQuitMessage(true);
    }
    KTXLOG("User quit Tessaly Pad application.");
    if (quitForTesting())
        quitForTesting()();
    else
        QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Update checks

void MainWindow::SetupRepeatCheckForUpdate()
{
    if (Settings::GetBackgroundUpdateCheckDisabled()) {
        KTXLOG("Background check for updates is disabled");
        return;
    }
    // Set up once.
    if (mUpdateCheckTimer)
        return;
    // The user's interval in minutes, within what the timer holds; the
    // default for none.
    int interval = kDefaultUpdateCheckMs;
    int minutes = Settings::GetUpdateCheckTime();
    if (minutes > kMaxUpdateCheckMinutes) {
        KTXLOG("Update check every %d minutes does not fit the timer: every %d minutes instead", minutes,
               kMaxUpdateCheckMinutes);
        minutes = kMaxUpdateCheckMinutes;
    }
    if (minutes > 0)
        interval = minutes * 60000;
    mUpdateCheckTimer = new QTimer(this);
    KTXSafeConnect::Connect(mUpdateCheckTimer, SIGNAL(timeout()), this, SLOT(checkForUpdate()));
    mUpdateCheckTimer->start(interval);
}

void MainWindow::checkForUpdate(bool showUpToDateMessageBox, UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType)
{
    if (UpdatesMgr* updates = UpdatesMgr::instance())
        updates->checkForUpdate(showUpToDateMessageBox, inSoftwareCheckType);
}

void MainWindow::onPerformCheckForUpdate()
{
    checkForUpdate(false, UpdatesMgr::kSoftwareCheckAtStartup);
}

void MainWindow::notifyUpdateAvailable(UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType)
{
    // A periodic find does not pop up over a full-screen program.
    if (inSoftwareCheckType == UpdatesMgr::kSoftwareCheckPeriodic && IsForegroundWindowFullScreen()) {
        KTXLOG("Update available, not shown over the full-screen foreground window");
        return;
    }
    BringWidgetToFront(UpdatesMgr::instance());
}
