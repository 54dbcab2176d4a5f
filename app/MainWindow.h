// The main window: the program's composition root. Its constructor creates
// and connects every other part of the program; it draws its own title bar,
// hides in the tray when the user closes it, reports the computer's suspend
// and resume to the device layer and holds the property form of the selected
// key in its detail-view container.
//
// GUI thread only.
#pragma once

#include "gui/MainWindowInterface.h"
#include "updates/UpdatesMgr.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class ActionListModel;
class ClickLabel;
class KeyItemGridView;
class KorvainClientIdentifier;
class KTXAction;
class KTXUpdateProgressDialog;
class ListViewDelegate;
class QAction;
class QDialog;
class QFrame;
class QLabel;
class QListView;
class QMenu;
class QMenuBar;
class QMessageBox;
class QMouseEvent;
class QTimer;
class TrayProfileMenus;

namespace platform {
class SleepMonitor;
}

// The window's widgets, as the set-up builds them (object names are the
// members' names).
struct MainWindowUi
{
    QWidget* centralWidget = nullptr;
    ClickLabel* clb_TB_L = nullptr;
    ClickLabel* clb_TB_1 = nullptr;
    ClickLabel* clb_TB_Icon = nullptr;
    ClickLabel* clb_TB_Name = nullptr;
    ClickLabel* clb_TB_3 = nullptr;
    ClickLabel* clb_TB_4 = nullptr;
    ClickLabel* clb_TB_5 = nullptr;
    ClickLabel* clb_TB_R = nullptr;
    QFrame* line = nullptr;
    QWidget* widget = nullptr;
    KeyItemGridView* op_wig_gridView = nullptr;
    QWidget* op_wig_detailView = nullptr;
    QLabel* lb_text = nullptr;
    QFrame* frame = nullptr;
    QFrame* line_2 = nullptr;
    QListView* listView = nullptr;
    QMenuBar* menuBar = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

class MainWindow : public QMainWindow, public MainWindowInterface
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The category under which the catalogue list shows the action (empty
    // until the catalogue list exists).
    QString categoryNameForAction(const std::string& actionId) const override;
    // Adds the category of that (shown) name with its actions to the
    // catalogue list; an unknown name is logged and adds nothing.
    void addActionListForCategory(const std::string& name);

    // Builds the title bar; run by the constructor and once more by main
    // after the window flags are set.
    void RestyleTitleBar();

    // Follows suspend and resume through the login manager on that bus (the
    // constructor uses the system bus); a second call replaces the first.
    void WatchSleep(const QDBusConnection& bus);

    // The built-in firmware versions read at start.
    QString BuiltinFirmwareVersion15() const { return mBuiltinFirmwareVersion15; }
    QString BuiltinFirmwareVersion6() const { return mBuiltinFirmwareVersion6; }
    bool IsQuitting() const { return mIsQuitting; }
    bool IsDragging() const { return mIsDragging; }
    KeyItemGridView* KeyGridView() const { return mKeyGridView; }
    QSystemTrayIcon* TrayIcon() const { return mTrayIcon; }
    QMenu* TrayMenu() const { return mTrayMenu; }
    // The repeating update check; null when background checks are off.
    QTimer* UpdateCheckTimer() const { return mUpdateCheckTimer; }

    // The start reads the pages the window and the keypads show first, and
    // the rest of the profile store once the window has painted (or at
    // once when it is not shown): this reads the rest now, runs the start's
    // steps that need the whole store (the unbound profiles spread over the
    // keypads) and fills in the lists that showed only what was read first.
    // Nothing when the start left nothing to do.
    void FinishReadingStore();
    // FinishReadingStore in turns, between which the GUI thread serves its
    // events (the keypads' presses among them): each turn takes in the pages
    // read meanwhile on worker threads, and once every page is in, each of
    // the steps that end the read takes a turn of its own, or, where it goes
    // over every profile (the sort for display, the profile list), a turn
    // for each kEndStepSlice profiles and one to end it.
    void ReadStoreInTurns();
    // How long a turn of that read holds the GUI thread while it takes in
    // pages, about: a key pressed meanwhile waits no longer.
    static constexpr std::chrono::milliseconds kStoreReadTurn{2};
    // How many profiles a turn of the steps that end the read handles at
    // most where the step goes over every profile: at thousands of profiles
    // such a step takes many turns of a fraction of a millisecond each.
    static constexpr size_t kEndStepSlice = 500;
    // A turn of the step that sorts every keypad's profiles for display
    // (KTXProfileManager::SortForDisplayInSlices, keypad by keypad): true
    // when they are sorted (nothing was done).
    static bool SortForDisplayInSlice(size_t entries);
    // Whether the start's read of the store and the steps that end it are
    // done.
    bool IsStoreReadDone() const { return mStoreEndStep == StoreEndStep::Done; }
    // The start's step once the whole store is read: binds every unbound
    // top-level profile of the store to the first known keypad and a copy of
    // it to each further one.
    static void AdoptUnboundProfiles(const std::string& store);

    // While a firmware recovery waits for the devices to settle, starts its
    // 2000 ms again (every device event does); does nothing otherwise.
    void RestartFirmwareRecoveryTimerIfArmed();

    // MainWindowInterface
    void UpdateProfileMenus() override;
    void ShowSwitchedProfileInMenus() override;
    quint64 NativeWindowHandle() const override;

signals:
    void OS_suspend();
    void OS_resumes();

public slots:
    void on_listView_clicked(QModelIndex index);
    void onKeyboardStatusChange(QString deviceId, bool inDeviceConnected);
    void onReportDiagnosis(int err, QString serializedDeviceId);
    void onCheckHIDFWUpdater();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void TitleBarButtonMouseEvent(ClickLabel* pad, QEvent* e);
    void TitleBarButtonMousePressEvent(ClickLabel* pad, QMouseEvent* e);
    void onQuitEvent();
    void cancelSelectedKeyButton();
    void onDeleteKeyItem(KTXAction* inAction);
    void onDeviceNameDidChange(QString inDeviceUUID);
    void notifyUpdateAvailable(UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType);
    void toggleTrayIcon();
    void bringWindowToFront();
    void quitSession();
    void SelectProfile();
    // Loads the profile store again unless it is unchanged since it was
    // read (see MainWindowProfiles.cpp); after the start's first load, a
    // read for the lists alone (no keypad to give a profile) takes the pages
    // the keypads show first and the rest in turns, as the start does.
    void ReloadProfiles(bool inInitialization, bool inRefreshUI, std::string inAffectedDeviceUUID = std::string());
    // After the preferences changed profiles in the store in place: the
    // keypad of inAffectedDeviceUUID, left without a profile, gets a default
    // one; the shown keypad shows a profile that exists; the key grid's
    // profile chooser and the tray menu follow the store by the profiles
    // that changed. Nothing is read again.
    void ShowProfileChanges(std::string inAffectedDeviceUUID);
    void checkForUpdate(bool showUpToDateMessageBox = false,
                        UpdatesMgr::KTXSoftwareCheckType inSoftwareCheckType = UpdatesMgr::kCheckPeriodic);
    void ShowHideDetailViewLabel(bool inShow);
    void PrepareDetailViewForm(QWidget* inDetailViewForm) override;
    void deleteDetailViewForm(QWidget* inDetailViewForm) override;
    void updateDetailViewExplanationText(int inCurrentSelectedKeyButIdx) override;
    void ForegroundAppDidChangeSlot(QString inAppIdentifier);
    void onPerformCheckForUpdate();
    void onDisplayedDevicesListChanged();
    void onDisplayedDeviceUUIDChanged(QString inOldDeviceUUID, QString inNewDeviceUUID);
    // The desktop session is about to end: the window closes instead of
    // hiding. (The session manager's word to end comes as the application's
    // quit event, KTXTessalyPadApplication::event.)
    void onEndOfSession();

protected:
    bool event(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    // The pieces of the construction, in the order the constructor runs them.
    // The shared-memory channels and the bridges to the streaming programs.
    void startBridges();
    // The widgets from the form, their styles, the fixed size and the title bar.
    void buildWindowContents();
    // Device arrivals, key events, suspend and resume, and update offers.
    void connectDeviceSignals();
    // The foreground-application watch, the session's end and sleep.
    void connectSessionSignals();
    // Arms the reading of the rest of the store that the start left.
    void readRestOfStoreOnceShown();
    void SetupTrayIcon();
    void SetupActionList();
    void SetupRepeatCheckForUpdate();
    // The tray menu: the configure entry, one section of profiles per device
    // (TrayProfileMenus), the preferences and quit entries. Made once.
    void RebuildTrayMenu();
    // Brings the profile sections up to date when they may have changed (a
    // long one is made over later turns), and ticks the profiles shown.
    void UpdateTrayMenu();
    // The same for the menu about to show: its sections are whole then.
    void updateTrayMenuForOpening();
    // What the tray menu lists may have changed: a load of the store, the
    // end of the start's read, the keypads, their names. The sections are
    // looked at on the next turn, and what changed is made from there on.
    void markTraySectionsStale();
    // After a reload: a keypad with profiles is shown (the preferred one
    // when the shown one has none), with its preferred profile.
    void showPreferredDeviceAndProfile();
    // The same without the profile menus brought up to date.
    void choosePreferredDeviceAndProfile();
    // Runs the next step that ends the start's read of the store, whole or,
    // inSlices, a slice of it (the step stays until its last turn).
    void runStoreEndStep(bool inSlices);
    // The firmware recovery's question, and what follows the user's yes:
    // the busy dialog while the devices settle, then onCheckHIDFWUpdater.
    void askForFirmwareRecovery();
    void prepareFirmwareRecovery();
    // Ticks exactly the profile entries of the profiles the devices show,
    // touching only the entries ticked before and those to tick now.
    void RefreshTrayMenuChecks();
    void setTitleBarButtonPicture(ClickLabel* pad, const char* suffix);

    KeyItemGridView* mKeyGridView = nullptr;
    KorvainClientIdentifier* mClientIdentifier = nullptr;
    MainWindowUi* mUi = nullptr;
    QSystemTrayIcon* mTrayIcon = nullptr;
    QMenu* mTrayMenu = nullptr;
    // The tray menu's sections of profiles.
    TrayProfileMenus* mTrayProfiles = nullptr;
    QAction* mConfigureAction = nullptr;
    QAction* mCloseWindowAction = nullptr;
    QAction* mMinimizeWindowAction = nullptr;
    QAction* mPreferencesAction = nullptr;
    QAction* mQuitAction = nullptr;
    bool mTrayIconIsBlack = false; // the picture toggleTrayIcon set last
    ActionListModel* mActionListModel = nullptr;
    ListViewDelegate* mActionListDelegate = nullptr;
    bool mIsDragging = false;
    bool mIsOverTitleBarButton = false;
    bool mIsQuitting = false;
    bool mIsDestroying = false;
    QTimer* mUpdateCheckTimer = nullptr;
    QPointer<KTXUpdateProgressDialog> mFirmwareProgressDialog; // the dialog deletes itself when closed
    QTimer* mFirmwareRecoveryTimer = nullptr;
    QPointer<QMessageBox> mFirmwareRecoveryQuestion; // deletes itself when answered
    QSet<QString> mFirmwareRecoveryNodes;            // the keypad nodes a recovery was offered for
    QString mBuiltinFirmwareVersion15;
    QString mBuiltinFirmwareVersion6;
    // The steps that end the start's read of the store once every page is
    // in, in their order: the unbound profiles spread over the keypads (only
    // at the start), each keypad's profiles sorted for display, the keypad
    // and profile shown, the profile list, the tray menu and the device
    // list. The next one to run (Done: none is left, or the start's read is
    // done), and whether the window's first paint is still to ask for the
    // read.
    enum class StoreEndStep
    {
        AdoptUnbound,
        SortForDisplay,
        ShowPreferred,
        ListProfiles,
        FillTrayMenu,
        ListDevices,
        Done,
    };
    StoreEndStep mStoreEndStep = StoreEndStep::Done;
    bool mStoreReadOnPaint = false;
    // A turn of ReadStoreInTurns is queued already.
    bool mStoreTurnQueued = false;
    // Queues the next turn of ReadStoreInTurns, unless one is queued.
    void queueStoreTurn();
    QDialog* mNewDeviceDialog = nullptr;
    QString mNewDeviceId;
    platform::SleepMonitor* mSleepMonitor = nullptr;
};

// The main window; the first call creates it with that parent. During the
// constructor it already answers the window being built.
MainWindow* mainWindowInstance(QWidget* parent = nullptr);
