// The base of every property form: the panel below the key grid that edits
// the action of the selected key. Each form builds its own widgets (the
// common set: header, refresh and delete buttons, icon, state dots, title
// with its alignment buttons, then its own rows), binds the common ones to
// the fields below and runs detailview::setupCommonUi (editor/DetailView.h);
// the behaviour of the common widgets lives once, in those functions.
//
// A form edits the live action of its key and the profile's record of it
// directly: every change is written into the action (or, for images, into
// the profile), the profile is saved at once, and the form emits its
// FormUpdateContentSignal so that the key grid redraws the key.
//
// Forms are made by createPropertyInspector, held by the key grid as its
// open form and deleted when the grid closes it. The action and the profile
// are not owned; the grid model that holds the action outlives the form.
// GUI thread only.
#pragma once

#include "profiles/KTXKeyPosition.h"

#include <QPoint>
#include <QString>
#include <QWidget>

#include <string>

class ClickLabel;
class KeyItemGridView;
class KTXAction;
class KTXActionsGridViewModel;
class KTXProfile;
class QAbstractButton;
class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QPushButton;
class SelectableClickLabel;
class TitleTextEdit;

class PropertyInspectorBase : public QWidget
{
    Q_OBJECT

public:
    // Stores the three values and builds the icon menu (createIconMenu).
    PropertyInspectorBase(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Closes an open image dialog and deletes the icon menu.
    ~PropertyInspectorBase() override;

    // --- Virtual operations -------------------------------------------------

    // The edited action.
    virtual KTXAction* action();
    // Every form emits its own FormUpdateContentSignal with the action.
    virtual void emitFormUpdateContent(const KTXAction* action) = 0;
    // The account kind the form picks accounts of; 0 for none (1 Twitter,
    // 2 YouTube live chat, 3 Mixer, 4 Streamlabs, 5 Twitch, 6 TipeeeStream).
    virtual int accountType();
    // Account forms make that account current; the base does nothing.
    virtual void selectAccount(QString name);
    // Clears the edited state's custom image while the icon is selected;
    // whether it acted (the key grid then keeps the Delete key).
    virtual bool resetIconToDefault();
    // Whether the form captures key strokes (the hotkey form while it records).
    virtual bool isObservingKeystrokes();
    // The icon's context menu: "Set from File", "Create New Icon", "Reset to
    // Default".
    virtual void createIconMenu();
    virtual void destroyIconMenu();
    // Shows the reset entry only while the edited state has a custom image.
    virtual void updateResetIconMenuItem();

    // --- Services of the form -------------------------------------------------

    // The grid model whose shown page holds the action; null without action
    // or when no model shows it (the form then stays bare).
    KTXActionsGridViewModel* gridModel() const;
    // Writes every key of the model's page into the profile and saves it;
    // nothing without a model.
    void saveProfile();
    // The folder the image dialog opens in: the last folder a picture came
    // from when it still exists, else the pictures folder.
    QString lastImageFolder() const;
    // Opens the image file dialog (modal, returns at once).
    void openImageFileDialog();
    // Makes the file the edited state's custom image (see the .cpp file).
    void applyImageFile(QString path);
    // Opens the key-image web tool in the browser.
    void openKeyImageWebTool();
    // Runs the icon menu at a global position.
    void showIconMenu(QPoint globalPos);

    // The address openKeyImageWebTool opens.
    static QString keyImageWebToolUrl();

    KTXProfile* profile() const { return mProfile; }
    KTXKeyPosition keyPosition() const { return mKeyPosition; }
    int editedState() const { return mEditedState; }
    QMenu* iconMenu() const { return mIconMenu; }
    QFileDialog* imageFileDialog() const { return mImageFileDialog; }

    // --- Fields the shared detail-view functions work on ----------------------
    //
    // The concrete form binds the widget pointers to its own widgets after
    // its set-up (they belong to its layout; the base never deletes them).

    KTXAction* mAction = nullptr;   // not owned
    KTXProfile* mProfile = nullptr; // not owned
    KTXKeyPosition mKeyPosition{};
    SelectableClickLabel* mIconLabel = nullptr; // clb_icon
    TitleTextEdit* mTitleEdit = nullptr;        // le_title
    ClickLabel* mStateButton0 = nullptr;        // clb_feature1
    ClickLabel* mStateButton1 = nullptr;        // clb_feature2
    QPushButton* mRefreshButton = nullptr;      // pb_refresh; null without a refresh function
    QPushButton* mDeleteButton = nullptr;       // pb_delete
    QLabel* mHeaderLabel = nullptr;             // lb_actionTypeText
    QLabel* mTitleCaption = nullptr;            // lb_text
    QAbstractButton* mAlignTopButton = nullptr;
    QAbstractButton* mAlignMiddleButton = nullptr;
    QAbstractButton* mAlignBottomButton = nullptr;
    QMenu* mIconMenu = nullptr;              // owned, a child of the form
    QFileDialog* mImageFileDialog = nullptr; // while open; deletes itself on close
    QAction* mResetIconMenuItem = nullptr;
    int mEditedState = 0;

protected:
    // A press outside the icon deselects it.
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Closes the view's open form and opens the form of the key for its action:
// the form class by the action's identifier (Form for the folder, back and
// unknown actions and every identifier without a form of its own), the
// property "actionUUID", shown by the main window and connected to the
// view's UpdateUIForActionSlot. No form for a null profile, a negative
// position or a null action.
void createPropertyInspector(KeyItemGridView* view, KTXProfile* profile, KTXKeyPosition position, KTXAction* action);

// The name of the form class the factory's table gives the identifier
// ("Form" for an identifier in no row). A class of the table that the
// program does not have yet is made as Form.
const char* propertyInspectorClassName(const std::string& actionUUID);
