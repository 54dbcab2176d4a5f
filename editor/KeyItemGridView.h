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
// While the view is hidden (the window in the tray), a change of the whole
// page leaves the cells as they are: they are drawn when the view is shown.
// The keypad has its keys from the grid model in any case.
//
// Editing: clicks select and open folders; actions are dropped from the
// catalogue ("ActionList/x-item"); keys are dragged within the view
// ("KeyItemGridView/x-item", taken only from this view: what is dragged
// stays here) and across folder pages by hovering over a folder or back key;
// the context menu, the key clipboard and the keyboard copy, paste, create
// folders and delete. The view keeps the clicks, the drag start, the hover
// and the menu wiring; what a drop, paste, delete or new folder does, the
// clipboard and the replace and delete questions' checks are
// KeyGridEditing's, which changes the grid model through its editing
// operations (they save the page at once and send the keys). The replace
// and delete questions run a nested event loop: the change goes on only when
// the page and the key's action are still those the user was asked about.
//
// GUI thread only.
#pragma once

#include "editor/KeyGridEditing.h"
#include "services/accounts/AccountAbstract.h"

#include "profiles/KTXKeyPosition.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
class QMenu;
class QAction;
class QMouseEvent;
class QShowEvent;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMimeData;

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

    // Refill the choosers (the main window calls them too). The profile
    // chooser follows the displayed device's display order by the store's
    // steps where they lead from the order it lists (a profile added,
    // removed, renamed or moved changes its own item alone), and is filled
    // anew only when the profiles in display order, with the names they
    // show, differ from what it lists otherwise: after a switch between
    // them only its current item moves.
    void UpdateDevicesComboBox();
    void UpdateProfilesComboBox();
    // UpdateProfilesComboBox over several calls, so that the caller serves
    // its events between them: each call compares or lists at most entries
    // profiles. A new list is made aside and takes the chooser's place whole
    // in the call that makes its last part: the chooser shows the old list
    // or the new one, never a part. True when the chooser lists the shown
    // keypad's profiles in display order (only its current item is made the
    // shown profile), also where there is no long list to make (no keypad
    // shown, or the store not read whole: done at once); false when the call
    // made some of the list, also its last part. A change of the store, of
    // its display order or of the keypad shown between calls starts it
    // again; UpdateProfilesComboBox in between does it at once, and this
    // then answers true. The display order is made at once when it is not
    // made yet (KTXProfileManager::SortForDisplayInSlices makes it first).
    bool ListProfilesInSlices(size_t entries);
    // Makes the displayed profile the profile chooser's current item.
    void selectDisplayedProfileInComboBox();
    // Closes the open property form unconditionally.
    void DeleteDetailViewForm();
    // The hint below the grid while no form is shown: "select a key" with no
    // key selected (or a selected key whose form is not shown), "drop an
    // action on an empty key" with an empty key selected.
    void refreshExplanationText();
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

    // --- Editing ------------------------------------------------------------

    // The click logic of a press and a release at point.
    void handleKeyClick(QPoint point, bool rightButton);
    // Puts a new action of the catalogue's identifier on the key (after the
    // replace question for an occupied key), or on the first free key of a
    // folder key's page, or makes a folder for the folder item.
    void controller_dropKeyItemFromActionList(const std::string& identifier, int keyIndex);
    // Moves the dragged key (dragged: its copy, taken over; null: read from
    // the source page) to the key, or swaps it with the key on the same page.
    void controller_dropKeyItemFromGrid(const std::string& sourceProfileUUID, KTXAction* dragged,
                                        KTXKeyPosition sourcePosition, int keyIndex);
    void createContextMenu();
    // The key into the clipboard, with copies of its custom images.
    void copyKey(int keyIndex);
    // A copy of the clipboard's key onto the key.
    void pasteKey(int keyIndex);
    // Copy, paste, delete and the selection moves of the keyboard.
    void handleKeyPress(bool enabled, QKeyEvent* event);
    // The delete question (or true at once when the user turned it off).
    bool askDeleteConfirmation();
    // Opens the form of the action's key (closes the open one for null).
    void createPropertyInspectorForAction(KTXAction* action);

    QMenu* contextMenu() const { return mContextMenu; }
    bool hasClipboard() const;
    // The clipboard's own copies of the copied key's custom images.
    const std::vector<std::string>& clipboardImagePaths() const;
    int hoverIndex() const { return mHoverIndex; }
    const QTimer& hoverTimer() const { return mHoverTimer; }
    // The drag state kept between the start of a key drag and its drop.
    const KTXAction* dragAction() const { return mDragAction; }
    const std::string& dragSourceProfileUUID() const { return mDragSourceProfileUUID; }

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
    // Redraws the whole grid when the device is the displayed one (and
    // sends its keys); a hidden view closes the form and drops a selection
    // of another page at once, and draws the cells when it is shown.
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
    // Deletes the key's action after the user's confirmation (a folder's
    // sub-profiles leave the disk); never the back-to-parent key.
    void controller_delEvent(int buttonIdx);
    void onTimerTimeout();
    void onContextMenuTrigger_Copy(bool);
    void onContextMenuTrigger_Paste(bool);
    void onContextMenuTrigger_Del(bool);
    void onContextMenuTrigger_CreateFolder(bool);
    void onContextMenuTrigger_MoveToFolder(bool);
    void onContextMenuTrigger_TriggerAction(bool);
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
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void ProfileIndexChangedSlot(int inProfileIndex);
    void DeviceIndexChangedSlot(int inDeviceIndex);
    void ProfileIconClickedSlot();
    void DeviceIconClickedSlot();

