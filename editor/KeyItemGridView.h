// The key grid of the main window: the displayed page of the displayed
// keypad as 15 key thumbnails (5 columns, 3 rows; key index = column + row x
// 5), above them the device chooser, the profile chooser and the
// Preferences button. It keeps the selected key and holds the property form
// open for it (the main window shows the form below the grid), and redraws
// cells when the grid models report changes.
//
// The view holds no actions: every cell shows what the displayed device's
// grid model (KTXMultiDevicesModelManager::GetDisplayedModel) has at that
// index. It reaches the main window only through gui/MainWindowInterface.h.
// The view owns its widgets; the open form is closed through the main
// window, or deleted (deferred) when there is none.
//
// GUI thread only.
#pragma once

#include "services/accounts/AccountAbstract.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>

class ClickLabel;
class KTXAction;
class KTXActionsGridViewModel;
class KTXComboBox;
class PropertyInspectorBase;
class QCloseEvent;
class QEvent;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;

// The widgets of the view, as its set-up builds them (object names are the
// members' names).
struct KeyItemGridViewUi
{
    QHBoxLayout* horizontalLayout = nullptr;
    QFrame* KeyItemGridViewFrame = nullptr;
    QWidget* gridLayoutWidget = nullptr;
    QGridLayout* buttonGridLayout = nullptr;
    QFrame* line_2 = nullptr;
    QWidget* menuBar = nullptr;
    QHBoxLayout* horizontalLayout_1 = nullptr;
    ClickLabel* clb_devices_icon = nullptr;
    KTXComboBox* devicesComboBox = nullptr;
    ClickLabel* clb_profiles_icon = nullptr;
    KTXComboBox* profileComboBox = nullptr;
    ClickLabel* clb_preference_icon = nullptr;

    void setupUi(QWidget* view);
    void retranslateUi(QWidget* view);
};

class KeyItemGridView : public QWidget
{
    Q_OBJECT

public:
    explicit KeyItemGridView(QWidget* parent = nullptr);
    // Closes the open form first.
    ~KeyItemGridView() override;

    // Refill the choosers (the main window calls them too).
    void UpdateDevicesComboBox();
    void UpdateProfilesComboBox();
    // Makes the displayed profile the profile chooser's current item.
    void selectDisplayedProfileInComboBox();
    // Closes the open property form unconditionally.
    void DeleteDetailViewForm();
    // -1 unselects, any other index selects.
    void selectKey(int idx);
    // The key index of the cell under the point (view coordinates, borders
    // included); -1 for the gaps between cells and everything outside.
    int keyIndexAt(const QPoint& point) const;
    // Whether the open form is a hotkey form that is capturing keys.
    bool isCapturingHotkey() const;
    // Hands a close of the main window to the capturing hotkey form.
    void forwardCloseEventToInspector(QCloseEvent* event);

    // The selected key's index; -1 for none.
    int selectedIndex() const { return mSelectedIndex; }
    // The open property form (not owned while the main window shows it);
    // null for none. The form factory registers the form it makes.
    PropertyInspectorBase* detailViewForm() const { return mDetailViewForm; }
    void setDetailViewForm(PropertyInspectorBase* form) { mDetailViewForm = form; }
    // The key cells, by key index.
    const QList<QLabel*>& keyCells() const { return mKeyCells; }
    const KeyItemGridViewUi& ui() const { return *mUi; }

signals:
    // A drag of a key starts.
    void dragItem();

public slots:
    void cancelSelectedKeyButton();
    void cancelPreviousAndThenSelectKeyButton(int idx);
    // Clears every cell and selects the selected key again.
    void resetAllButtonToDef();
    void setButtonIcon(int buttonIdx, QPixmap& icon, bool selected);
    void setButtonIcon(int buttonIdx, QPixmap& icon);
    // Redraws the whole grid when the device is the displayed one.
    void UpdateAllUISlot(QString inDeviceUUID);
    // Redraws the key of the action (on another device: sends its key only).
    void UpdateUIForActionSlot(const KTXAction* item);
    // Redraws one cell and sends the key to the keypad.
    void UpdateUIForButtonIndex(int inButtonIndex);
    // Hover and pressed pictures of the Preferences button.
    void SettingsButtonMouseEnterLeaveEvent(ClickLabel* inClickLabel, QEvent* inMouseEvent);
    void SettingsButtonMousePressEvent(ClickLabel* inClickLabel, QMouseEvent* inMouseEvent);
    // Shows the Preferences dialog: at its accounts tab (the form stays
    // open) or, closing the form, at its current tab.
    void showPreference(bool forceAccountsTabOpenAtStart);
    void showPreference();
    void DeselectKeys();
    // Deletes the key's action after the user's confirmation; filled in with
    // the grid's editing operations.
    void controller_delEvent(int buttonIdx);
    // Closes the form unless key is an action of another key of the displayed
    // page while a key is selected.
    void DeleteDetailViewFormIfNeededSlot(const KTXAction* key);
    void DeleteDetailViewFormIfNeededSlot();
    void onDisplayedDevicesListChanged();
    void onDisplayedDeviceUUIDChanged(QString inOldDeviceUUID, QString inNewDeviceUUID);
    // Prepares the page's actions again after an account change and rebuilds
    // the open form when it picks accounts of that kind.
    void onAccountsDidChange(AccountType inType, QString inAccountUniqueID, QString inAccountName, bool inIsNewAccount);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private slots:
    void ProfileIndexChangedSlot(int inProfileIndex);
    void DeviceIndexChangedSlot(int inDeviceIndex);
    void ProfileIconClickedSlot();
    void DeviceIconClickedSlot();

private:
    // The displayed device's grid model.
    KTXActionsGridViewModel* displayedModel() const;
    // Renders the selected or unselected key's device image into the model's
    // cache without sending it.
    void cacheDeviceImage(KTXActionsGridViewModel* model, const KTXAction* action);
    void setSettingsButtonPicture(ClickLabel* label, const char* suffix);

    KeyItemGridViewUi* mUi;
    QList<QLabel*> mKeyCells;
    int mSelectedIndex = -1;
    PropertyInspectorBase* mDetailViewForm = nullptr;
};

// The cell picture of a key image: on a transparent 76 x 76 canvas (152 x
// 152 at device pixel ratio 2 on a high-resolution screen) the image,
// centred with rounded corners, and a rounded frame: blue when highlighted,
// grey when framed, else near-black.
QPixmap makeKeyIconThumbnail(const QPixmap& keyImage, bool highlighted, bool framed);
// The style sheet of a key cell: empty for a cell showing an action (its
// thumbnail draws the frame), else a black rounded cell with a blue
// (highlighted), grey (framed) or near-black border.
QString keyCellStyleSheet(bool hasAction, bool highlighted, bool framed);
// The font of the key context menu and the forms' icon menu: Arial 9 pt bold.
QFont menuActionFont();
