// The main window's tray icon with its menu of profiles per device, the
// "View" menu of the window actions, quitting after the question, and the
// timing of the update checks.
//
// Linux: Qt's X11 tray opens the context menu before it reports the
// activation, and StatusNotifierItem hosts report none at all, so the menu
// is also brought up to date when it is about to show; an activation while
// it is open leaves it as it is. The profile sections (TrayProfileMenus) are
// looked at again after the program has read the store or the keypads or
// their names changed, and what changed is made on the turns after that: an
// opening finds them made and only ticks the profiles shown, so that it
// costs the same with thousands of profiles as with two.
// Without a tray host the icon shows nowhere (a second start of the program
// brings the window up instead).
#include "app/MainWindow.h"
#include "app/MainWindowTesting.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/KTXTessalyPadApplication.h"
#include "app/Startup.h"
#include "app/TrayProfileMenus.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ResourceImages.h"
#include "gui/StyledMessageBox.h"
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

QIcon trayPicture(const char* name)
{
    return QIcon(QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen)));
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
    if (mTrayProfiles)
        mTrayProfiles->Update();
}

void MainWindow::updateTrayMenuForOpening()
{
    if (mTrayProfiles)
        mTrayProfiles->UpdateForOpening();
}

void MainWindow::markTraySectionsStale()
{
    if (mTrayProfiles)
        mTrayProfiles->MarkStale();
}

void MainWindow::RebuildTrayMenu()
{
    if (mTrayMenu)
        return;
    mTrayMenu = new QMenu(this);
    KTXSafeConnect::Connect(mTrayMenu, &QMenu::aboutToShow, this, [this] {
        FinishReadingStore();
        updateTrayMenuForOpening();
    });
    // The configure and quit entries belong to the window, the window
    // entries to the application; only preferences shows in the tray.
    mConfigureAction = new QAction(tr("Configure Tessaly Pad"), this);
    KTXSafeConnect::Connect(mConfigureAction, SIGNAL(triggered()), this, SLOT(bringWindowToFront()));
    mTrayMenu->addAction(mConfigureAction);
    if (auto* application = qobject_cast<KTXTessalyPadApplication*>(QCoreApplication::instance())) {
        mCloseWindowAction = application->CloseWindowAction();
        mMinimizeWindowAction = application->MinimizeWindowAction();
        mPreferencesAction = application->PreferencesAction();
    }
    if (mPreferencesAction)
        mTrayMenu->addAction(mPreferencesAction);
    mQuitAction = new QAction(tr("Quit Tessaly Pad"), this);
    KTXSafeConnect::Connect(mQuitAction, SIGNAL(triggered()), this, SLOT(onQuitEvent()));
    QAction* separator = mTrayMenu->addSeparator();
    mTrayMenu->addAction(mQuitAction);
    // The profile sections go between the configure and the preferences
    // entries.
    mTrayProfiles = new TrayProfileMenus(mTrayMenu, mPreferencesAction ? mPreferencesAction : separator, this,
                                         SLOT(SelectProfile()));
    mTrayProfiles->Update();
}

void MainWindow::RefreshTrayMenuChecks()
{
    // The profiles are reloaded before the tray exists.
    if (mTrayProfiles)
        mTrayProfiles->RefreshChecks();
}

void MainWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The menu may be open already (it was brought up to date as it opened).
    FinishReadingStore();
    if (!mTrayMenu || !mTrayMenu->isVisible())
        updateTrayMenuForOpening();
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
    if (mTrayProfiles)
        mTrayProfiles->NoteClicked(entry);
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
        QuitTheProgram("the quit entry");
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