private:
    // The displayed device's grid model.
    KTXActionsGridViewModel* displayedModel() const;
    // Every cell of the displayed model's page, each key sent as well.
    void drawAllCells(KTXActionsGridViewModel* model);
    // Renders the selected or unselected key's device image into the model's
    // cache without sending it.
    void cacheDeviceImage(KTXActionsGridViewModel* model, const KTXAction* action);
    void setSettingsButtonPicture(ClickLabel* label, const char* suffix);
    // Builds the view: the model and account signals, the key cells, the
    // cells' place and the line below them, the Preferences button, the
    // chooser icons.
    void connectModelsAndAccounts();
    void buildKeyCells();
    void placeGridAndLine();
    void setUpPreferencesButton();
    void setUpChooserIcons();
    // The replace question; records a ticked "don't ask again".
    bool askReplaceConfirmation();
    // The displayed grid's key index of a position; -1 outside the grid.
    int gridIndexOfPosition(KTXKeyPosition position) const;
    // A drop of the catalogue's drag data or of this view's own key drag
    // on the key; false when the drop is not taken.
    bool dropCatalogueData(const QMimeData* data, int keyIndex);
    bool dropOwnKeyDrag(const QDropEvent* event, int keyIndex);
    // Forgets the drag state (the copy of the dragged key and its page).
    void clearDragState();
    // The end of a drop, whatever it did: the drag closed the form and moved
    // the highlight onto the key it was dropped on, and a drop that was
    // refused or cancelled opened no form again. The selected key goes
    // unless it shows its form or is an empty key (which has none).
    void unselectKeyWithoutForm();
    int menuKeyIndex() const;
    // Whether the point lies on the row of choosers above the keys.
    bool isOnMenuRow(QPoint point) const;
    // The profile chooser's list, made aside a part at a time.
    struct ProfileListing;
    // Whether the chooser lists the display order of that version already
    // (never for 0, the profile shown alone before the whole store is read:
    // that list is looked at again each time).
    bool listsAlready(uint64_t version) const;
    // What the chooser is to list for the device, from its display order
    // of that version: its profiles in that order, or with version 0 the
    // profile shown.
    ProfileListing listingNow(const std::string& device, uint64_t version) const;
    // Takes the listing on by at most entries profiles; true once it is
    // whole.
    bool advanceListing(ProfileListing& listing, size_t entries);
    // Puts a whole listing in place: the chooser lists it, its current item
    // the profile shown.
    void showListing(ProfileListing& listing);
    // Takes the store's steps from the display order listed to the one of
    // that version, item by item; false when they do not lead there (the
    // list is then made anew).
    bool followSteps(const std::string& device, uint64_t version);

    KeyItemGridViewUi* mUi;
    QList<QLabel*> mKeyCells;
    // The page changed while the view was hidden: the cells are drawn when
    // it is shown.
    bool mCellsStale = false;
    int mSelectedIndex = -1;
    // The page the selected key is on: a key index means another key on
    // another page.
    std::string mSelectedPageUUID;
    // What the profile chooser lists: the UUID and the shown name of each
    // profile, in its order.
    std::vector<std::pair<std::string, std::string>> mListedProfiles;
    // The place of each UUID in mListedProfiles (its first), kept in step.
    std::unordered_map<std::string, int> mListedPlaces;
    // The version of the display order listed (the store's
    // GetDisplayOrderVersion), and of which device; 0 while the list holds
    // the profile shown alone, before the whole store is read.
    uint64_t mListedOrderVersion = 0;
    std::string mListedDevice;
    // The list being made by ListProfilesInSlices, while it is.
    std::unique_ptr<ProfileListing> mListing;
    QAction* mCopyAction = nullptr;
    QAction* mPasteAction = nullptr;
    QAction* mDeleteAction = nullptr;
    QAction* mCreateFolderAction = nullptr;
    QAction* mMoveToFolderAction = nullptr;
    QMenu* mContextMenu = nullptr;
    QTimer mHoverTimer;
    int mHoverIndex = -1;
    KTXKeyPosition mDragSourcePosition{-1, -1};
    KTXAction* mDragAction = nullptr; // owned
    std::string mDragSourceProfileUUID;
    QPoint mPressPosition;
    bool mPressChangedSelection = false;
    PropertyInspectorBase* mDetailViewForm = nullptr;
    // The editing rules (with the key clipboard) and their questions and
    // redraws on this view.
    class EditingScreen;
    std::unique_ptr<EditingScreen> mEditingScreen;
    std::unique_ptr<KeyGridEditing> mEditing;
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
