// The preferences dialog: a frameless window with its own title bar and the
// tabs General (the displayed keypad: choice, name, brightness, serial
// number, firmware and its update, forgetting a keypad; the check for a new
// version of the program), Accounts (the linked streaming-service accounts)
// and Profiles (the displayed keypad's profiles in their saved order, the
// operations on them, and the application each one is bound to).
//
// One exists at a time: CreateInstance makes it once the main window is
// built, with the main window as parent, and GetInstance answers it (null
// before and after). Closing only hides it. While it exists it is registered
// with the main-window interface (gui/MainWindowInterface.h), through which
// the actions and the bridges reach it by name; it reaches the main window
// through its parent's slots and the registered main window's
// ShowProfileChanges(std::string), by name, only. The profile operations
// change the profile store and the profiles in memory in place (the store
// is not read again), then have the table and the main window's lists
// follow (ShowProfileChanges): a page pointer is never kept across one.
//
// GUI thread only. The widget tree is built in the constructor; styles,
// menus, tables and the remaining connections are set up the first time the
// dialog is brought up (InitializeUI).
#pragma once

#include "gui/RunningApplications.h"
#include "services/accounts/AccountAbstract.h"

#include <QDialog>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <list>
#include <string>
#include <vector>

class ClickLabel;
class KTXComboBox;
class QCloseEvent;
class QKeyEvent;
class QMouseEvent;
class QShowEvent;
class QSlider;
struct PreferenceUi;

class Preference : public QDialog
{
    Q_OBJECT

public:
    // Makes the dialog once (later calls answer the existing one).
    static Preference* CreateInstance(QWidget* parent);
    // The dialog; null until CreateInstance made it.
    static Preference* GetInstance();

    ~Preference() override;

    // The keypad brightness slider (percent, 0 to 100).
    QSlider* BrightnessSlider() const;

    // Imports a profile file (UTF-8 path) into the profile store; ignored
    // without a dialog (the dialog's ImportProfile slot).
    static void ImportProfile(Preference* dialog, const std::string& path);

    // The version text of a firmware image: for every occurrence of marker,
    // the NUL-terminated text that begins skip bytes after the marker's end
    // (the last occurrence wins), at most 31 characters. Empty when the file
    // cannot be read or holds no marker.
    static QString getFwVersionFromBin(const QString& path, const QString& marker, int skip);

    // An account's name and e-mail address as the Accounts tab shows them:
    // an e-mail value without "@" is dropped, a name equal to the e-mail is
    // dropped, " (<e-mail>)" is cut off the end of the name, and a name of
    // the form "name (address@host)" without e-mail value is split in two.
    static void SplitAccountNameAndEmail(const QString& displayName, const QString& emailValue, QString* name,
                                         QString* email);

public slots:
    // Sets the dialog up (once), selects the tab when index >= 0 (-1 keeps
    // the current one), refreshes the device rows and the profile table and
    // brings the dialog to the front.
    void ShowAtTab(int index);
    // ShowAtTab(1) and ShowAtTab(2); nothing while the widget tree is missing.
    void ShowAccountsTab();
    void ShowProfilesTab();

public:
    // Refreshes the device rows when the dialog is visible and that device
    // is the displayed one (after it connected or went away).
    void RefreshForDeviceIfDisplayed(const std::string& deviceId);

    // The profile table of the displayed device in the device's order, its
    // rows changed by what changed since the last fill, with the single
    // selection kept; the detail pane (the binding of the one selected
    // profile); the delete button and the option menu.
    void FillProfilesTable();
    void RefreshProfileDetails();
    void RefreshProfileButtons();

    // The selected profiles' UUIDs, in the table's selection order, each
    // once; the one selected profile's UUID when exactly one is selected and
    // exists, else "".
    std::vector<std::string> GetSelectedProfileUUIDs() const;
    std::string GetSingleSelectedProfileUUID() const;
    // Selects the first row of the profile, without reporting a selection
    // change, and refreshes the pane and the buttons.
    void SelectProfileRow(const std::string& inProfileUUID);
    // The chooser and the warning of the detail pane.
    void FillApplicationCombo(const std::string& inProfileUUID);
    void SmartProfileWarning();
    // A copy of the running-application list, made first when it is empty.
    static QList<RunningApplication> GetCachedRunningApplications();

    // What the dialog was asked to do, in order, for the window's tests.
    const QStringList& Calls() const { return mCalls; }

signals:
    void deviceNameDidChange(QString inDeviceUUID);

public slots:
    // The account manager added or changed an account: the table is filled
    // again and a new account is selected.
    void onAccountsDidChange(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                             bool inIsNewAccount);

    // Brightness slider: every value goes to the displayed keypad and into
    // the settings; a double click sets 80.
    void onBrightnessValueChanged(int val);
    void onDoubleClickBrightnessBar();

    // Accounts tab: link a new account (sender: a services-menu entry),
    // remove the selected one after a question, open the service's web site,
    // select the row of a clicked service icon.
    void onAddAccountButtonClicked();
    void onDeleteAccountButtonClicked();
    void onOpenWebsiteButtonClicked();
    void onAccountIconClicked();

    // General tab buttons.
    void onUpdateFWButtonClicked();
    void onUpdateSWButtonClicked();
    void onForgetDeviceButtonClicked();

    // Profiles tab: the binding chooser's picks, the executable chooser, the
    // program gaining or losing the focus (the running applications are
    // gathered again).
    void onAppMenuProcessClicked(int inComboBoxIndex);
    void onAppMenuChooseAppFromDisk();
    void onAppStateChange(Qt::ApplicationState inState);
    // The profile operations. The menu slots read their profile from the
    // sending menu entry's data. A new, imported or duplicated profile is
    // taken into the store in memory and placed in the list (a new or
    // imported one at its end, a copy right below its source); the order
    // then saved is its short form.
    void onAddProfileButtonClicked();
    void ImportProfileButtonSlot();
    // Imports a ".tessalyPadProfile" archive or an ".iic" file for the
    // displayed device, shows it on the keypad and selects it.
    void ImportProfile(std::string inPath);
    void RenameProfileMenuSlot();
    void RenameProfile(std::string inProfileUUID);
    void CopyProfileMenuSlot();
    void ExportProfileMenuSlot();
    void ExportProfile(std::string inProfileUUID);
    void DuplicateProfileMenuSlot();
    void DuplicateProfile(std::string inProfileUUID);
    void onDeleteProfileButtonClicked();
    void DeleteProfileMenuSlot();
    void DeleteProfile(std::string inProfileUUID);
    void DeleteProfiles(std::list<std::string> inProfileUUIDs);

    // Title-bar button pictures: "_over" while the pointer is on the button,
    // "_down" while it is pressed.
    void TitleBarButtonMouseEvent(ClickLabel* pad, QEvent* e);
    void TitleBarButtonMousePressEvent(ClickLabel* pad, QMouseEvent* e);

    // A name typed into the table: stored unless it is empty or the same.
    void ProfileNameEditedSlot(QString inProfileUUID, QString inName);
    // Rows dragged to another place (the store has the new order already).
    void RowsSortingDidChangeSlot();

private slots:
    // Paints the tab captions and moves the line under the tab bar so that
    // it leaves a gap under the current tab.
    void on_tabWidget_currentChanged(int index);
    // A device chosen in either device chooser becomes the displayed device.
    void onDeviceIndexChanged(int index);
    // The device icons pop their chooser up.
    void DeviceIconClickedSlot();
    void DeviceIconInProfilesClickedSlot();
    // The desktop session ends: the dialog closes.
    void onEndOfSession();

private:
    // Profiles tab. After every change: the main window's lists follow the
    // store (the tab's keypad, when the change left it without a profile,
    // gets a default one), then the table.
    void ShowProfileChanges();
    // The keypad the Profiles tab shows.
    std::string ProfilesDeviceUUID() const;
    // Brings the profile's row into view and selects it.
    void ShowProfileRow(const std::string& inProfileUUID);
    void BuildProfileContextMenu(const std::string& inProfileUUID);
    void BuildProfileOptionMenu(const std::vector<std::string>& inProfileUUIDs);
    void AddProfileCopyEntry(QMenu* menu, QMenu* copyMenu, const QStringList& profileUUIDs, bool enabled);
    void PlaceDuplicateAfterSource(const std::string& inSourceUUID, const std::string& inCopyUUID);
    void SetProfilesTableHeight();
    QString GetProfileDialogFolder() const;
    bool WriteProfileArchive(const std::string& inPath, const std::string& inProfileUUID,
                             const std::string& inDeviceUUID);
    std::string ImportProfileFile(const std::string& inPath, std::string* outResaveUUID,
                                  std::vector<std::string>* outLeftOut);
    void SetApplicationOfSelectedProfile(const std::string& inAppIdentifier);

public slots:
    void onAccountSelectionChangedSlot();
    void onProfileSelectionChangedSlot();
    // The device list or the displayed device changed: the device rows and
    // the profile table follow while the dialog is visible.
    void onDisplayedDevicesListChanged();
    void onDisplayedDeviceUUIDChanged(QString inOldDeviceUUID, QString inNewDeviceUUID);
    // A non-empty name that differs from the displayed device's name is
    // stored at once and shown in both device choosers and the main window.
    void onDeviceNameTextEdited(QString inChangedText);
    // A keypad confirmed a new brightness: when it is the displayed device,
    // the slider shows the level (without reporting a change of its own).
    void onNotifyBrightnessChanged(QString inDeviceUUID, int backlightValue);
    void onProfileTableContextMenuEvent(QPoint inPos);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    explicit Preference(QWidget* parent);

    void setupUi();
    void retranslateUi();
    void InitializeUI();
    void SetupFramelessWindow();
    void SetupTitleBar(const QString& title);
    void setTitleBarButtonPicture(ClickLabel* pad, const char* suffix);
    void DrawTabCaption(QPixmap& picture, const QString& caption, bool current) const;

    // Device rows of the General and Profiles tabs.
    void ShowDeviceIcons();
    void HideDeviceComboBox(KTXComboBox* comboBox);
    void FillDeviceComboBox(KTXComboBox* comboBox, const std::vector<std::string>& deviceIds,
                            const std::string& displayedId);
    void DeviceStateChangedNotification(bool severalDevices);

    // Accounts tab.
    QMenu* CreateServicesMenu();
    void FillAccountsTable();
    void AddAccountRow(const AccountAbstract* account);
    void SelectAccountRow(AccountType type, const QString& uniqueId);
    void RefreshAccountButtons();
    void RefreshAccountDetails();
    void RemoveAccount(AccountType type, const QString& uniqueId);

    PreferenceUi* ui;
    // InitializeUI has run (the program makes one dialog per process).
    bool uiInitialized = false;
    bool windowDragActive = false;
    bool isOverTitleBarButton = false;
    bool allowChooseFirmware = false;
    QMenu profileOptionsMenu;
    QMenu profileOptionsCopyMenu;
    QMenu profileContextMenu;
    QMenu profileContextCopyMenu;
    QStringList mCalls;
};
