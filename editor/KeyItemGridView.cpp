/*
 * Draws the displayed device's page as a grid of fifteen label cells under a row of choosers, and
 * turns clicks, keys, drags and menu picks into selections and edits. Model signals arrive at
 * slots that redraw a single key or the whole page, while user edits are handed to the
 * KeyGridEditing object, which calls back through EditingScreen for questions, redraws and forms.
 * The selected index, the UUID of the page it belongs to and the open property form are shared
 * state that must move together. Opening a page can delete the action objects of the page before
 * it, so an action pointer must not be used after such a step. The profile chooser follows the
 * store by version number, so that a long list is rebuilt only when it has to be.
 */
#include "editor/KeyItemGridView.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/ActionListModel.h"
#include "editor/DetailView.h"
#include "editor/KeyGridEditing.h"
#include "editor/KeyItemGridViewTesting.h"
#include "editor/PropertyInspectorBase.h"
#include "editor/SaveFailureReport.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/MainWindowInterface.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "preferences/Preference.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "services/AccountMgr.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

ORV_DBG_MODULE("KeyItemGridView")

namespace {

// Logical pixels. Five cells and four gaps make a grid 5 x 76 + 4 x 13 = 432 wide, and three cells
// with two gaps make it 3 x 76 + 2 x 13 = 254 high. Centred in the 516 wide view it starts at x =
// 42, and from kGridTop it ends at 330, inside the height of 368.
constexpr int kCellSide = 76;
constexpr int kCellSpacing = 13;
constexpr int kGridTop = 76;
constexpr int kViewWidth = 516;
constexpr int kViewHeight = 368;
constexpr int kHoverMs = 800;

// Compared with the open form's "actionUUID" property in isCapturingHotkey; the forms of these two
// actions are the ones that can be recording keystrokes.
const char kHotkeyUUID[] = "com.korvain.tessalypad.system.hotkey";
const char kHotkeySwitchUUID[] = "com.korvain.tessalypad.system.hotkeyswitch";

// A picture of the resources on a click label, the path kept in "imgStr".
void setLabelPicture(ClickLabel* label, const char* name)
{
    const QString path = QString::fromStdString(resourceImagePath(name, "png", 2));
    label->setPixmap(QPixmap(path));
    label->setProperty("imgStr", path);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared drawing functions

QPixmap makeKeyIconThumbnail(const QPixmap& keyImage, bool highlighted, bool framed)
{
    // The canvas is painted in real pixels, 76 x 76 or 152 x 152 on a high-resolution screen, so
    // each length below is multiplied by s. The pixel ratio set at the end brings both back to a
    // picture of 76 logical pixels.
    const int s = isHighDpiScreen() ? 2 : 1;
    QPixmap canvas(kCellSide * s, kCellSide * s);
    // A new pixmap's contents are undefined; without the fill the corners outside the rounded
    // frame would show garbage.
    canvas.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the canvas before the
        // pixel ratio is changed and the pixmap is returned.
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The image at its own pixel size, centred, with rounded corners.
        const QRect imageRect((canvas.width() - keyImage.width()) / 2, (canvas.height() - keyImage.height()) / 2,
                              keyImage.width(), keyImage.height());
        // The image is not scaled. One of 72 pixels on a 76 pixel canvas starts at 2; a larger one
        // gets a negative start and is cut evenly on both sides. A null image leaves an empty
        // clip, and the frame is still drawn.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(imageRect), 9 * s, 9 * s, Qt::AbsoluteSize);
        painter.setClipPath(clip);
        if (!keyImage.isNull())
            painter.drawPixmap(imageRect, keyImage, keyImage.rect());
        // The frame runs outside the image's rounded rectangle, so the clip has to go before it is
        // drawn.
        painter.setClipping(false);

        // Highlighting wins over framing. With neither, the frame is still painted, in the
        // window's colour, so the picture keeps the same shape in each state.
        const QColor frame =
            styleColour(highlighted ? StyleColour::Accent : (framed ? StyleColour::KeyFrame : StyleColour::Window));
        const double penWidth = 3 * s;
        painter.setPen(QPen(frame, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its outline, so the rectangle moves inwards by half the pen. At s
        // = 1 the pen is 3, the inset 1 and the side 76 - 3 + 1 = 74; at s = 2 they are 6, 3 and
        // 147.
        const int inset = int(penWidth * 0.5);
        painter.drawRoundedRect(
            QRectF(inset, inset, int(canvas.width() - penWidth + 1), int(canvas.height() - penWidth + 1)), 11 * s,
            11 * s, Qt::AbsoluteSize);
    }
    // Set after painting: a painter opened on a canvas with ratio 2 would work in logical units,
    // and the lengths already multiplied by s would come out twice as large.
    canvas.setDevicePixelRatio(s);
    return canvas;
}

// A key with an action gets an empty sheet, because makeKeyIconThumbnail has drawn the frame into
// its picture; an empty key has no picture and gets its background and border from here. A cell
// that changes between the two therefore needs both its pixmap and its sheet set, or parts of the
// old look stay.
QString keyCellStyleSheet(bool hasAction, bool highlighted, bool framed)
{
    if (hasAction)
        return QString();
    const StyleColour border = highlighted ? StyleColour::Accent : (framed ? StyleColour::Border : StyleColour::Window);
    return QStringLiteral("background-color:%1;\nborder: 3px solid %2;\nborder-radius: 13px;")
        .arg(sheetColour(StyleColour::Black), sheetColour(border));
}

QFont menuActionFont()
{
    QFont font(QStringLiteral("Arial"), 9);
    font.setWeight(75);
    return font;
}

// ---------------------------------------------------------------------------
// Widget set

void KeyItemGridViewUi::setupUi(QWidget* view)
{
    if (view->objectName().isEmpty())
        view->setObjectName(QStringLiteral("KeyItemGridView"));
    // A provisional size: the view's constructor fixes it at kViewWidth x kViewHeight right after
    // this setup.
    view->resize(535, 453);

    // The widgets made here get the view or one of its children as their parent, so Qt's child
    // tree deletes them with the view.
    horizontalLayout = new QHBoxLayout(view);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    KeyItemGridViewFrame = new QFrame(view);
    KeyItemGridViewFrame->setObjectName(QStringLiteral("KeyItemGridViewFrame"));
    KeyItemGridViewFrame->setFrameShape(QFrame::NoFrame);
    KeyItemGridViewFrame->setFrameShadow(QFrame::Raised);
    KeyItemGridViewFrame->setLineWidth(0);

    gridLayoutWidget = new QWidget(KeyItemGridViewFrame);
    gridLayoutWidget->setObjectName(QStringLiteral("gridLayoutWidget"));
    // Replaced by placeGridAndLine once the cells exist and the layout can tell its size.
    gridLayoutWidget->setGeometry(QRect(130, 180, 160, 80));
    buttonGridLayout = new QGridLayout(gridLayoutWidget);
    buttonGridLayout->setObjectName(QStringLiteral("buttonGridLayout"));
    buttonGridLayout->setContentsMargins(0, 0, 0, 0);

    line_2 = new QFrame(KeyItemGridViewFrame);
    line_2->setObjectName(QStringLiteral("line_2"));
    line_2->setGeometry(QRect(50, 400, 433, 1));
    QSizePolicy linePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    line_2->setSizePolicy(linePolicy);
    line_2->setMinimumSize(432, 1);
    line_2->setMaximumSize(433, 1);
    line_2->setStyleSheet(QStringLiteral("QFrame { background: %1; }").arg(sheetColour(StyleColour::Border)));
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);

    menuBar = new QWidget(KeyItemGridViewFrame);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(44, 26, 432, 37));
    horizontalLayout_1 = new QHBoxLayout(menuBar);
    horizontalLayout_1->setObjectName(QStringLiteral("horizontalLayout_1"));
    horizontalLayout_1->setContentsMargins(0, 0, 0, 0);
    // Equal minimum and maximum sizes keep the layout from stretching the icons and choosers; the
    // surplus width goes to the expanding spacer instead, which pushes the Preferences icon to the
    // right end.
    auto fixed = [](QWidget* widget, int width, int height) {
        widget->setMinimumSize(width, height);
        widget->setMaximumSize(width, height);
    };
    clb_devices_icon = new ClickLabel(menuBar);
    clb_devices_icon->setObjectName(QStringLiteral("clb_devices_icon"));
    fixed(clb_devices_icon, 16, 16);
    horizontalLayout_1->addWidget(clb_devices_icon);
    devicesComboBox = new KTXComboBox(menuBar);
    devicesComboBox->setObjectName(QStringLiteral("devicesComboBox"));
    fixed(devicesComboBox, 145, 25);
    horizontalLayout_1->addWidget(devicesComboBox);
    clb_profiles_icon = new ClickLabel(menuBar);
    clb_profiles_icon->setObjectName(QStringLiteral("clb_profiles_icon"));
    fixed(clb_profiles_icon, 16, 16);
    horizontalLayout_1->addWidget(clb_profiles_icon);
    profileComboBox = new KTXComboBox(menuBar);
    profileComboBox->setObjectName(QStringLiteral("profileComboBox"));
    fixed(profileComboBox, 145, 25);
    horizontalLayout_1->addWidget(profileComboBox);
    horizontalLayout_1->addItem(new QSpacerItem(40, 25, QSizePolicy::Expanding, QSizePolicy::Minimum));
    clb_preference_icon = new ClickLabel(menuBar);
    clb_preference_icon->setObjectName(QStringLiteral("clb_preference_icon"));
    horizontalLayout_1->addWidget(clb_preference_icon);

    horizontalLayout->addWidget(KeyItemGridViewFrame);

    // Comes after the widgets are made, since it dereferences the three labels. The name-based
    // connection below likewise needs the object names set above.
    retranslateUi(view);
    QMetaObject::connectSlotsByName(view);
}

void KeyItemGridViewUi::retranslateUi(QWidget*)
{
    clb_devices_icon->setText(QString());
    clb_profiles_icon->setText(QString());
    clb_preference_icon->setText(QString());
}

// ---------------------------------------------------------------------------
// Construction and destruction

// The editing rules' questions and redraws, answered by this view.
class KeyItemGridView::EditingScreen : public KeyGridEditing::Screen
{
public:
    // Holds the view without owning it. As a nested class it may call the view's private methods,
    // so the editing rules reach the view without those methods becoming public.
    explicit EditingScreen(KeyItemGridView* view) : mView(view) {}
    bool askDelete() override { return mView->askDeleteConfirmation(); }
    bool askReplace() override { return mView->askReplaceConfirmation(); }
    // A null key skips the test for whose form is open, so the form closes whatever is selected.
    void closeForm() override { mView->DeleteDetailViewFormIfNeededSlot(nullptr); }
    // The -1 that Screen allows is turned away by the range check in UpdateUIForButtonIndex.
    void redrawKey(int keyIndex) override { mView->UpdateUIForButtonIndex(keyIndex); }
    void selectKey(int keyIndex) override { mView->cancelPreviousAndThenSelectKeyButton(keyIndex); }
    void openForm(KTXAction* action) override { mView->createPropertyInspectorForAction(action); }
    int selectedKey() const override { return mView->mSelectedIndex; }

private:
    KeyItemGridView* mView;
};

// Members are initialised in the order of their declaration, not of this list: mEditingScreen must
// stay declared before mEditing, whose initialiser takes its raw pointer. The same order makes the
// editing object go first at destruction, while its screen still exists.
KeyItemGridView::KeyItemGridView(QWidget* parent)
    : QWidget(parent), mUi(new KeyItemGridViewUi), mEditingScreen(std::make_unique<EditingScreen>(this)),
      mEditing(std::make_unique<KeyGridEditing>(
          mEditingScreen.get(), [] { return KTXMultiDevicesModelManager::GetInstance()->GetDisplayedModel(); }))
{
    // Creates the widgets that the steps below fill. The fixed size has to be set before
    // placeGridAndLine, which centres the grid by width() and places the line by height().
    mUi->setupUi(this);
    setAcceptDrops(true);
    setFixedSize(kViewWidth, kViewHeight);
    setFocusPolicy(Qt::ClickFocus);
    mUi->KeyItemGridViewFrame->setStyleSheet(styleSheetSnippet(2));

    connectModelsAndAccounts();
    UpdateDevicesComboBox();
    // A change the grid shows but the disk did not take is told, and the
    // grid then shows what is stored.
    SaveFailureReport::Install();

    // Must run before placeGridAndLine, which takes the grid's size from the cells' fixed sizes;
    // without cells the hint would not have the grid's dimensions.
    buildKeyCells();
    placeGridAndLine();
    setUpPreferencesButton();
    setUpChooserIcons();
    createContextMenu();

    // Holding a drag still over a folder or back key opens its page.
    mHoverTimer.setInterval(kHoverMs);
    // One timeout per start: onTimerTimeout starts the timer again itself after it has opened a
    // page, and dragMoveEvent when the pointer reaches another key.
    mHoverTimer.setSingleShot(true);
    KTXSafeConnect::Connect(&mHoverTimer, SIGNAL(timeout()), this, SLOT(onTimerTimeout()));
}

// These connections are matched by their text at run time. Renaming a signal or slot, or changing
// its parameters, still compiles here but leaves the connection unmade, so both sides have to be
// changed together.
void KeyItemGridView::connectModelsAndAccounts()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXSafeConnect::Connect(models, SIGNAL(displayedDevicesListChanged()), this, SLOT(onDisplayedDevicesListChanged()));
    KTXSafeConnect::Connect(models, SIGNAL(displayedDeviceUUIDChanged(QString, QString)), this,
                            SLOT(onDisplayedDeviceUUIDChanged(QString, QString)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelDeleteDetailViewFormIfNeededSignal(const KTXAction*)), this,
                            SLOT(DeleteDetailViewFormIfNeededSlot(const KTXAction*)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelUpdateAllUISignal(QString)), this, SLOT(UpdateAllUISlot(QString)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelUpdateUIForActionSignal(const KTXAction*)), this,
                            SLOT(UpdateUIForActionSlot(const KTXAction*)));
    // Qt normalises const QString& to QString in signatures, which is why the slot may take its
    // strings by value.
    KTXSafeConnect::Connect(AccountMgr::instance(),
                            SIGNAL(didUpdateAccounts(AccountType, const QString&, const QString&, bool)), this,
                            SLOT(onAccountsDidChange(AccountType, const QString&, const QString&, bool)));
}

// Cells are appended row by row, so a cell's place in mKeyCells is column + row x 5: row 1, column
// 2 is cell 7. This agrees with the model's key index as long as the model's grid also has five
// columns.
void KeyItemGridView::buildKeyCells()
{
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column) {
            auto* cell = new QLabel(mUi->gridLayoutWidget);
            cell->setAlignment(Qt::AlignCenter);
            cell->setFixedSize(kCellSide, kCellSide);
            cell->setStyleSheet(keyCellStyleSheet(false, false, false));
            mUi->buttonGridLayout->addWidget(cell, row, column);
            mKeyCells.append(cell);
        }
    }
}

void KeyItemGridView::placeGridAndLine()
{
    mUi->buttonGridLayout->setContentsMargins(0, 0, 0, 0);
    mUi->buttonGridLayout->setSpacing(kCellSpacing);
    // With no margins the hint is 432 x 254, which puts the grid at x = 516 / 2 - 432 / 2 = 42.
    // keyIndexAt relies on this position when it turns a point of the view into a cell.
    const QSize hint = mUi->buttonGridLayout->sizeHint();
    const QRect gridRect(width() / 2 - hint.width() / 2, kGridTop, hint.width(), hint.height());
    mUi->gridLayoutWidget->setGeometry(gridRect);
    // Place the cells now, so that keyIndexAt answers before the view is
    // first shown.
    mUi->buttonGridLayout->activate();
    // The line's own maximum height of 1 limits what this sets, so it takes the grid's x and width
    // but not its height. The move then puts it on the view's last pixel row, y = 367.
    mUi->line_2->setGeometry(gridRect);
    mUi->line_2->move(gridRect.x(), height() - 1);
}

void KeyItemGridView::setUpPreferencesButton()
{
    const QString settingsPath = QString::fromStdString(resourceImagePath("btn_settings", "png", 2));
    const QPixmap settingsPicture(settingsPath);
    // A picture loaded for high resolution has more pixels than it covers on screen: with a ratio
    // of 2, 48 pixels take 24 logical ones.
    const qreal ratio = settingsPicture.devicePixelRatio();
    const QSize logical(qRound(settingsPicture.width() / ratio), qRound(settingsPicture.height() / ratio));
    mUi->clb_preference_icon->setText(QString());
    mUi->clb_preference_icon->setGeometry(width() - 64, 31, logical.width(), logical.height());
    mUi->clb_preference_icon->setPixmap(settingsPicture);
    // The plain picture's path, from which setSettingsButtonPicture derives the hover and pressed
    // pictures. It is not changed afterwards.
    mUi->clb_preference_icon->setProperty("imgStr", settingsPath);
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mouseEnterLeaveEvent(ClickLabel*, QEvent*)), this,
                            SLOT(SettingsButtonMouseEnterLeaveEvent(ClickLabel*, QEvent*)));
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mousePressed(ClickLabel*, QMouseEvent*)), this,
                            SLOT(SettingsButtonMousePressEvent(ClickLabel*, QMouseEvent*)));
    // A slot may take fewer arguments than its signal sends. This connects the overload without
    // parameters, which opens the dialog without forcing the accounts tab.
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(showPreference()));
}

void KeyItemGridView::setUpChooserIcons()
{
    setLabelPicture(mUi->clb_profiles_icon, "select_profile");
    KTXSafeConnect::Connect(mUi->clb_profiles_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(ProfileIconClickedSlot()));
    setLabelPicture(mUi->clb_devices_icon, "select_device");
    KTXSafeConnect::Connect(mUi->clb_devices_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(DeviceIconClickedSlot()));
}

KeyItemGridView::~KeyItemGridView()
{
    // Goes first, since closing the form also refreshes the explanation text, which reads the
    // selection and the displayed model and so needs the members still intact.
    DeleteDetailViewForm();
    mHoverTimer.stop();
    delete mUi;
    mUi = nullptr;
    // The labels belong to gridLayoutWidget and are deleted with the view's children; the list
    // holds plain pointers to them, so clearing it deletes nothing.
    mKeyCells.clear();
    delete mDragAction;
    mDragAction = nullptr;
}

// ---------------------------------------------------------------------------
// Selection and drawing

KTXActionsGridViewModel* KeyItemGridView::displayedModel() const
{
    return KTXMultiDevicesModelManager::GetInstance()->GetDisplayedModel();
}

// Makes the keypad's picture of the key, apart from the one in the cell: its resolution follows
// the device, while the cell's follows the monitor. The action must be one of this model's,
// because its position there is the place in the cache.
void KeyItemGridView::cacheDeviceImage(KTXActionsGridViewModel* model, const KTXAction* action)
{
    const KTXKeyPosition position = model->GetPositionOfAction(action);
    const bool highResolution = KTXDeviceManager::GetInstance()->IsHighResolutionDevice(model->GetDeviceId());
    model->SetCachedKeyImage(position, renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), position,
                                                                           action, highResolution, true));
}

// The one place that sets a selection. It draws the key highlighted and renews the keypad's cached
// picture, but opens no form; callers that want one call createPropertyInspectorForAction as well.
void KeyItemGridView::cancelPreviousAndThenSelectKeyButton(int idx)
{
    KTXActionsGridViewModel* model = displayedModel();
    // Checked before the old selection is given up, so an index outside the cells changes nothing.
    // Unselecting goes through cancelSelectedKeyButton instead.
    if (!model || idx < 0 || idx >= mKeyCells.size())
        return;
    // Draws the old key without its highlight first. Selecting the key that is already selected
    // also works: it is drawn plain and then highlighted again.
    cancelSelectedKeyButton();
    KTXAction* action = model->GetAction(idx);
    const KTXKeyPosition position = model->GetPositionOfAction(action);
    QLabel* cell = mKeyCells.at(idx);
    if (action) {
        cell->setPixmap(makeKeyIconThumbnail(renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), position,
                                                                                 action, isHighDpiScreen(), false),
                                             true, false));
        cacheDeviceImage(model, action);
    }
    cell->setStyleSheet(keyCellStyleSheet(action != nullptr, true, false));
    mSelectedIndex = idx;
    // Kept with the index so that UpdateAllUISlot can tell a redraw of the same page from a switch
    // to another page, where this index is a different key.
    mSelectedPageUUID = model->GetDisplayedProfileUUID();
    refreshExplanationText();
}

void KeyItemGridView::cancelSelectedKeyButton()
{
    KTXActionsGridViewModel* model = displayedModel();
    // Without a model the key cannot be redrawn and the selection is left as it is; a caller that
    // needs it gone in that case has to reset the index and page itself, as UpdateAllUISlot does.
    if (mSelectedIndex == -1 || !model)
        return;
    KTXAction* action = model->GetAction(mSelectedIndex);
    // value() gives null for an index outside the list, where at() must not be called, so the
    // tests of cell below are needed.
    QLabel* cell = mKeyCells.value(mSelectedIndex);
    if (action) {
        cacheDeviceImage(model, action);
        const KTXKeyPosition position = model->GetPositionOfAction(action);
        if (cell)
            cell->setPixmap(
                makeKeyIconThumbnail(renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), position, action,
                                                                         isHighDpiScreen(), false),
                                     false, false));
    }
    if (cell)
        cell->setStyleSheet(keyCellStyleSheet(action != nullptr, false, false));
    // Reset after the cell is redrawn, since the index was needed up to here. The explanation text
    // follows, as it depends on the index.
    mSelectedIndex = -1;
    mSelectedPageUUID.clear();
    refreshExplanationText();
}

// -1 unselects; any other index outside the cells is ignored and leaves the selection alone.
void KeyItemGridView::selectKey(int idx)
{
    if (idx == -1)
        cancelSelectedKeyButton();
    else
        cancelPreviousAndThenSelectKeyButton(idx);
}

void KeyItemGridView::DeselectKeys()
{
    selectKey(-1);
}

void KeyItemGridView::resetAllButtonToDef()
{
    // Kept aside because cancelSelectedKeyButton sets mSelectedIndex to -1. After the wipe the key
    // is selected again, which draws it anew from the model.
    const int selected = mSelectedIndex;
    cancelSelectedKeyButton();
    for (QLabel* cell : mKeyCells) {
        cell->setPixmap(QPixmap());
        cell->setStyleSheet(keyCellStyleSheet(false, false, false));
    }
    if (selected != -1)
        cancelPreviousAndThenSelectKeyButton(selected);
}

// Changes the picture alone and leaves the cell's style sheet as it was. An index outside the
// cells does nothing.
void KeyItemGridView::setButtonIcon(int buttonIdx, QPixmap& icon, bool selected)
{
    if (QLabel* cell = mKeyCells.value(buttonIdx))
        cell->setPixmap(makeKeyIconThumbnail(icon, selected, false));
}

void KeyItemGridView::setButtonIcon(int buttonIdx, QPixmap& icon)
{
    setButtonIcon(buttonIdx, icon, false);
}

// Draws one key from the model into its cell and then has the model refresh the same key on the
// keypad, so screen and device change together. Both the index check and the model check come
// first, which lets callers pass -1.
void KeyItemGridView::UpdateUIForButtonIndex(int inButtonIndex)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model || inButtonIndex < 0 || inButtonIndex >= mKeyCells.size())
        return;
    // The inverse of column + row x columns: with five columns, index 7 gives column 7 % 5 = 2 and
    // row 7 / 5 = 1. The grid must have at least one column, or this divides by zero.
    const int columns = model->GetGridSize().width();
    const KTXKeyPosition position{inButtonIndex % columns, inButtonIndex / columns};
    QLabel* cell = mKeyCells.at(inButtonIndex);
    if (KTXAction* action = model->GetActionAtIndex(inButtonIndex)) {
        const bool highlighted = inButtonIndex == mSelectedIndex;
        cell->setPixmap(makeKeyIconThumbnail(renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), position,
                                                                                 action, isHighDpiScreen(), false),
                                             highlighted, false));
        cell->setStyleSheet(keyCellStyleSheet(true, highlighted, false));
    } else {
        cell->setPixmap(QPixmap());
        cell->setStyleSheet(keyCellStyleSheet(false, false, false));
    }
    // Runs for an emptied key as well as a filled one, so that the keypad does not go on showing
    // an action that was removed.
    model->RefreshKeyAtIndex(inButtonIndex);
    // The selected key may have been emptied or filled.
    if (inButtonIndex == mSelectedIndex)
        refreshExplanationText();
}

void KeyItemGridView::UpdateAllUISlot(QString inDeviceUUID)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // The signal names the device whose page changed. Another device's page is not on this screen,
    // so its form, selection and cells stay untouched.
    if (inDeviceUUID != QString::fromStdString(models->GetDisplayedDeviceUUID()))
        return;
    // Raises the count that a question's AskedAbout remembered. A delete or replace question whose
    // event loop let this slot run then finds that its answer no longer applies.
    mEditing->pageRebuilt();
    // The form belongs to an action that the rebuild may have replaced, so it goes before anything
    // is redrawn; the selected key gets a new one at the end.
    DeleteDetailViewForm();
    KTXActionsGridViewModel* model = displayedModel();
    // A selection belongs to its page: after a page switch the same index
    // is another key, so the selection goes.
    if (mSelectedIndex != -1 && (!model || model->GetDisplayedProfileUUID() != mSelectedPageUUID)) {
        // Returns early when there is no model, which would leave the old index in place; the two
        // lines after it clear the selection in that case too.
        cancelSelectedKeyButton();
        mSelectedIndex = -1;
        mSelectedPageUUID.clear();
    }
    if (isVisible()) {
        // Cleared along with the drawing, so that a later showEvent does not draw the same cells
        // and refresh the same keys a second time.
        mCellsStale = false;
        drawAllCells(model);
    } else {
        // Nobody sees the cells: they are drawn when the view is shown. A
        // page switch has sent the keypad its keys already.
        mCellsStale = true;
    }
    if (!model) {
        refreshExplanationText();
        return;
    }
    // The selected key of the same page gets its form back (none for an
    // empty key).
    if (mSelectedIndex != -1)
        createPropertyInspectorForAction(model->GetActionForKey(mSelectedIndex));
    refreshExplanationText();
}

// Wipes the cells before drawing, so that a null model leaves an empty grid and cells outside a
// smaller page stay blank. In a larger grid the indexes past the fifteen cells are turned away by
// UpdateUIForButtonIndex.
void KeyItemGridView::drawAllCells(KTXActionsGridViewModel* model)
{
    resetAllButtonToDef();
    if (!model)
        return;
    const QSize grid = model->GetGridSize();
    for (int row = 0; row < grid.height(); ++row)
        for (int column = 0; column < grid.width(); ++column)
            UpdateUIForButtonIndex(column + row * grid.width());
}

void KeyItemGridView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Set by UpdateAllUISlot when a page changed while the view was hidden. Without such a change
    // the cells are still right, and showing the view costs no redraw.
    if (!mCellsStale)
        return;
    mCellsStale = false;
    drawAllCells(displayedModel());
    refreshExplanationText();
}

void KeyItemGridView::UpdateUIForActionSlot(const KTXAction* item)
{
    if (!item)
        return;
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // The action may be on any device's page. When no model holds it, there is no key to refresh.
    KTXActionsGridViewModel* model = models->FindModelForAction(item);
    if (!model)
        return;
    const int index = model->GetKeyIndexOfAction(item);
    // On the displayed device the cell and the keypad are both refreshed. For another device there
    // is no cell: its index would point at an unrelated key here, so only its model is asked.
    if (model->GetDeviceId() == models->GetDisplayedDeviceUUID())
        UpdateUIForButtonIndex(index);
    else
        model->RefreshKeyAtIndex(index);
}

// ---------------------------------------------------------------------------
// The open property form

void KeyItemGridView::DeleteDetailViewFormIfNeededSlot(const KTXAction* key)
{
    // The form stays in one case: the key is on the displayed device and the selected key holds a
    // different action, so the open form is not the key's. A null key, no selection, or an action
    // found on another device or on none closes it.
    if (key && mSelectedIndex != -1) {
        KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
        KTXActionsGridViewModel* model = models->FindModelForAction(key);
        if (model && model->GetDeviceId() == models->GetDisplayedDeviceUUID()) {
            KTXActionsGridViewModel* displayed = displayedModel();
            if (displayed && displayed->GetAction(mSelectedIndex) != key)
                return;
        }
    }
    DeleteDetailViewForm();
}

void KeyItemGridView::DeleteDetailViewFormIfNeededSlot()
{
    DeleteDetailViewFormIfNeededSlot(nullptr);
}

void KeyItemGridView::DeleteDetailViewForm()
{
    PropertyInspectorBase* form = mDetailViewForm;
    // Forgotten before the form is closed. Should closing it lead back into this method, the
    // second call finds no form and cannot hand the same one over twice.
    mDetailViewForm = nullptr;
    MainWindowInterface* window = GetMainWindowInterface();
    if (form) {
        if (!window) {
            // Nobody shows the form: it is this view's to delete. Deferred,
            // since the form may be the one asking for its own close.
            form->close();
            form->deleteLater();
            return;
        }
        window->deleteDetailViewForm(form);
    }
    refreshExplanationText();
}

void KeyItemGridView::refreshExplanationText()
{
    MainWindowInterface* window = GetMainWindowInterface();
    if (!window)
        return;
    KTXActionsGridViewModel* model = displayedModel();
    // The window shows its explanation for a selected key without an action, and gets -1 in the
    // other cases. It depends on the selection, the model and the key's content, so it is
    // refreshed after a change of any of them.
    const bool emptyKeySelected = mSelectedIndex != -1 && model && !model->GetActionAtIndex(mSelectedIndex);
    window->updateDetailViewExplanationText(emptyKeySelected ? mSelectedIndex : -1);
}

bool KeyItemGridView::isCapturingHotkey() const
{
    if (!mDetailViewForm)
        return false;
    // Names the kind of action the form edits. A form without the property yields an empty string,
    // which equals neither UUID, so it counts as not capturing.
    const QString uuid = mDetailViewForm->property("actionUUID").toString();
    if (uuid != QLatin1String(kHotkeyUUID) && uuid != QLatin1String(kHotkeySwitchUUID))
        return false;
    return mDetailViewForm->isObservingKeystrokes();
}

// Tells a form that is recording keystrokes that the window is closing, and does nothing for other
// forms. The slot is called by name and is not given the event.
void KeyItemGridView::forwardCloseEventToInspector(QCloseEvent*)
{
    if (isCapturingHotkey())
        KTXSafeConnect::SafeInvoke(mDetailViewForm, "onGotCloseEvent");
}

void KeyItemGridView::onAccountsDidChange(AccountType inType, QString, QString inAccountName, bool)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (inType == 0 || !model)
        return;
    // Read before the model is notified and the form rebuilt. Without a form the action is null
    // and the position {-1, -1}, which stands for no key.
    KTXAction* formAction = mDetailViewForm ? mDetailViewForm->action() : nullptr;
    const KTXKeyPosition position = mDetailViewForm ? model->GetPositionOfAction(formAction) : KTXKeyPosition{-1, -1};
    model->NotifyAccountsChanged(position);
    // Only a form that uses this type of account needs the new list. It is built afresh for the
    // same action, and mDetailViewForm is tested again afterwards because the rebuild need not
    // leave a form.
    if (mDetailViewForm && formAction && mDetailViewForm->accountType() == inType) {
        createPropertyInspector(this, model->GetDisplayedProfile(), position, formAction);
        if (mDetailViewForm)
            mDetailViewForm->selectAccount(inAccountName);
    }
}

// ---------------------------------------------------------------------------
// Choosers

void KeyItemGridView::UpdateDevicesComboBox()
{
    KTXComboBox* chooser = mUi->devicesComboBox;
    // Clearing, filling and setting the current item would each emit currentIndexChanged, and
    // DeviceIndexChangedSlot would take that for the user's choice and switch the displayed
    // device. Connected again at the end; disconnecting first also keeps repeated calls from
    // piling up connections.
    disconnect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(DeviceIndexChangedSlot(int)));
    chooser->clear();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // Listed once the start has read the whole profile store.
    const std::vector<std::string> ids = KTXProfileManager::GetInstance()->IsStoreReadWhole()
                                             ? models->GetSortedDeviceUUIDs()
                                             : std::vector<std::string>();
    const std::string displayed = models->GetDisplayedDeviceUUID();
    // With one device or none there is nothing to choose, so the chooser and its icon are hidden
    // and the list stays empty.
    if (ids.size() < 2) {
        chooser->hide();
        mUi->clb_devices_icon->hide();
    } else {
        chooser->show();
        mUi->clb_devices_icon->show();
        int current = -1;
        for (const std::string& id : ids) {
            // The count before the item is added is the index it is about to get. When the
            // displayed device is not in the list, current stays -1 and no item is chosen.
            if (id == displayed && current == -1)
                current = chooser->count();
            chooser->addItem(QString::fromStdString(models->GetDeviceName(id)), QString::fromStdString(id));
        }
        chooser->setCurrentIndex(current);
    }
    KTXSafeConnect::Connect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(DeviceIndexChangedSlot(int)));
}

void KeyItemGridView::DeviceIndexChangedSlot(int inDeviceIndex)
{
    if (inDeviceIndex < 0)
        return;
    const std::string id = mUi->devicesComboBox->itemData(inDeviceIndex).toString().toStdString();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    // The item's data is the device's UUID. An empty one is passed on only while some device is
    // displayed; with both empty there would be nothing to change.
    if (!id.empty() || !models->GetDisplayedDeviceUUID().empty())
        models->SetDisplayedDeviceUUID(id);
}

namespace {

// The name a profile shows in the chooser: its UUID when it has none.
const std::string& shownName(const KTXProfile* profile)
{
    // Returns a reference into the profile, so it must be copied by anything that may outlive the
    // profile. The listing does so when it stores the name.
    return profile->Name.empty() ? profile->UUID : profile->Name;
}

} // namespace

// A profile list in the making that can be carried on over several calls. advanceListing first
// compares pages with the list on show and, at the first difference, sets anew and starts over
// from 0 to collect the new one; showListing then moves the result into the chooser.
struct KeyItemGridView::ProfileListing
{
    std::string device;
    // What the list is made from: the version of the store's display order
    // (0: the profile shown alone, before the whole store is read) and its
    // pages, which stay valid while the store's ChangeCount does.
    uint64_t version = 0;
    // The guard of the page pointers: they are not owned, and a change of the store may free the
    // profiles. ListProfilesInSlices compares this count before each slice and starts over when it
    // differs.
    uint64_t changes = 0;
    std::vector<const KTXProfile*> pages;
    size_t next = 0;   // the next page to compare or to list
    size_t inCall = 0; // the pages the last call compared or listed
    // What the chooser lists differs: the list made anew.
    bool anew = false;
    // Filled side by side in page order, so that item i of the chooser, entry i of listed and the
    // place stored for that UUID speak of the same profile. The separator and the last entry are
    // in items alone.
    QList<KTXComboBox::Item> items;
    std::vector<std::pair<std::string, std::string>> listed;
    std::unordered_map<std::string, int> places;
};

namespace {

// As many profiles as there are: a list made in one go.
constexpr size_t kWholeList = SIZE_MAX;
// The most profiles one call of ListProfilesInSlices compared or listed
// since the last look (KeyItemGridView_TakeLargestProfileListSliceForTesting).
size_t largestProfileListSlice = 0;

} // namespace

size_t KeyItemGridView_TakeLargestProfileListSliceForTesting()
{
    // Returns the largest slice so far and starts counting from 0 again, so each look covers the
    // calls since the previous one.
    return std::exchange(largestProfileListSlice, 0);
}

// Whether the chooser already holds the order of this version, so that only the current item may
// need to move. Version 0 does not count: it stands for the list with the displayed profile alone,
// which has no version to rely on.
bool KeyItemGridView::listsAlready(uint64_t version) const
{
    return version != 0 && version == mListedOrderVersion && mUi->profileComboBox->count() > 0;
}

KeyItemGridView::ProfileListing KeyItemGridView::listingNow(const std::string& device, uint64_t version) const
{
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    ProfileListing listing;
    listing.device = device;
    listing.version = version;
    if (version != 0) {
        // The device's whole order once the store is read. Before that, the branch below lists the
        // root profile on display, or nothing if the model shows none.
        listing.pages = profiles->GetSortedProfilesForDevice(device);
    } else if (KTXActionsGridViewModel* model =
                   KTXMultiDevicesModelManager::GetInstance()->GetModelForDevice(device, false)) {
        const std::string shown = model->GetDisplayedRootProfileUUID();
        if (const KTXProfile* page = shown.empty() ? nullptr : profiles->FindTopLevelProfile(shown))
            listing.pages.push_back(page);
    }
    // Taken together with the pointers above, so the two describe the same state of the store.
    listing.changes = profiles->ChangeCount();
    return listing;
}

// Handles up to entries profiles and returns true when the listing is complete; comparing and
// collecting share the budget. With ten profiles, a budget of 4 and a new name for the sixth, the
// first call compares four. The second compares two, finds the difference and collects the first
// two; the third collects four, and the fourth the last four and returns true. Without a
// difference the third call would have ended it.
bool KeyItemGridView::advanceListing(ProfileListing& listing, size_t entries)
{
    size_t& done = listing.inCall;
    done = 0;
    const std::vector<const KTXProfile*>& pages = listing.pages;
    // After a change of the store the profiles are compared with the list,
    // which is made anew only when they differ.
    if (!listing.anew) {
        // An empty chooser or a different number of profiles settles it without comparing names,
        // and also keeps the index into mListedProfiles in range below.
        bool differs = mUi->profileComboBox->count() == 0 || pages.size() != mListedProfiles.size();
        for (; !differs && listing.next < pages.size() && done < entries; ++listing.next, ++done) {
            const KTXProfile* page = pages[listing.next];
            differs = page->UUID != mListedProfiles[listing.next].first ||
                      shownName(page) != mListedProfiles[listing.next].second;
        }
        // Still equal so far: complete if the last page was reached, else the next call goes on
        // comparing from listing.next.
        if (!differs)
            return listing.next == pages.size();
        listing.anew = true;
        listing.next = 0;
        // Two more than the profiles, for the separator and the "Edit Profiles..." entry.
        listing.items.reserve(int(pages.size()) + 2);
        listing.listed.reserve(pages.size());
        listing.places.reserve(pages.size());
    }
    for (; listing.next < pages.size() && done < entries; ++listing.next, ++done) {
        const KTXProfile* page = pages[listing.next];
        listing.places.emplace(page->UUID, int(listing.next));
        listing.listed.emplace_back(page->UUID, shownName(page));
        listing.items.append(
            {QIcon(), QString::fromStdString(shownName(page)), QString::fromStdString(page->UUID), false});
    }
    if (listing.next < pages.size())
        return false;
    // The separator comes only with profiles above it. followSteps counts on this and does not
    // take the list from or to zero profiles.
    if (!pages.empty())
        listing.items.append({QIcon(), QString(), QVariant(), true});
    // Has no data, as the separator has none. ProfileIndexChangedSlot recognises it by being the
    // last item, so nothing may be appended after it.
    listing.items.append({QIcon(), tr("Edit Profiles..."), QVariant(), false});
    return true;
}

void KeyItemGridView::showListing(ProfileListing& listing)
{
    KTXComboBox* chooser = mUi->profileComboBox;
    // Replacing the items and setting the current one would otherwise reach
    // ProfileIndexChangedSlot as if the user had picked a profile.
    disconnect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(ProfileIndexChangedSlot(int)));
    // When the comparison found no difference, the chooser and its two tables are already right
    // and stay. Otherwise the three are moved in together, and the listing is used up.
    if (listing.anew) {
        chooser->setItems(std::move(listing.items));
        mListedProfiles = std::move(listing.listed);
        mListedPlaces = std::move(listing.places);
    }
    // Recorded even when nothing was replaced, so that the next call recognises the version in
    // listsAlready and does not compare the names again.
    mListedOrderVersion = listing.version;
    mListedDevice = listing.device;
    selectDisplayedProfileInComboBox();
    KTXSafeConnect::Connect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(ProfileIndexChangedSlot(int)));
}

// Replays the store's order changes since the listed version on the chooser, item by item, which
// avoids a new list after a single insert, removal or move. False means the caller has to compare
// or rebuild through a ProfileListing.
bool KeyItemGridView::followSteps(const std::string& device, uint64_t version)
{
    // Steps lead from one known version of a device's order to another. A version of 0, another
    // device or an empty list gives them nothing to start from.
    if (version == 0 || mListedOrderVersion == 0 || device != mListedDevice || mListedProfiles.empty())
        return false;
    std::vector<DisplayOrderStep> steps;
    if (!KTXProfileManager::GetInstance()->GetDisplayOrderSteps(device, mListedOrderVersion, &steps))
        return false;
    KTXComboBox* chooser = mUi->profileComboBox;
    // The item of each step alone; the places of the items after it move
    // with it. The separator and the preferences' entry after the profiles
    // stay where they are, as long as there are profiles.
    const auto placeFrom = [this](size_t first) {
        for (size_t i = first; i < mListedProfiles.size(); ++i)
            mListedPlaces[mListedProfiles[i].first] = int(i);
    };
    // The UUID is read from mListedProfiles to erase its place, so that must happen before the
    // entry itself is erased.
    const auto take = [&](size_t place) {
        mListedPlaces.erase(mListedProfiles[place].first);
        mListedProfiles.erase(mListedProfiles.begin() + std::ptrdiff_t(place));
        chooser->removeItem(int(place));
    };
    // Adds the profile to the list and the chooser but not to mListedPlaces; placeFrom has to run
    // after it.
    const auto put = [&](size_t place, const DisplayOrderStep& step) {
        const std::string shown = step.name.empty() ? step.uuid : step.name;
        mListedProfiles.insert(mListedProfiles.begin() + std::ptrdiff_t(place), {step.uuid, shown});
        chooser->insertItem(int(place), QString::fromStdString(shown), QString::fromStdString(step.uuid));
    };
    for (const DisplayOrderStep& step : steps) {
        // Counted anew for each step, since the steps before it have changed the list.
        const size_t count = mListedProfiles.size();
        // An insert may go to the end, to == count, while the positions of the other kinds must be
        // below count. An insert needs a profile already listed and a removal must leave one,
        // because the separator exists only alongside profiles.
        const bool fits = step.kind == DisplayOrderStep::Kind::Insert   ? step.to <= count && count > 0
                          : step.kind == DisplayOrderStep::Kind::Remove ? step.from < count && count > 1
                                                                        : step.from < count && step.to < count;
        // Steps already applied stay, with the list, the places and the chooser in agreement. The
        // old version number stays too, and the caller's listing compares the names and repairs
        // what is left.
        if (!fits)
            return false;
        switch (step.kind) {
        case DisplayOrderStep::Kind::Insert:
            put(step.to, step);
            placeFrom(step.to);
            break;
        case DisplayOrderStep::Kind::Remove:
            take(step.from);
            placeFrom(step.from);
            break;
        // The target counts in the list after the removal. Moving from 0 to 2 in A B C D first
        // leaves B C D, then inserts at 2 and gives B C A D; places are renumbered from the
        // smaller index, here 0.
        case DisplayOrderStep::Kind::Move:
            take(step.from);
            put(step.to, step);
            placeFrom(std::min(step.from, step.to));
            break;
        }
    }
    mListedOrderVersion = version;
    return true;
}

void KeyItemGridView::UpdateProfilesComboBox()
{
    // Made here in one go: one being made in slices has nothing left to do.
    mListing.reset();
    KTXComboBox* chooser = mUi->profileComboBox;
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string device = models->GetDisplayedDeviceUUID();
    if (!models->GetModelForDevice(device, false)) {
        // Stays disconnected while there is nothing to choose from. Version 0 makes listsAlready
        // and followSteps both refuse next time, so the next list goes through showListing, which
        // connects the slot again.
        disconnect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(ProfileIndexChangedSlot(int)));
        chooser->clear();
        mListedProfiles.clear();
        mListedPlaces.clear();
        mListedOrderVersion = 0;
        mListedDevice.clear();
        return;
    }
    // A switch among the listed profiles moves the current item only: a
    // store of thousands of profiles can be neither listed anew nor looked
    // over at every switch. The display order's version tells that the list
    // is still the device's. Until the start has read the whole store, the
    // list holds the profile shown; the main window fills it in then.
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const uint64_t version = profiles->IsStoreReadWhole() ? profiles->GetDisplayOrderVersion(device) : 0;
    // The cheap test comes first, then the replay of single steps, which is tried only when the
    // versions differ.
    if (listsAlready(version) || followSteps(device, version)) {
        selectDisplayedProfileInComboBox();
        return;
    }
    ProfileListing listing = listingNow(device, version);
    // The budget is larger than any list, so the first call compares and, where needed, collects
    // the whole of it.
    while (!advanceListing(listing, kWholeList)) {
    }
    showListing(listing);
}

// Does the work of UpdateProfilesComboBox in portions of entries profiles, keeping the unfinished
// listing in mListing. It returns false even after the slice that completes the list; the call
// after that finds the version already listed and returns true.
bool KeyItemGridView::ListProfilesInSlices(size_t entries)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const std::string device = models->GetDisplayedDeviceUUID();
    // Without a model or a fully read store there is no long list to cut up: the chooser is
    // emptied or gets the displayed profile alone, in one go.
    if (!models->GetModelForDevice(device, false) || !profiles->IsStoreReadWhole()) {
        UpdateProfilesComboBox();
        return true;
    }
    const uint64_t version = profiles->GetDisplayOrderVersion(device);
    if (listsAlready(version) || followSteps(device, version)) {
        mListing.reset();
        selectDisplayedProfileInComboBox();
        return true;
    }
    // An unfinished listing may go on only while device, order version and change count are the
    // ones it began with. Otherwise its page pointers could refer to profiles that are gone, so it
    // starts over.
    if (!mListing || mListing->device != device || mListing->version != version ||
        mListing->changes != profiles->ChangeCount())
        mListing = std::make_unique<ProfileListing>(listingNow(device, version));
    // At least one profile per call, since a budget of 0 would never get to the end.
    const bool whole = advanceListing(*mListing, std::max<size_t>(entries, 1));
    largestProfileListSlice = std::max(largestProfileListSlice, mListing->inCall);
    if (whole) {
        showListing(*mListing);
        mListing.reset();
    }
    return false;
}

void KeyItemGridView::selectDisplayedProfileInComboBox()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string device = models->GetDisplayedDeviceUUID();
    KTXActionsGridViewModel* model = models->GetModelForDevice(device, false);
    if (!model)
        return;
    // The chooser lists root profiles. While a folder's page is open, its root is therefore what
    // gets selected, not the folder's own page.
    std::string current = model->GetDisplayedRootProfileUUID();
    if (current.empty())
        current = KTXProfileManager::GetInstance()->GetPreferredProfileUUID(device);
    // Its place among the listed profiles, the chooser's first items.
    const auto listed = mListedPlaces.find(current);
    // The place in mListedPlaces is also the item's index, as the profiles are the chooser's first
    // items. A profile that is not listed falls back to the first item, and the count check covers
    // an empty chooser.
    const int index = listed != mListedPlaces.end() ? listed->second : 0;
    if (index < mUi->profileComboBox->count())
        mUi->profileComboBox->setCurrentIndex(index);
}

void KeyItemGridView::ProfileIndexChangedSlot(int inProfileIndex)
{
    if (inProfileIndex < 0)
        return;
    const QString data = mUi->profileComboBox->itemData(inProfileIndex).toString();
    // An item with data is a profile. It is looked up again before use, because it may have been
    // deleted since the list was made.
    if (!data.isEmpty()) {
        KTXActionsGridViewModel* model = displayedModel();
        if (model && KTXProfileManager::GetInstance()->FindProfile(data.toStdString()))
            model->SetDisplayedProfile(data.toStdString(), false);
        return;
    }
    // The separator and "Edit Profiles..." both come here without data; only the last item opens
    // the Preferences.
    if (inProfileIndex != mUi->profileComboBox->count() - 1)
        return;
    if (Preference* dialog = Preference::GetInstance())
        dialog->ShowProfilesTab();
    // "Edit Profiles..." is a command and not a choice that should stay, so the chooser goes back
    // to the profile on display.
    selectDisplayedProfileInComboBox();
}

void KeyItemGridView::ProfileIconClickedSlot()
{
    mUi->profileComboBox->showPopup();
}

void KeyItemGridView::DeviceIconClickedSlot()
{
    mUi->devicesComboBox->showPopup();
}

void KeyItemGridView::onDisplayedDevicesListChanged()
{
    UpdateDevicesComboBox();
}

void KeyItemGridView::onDisplayedDeviceUUIDChanged(QString, QString)
{
    UpdateDevicesComboBox();
}

// ---------------------------------------------------------------------------
// Preferences button

void KeyItemGridView::setSettingsButtonPicture(ClickLabel* label, const char* suffix)
{
    if (!label)
        return;
    // The suffix is added to the stored plain path each time, so "_over" followed by "_down" does
    // not add up, and an empty suffix brings the plain picture back. If the variant cannot be
    // loaded, the present picture stays.
    const QString path = label->property("imgStr").toString();
    if (path.isEmpty())
        return;
    const QImage picture(QString::fromStdString(imagePathWithSuffix(path.toStdString(), suffix)));
    if (!picture.isNull())
        label->setPixmap(QPixmap::fromImage(picture));
}

void KeyItemGridView::SettingsButtonMouseEnterLeaveEvent(ClickLabel* inClickLabel, QEvent* inMouseEvent)
{
    setSettingsButtonPicture(inClickLabel, inMouseEvent && inMouseEvent->type() == QEvent::Enter ? "_over" : "");
}

void KeyItemGridView::SettingsButtonMousePressEvent(ClickLabel* inClickLabel, QMouseEvent*)
{
    setSettingsButtonPicture(inClickLabel, "_down");
}

void KeyItemGridView::showPreference(bool forceAccountsTabOpenAtStart)
{
    Preference* dialog = Preference::GetInstance();
    if (!dialog)
        return;
    // On this way the open form and the selected key stay, unlike below.
    if (forceAccountsTabOpenAtStart) {
        dialog->ShowAccountsTab();
        return;
    }
    // The form closes while the dialog is open, and the key with it: a
    // highlighted key always shows its form.
    DeleteDetailViewFormIfNeededSlot(nullptr);
    cancelSelectedKeyButton();
    dialog->ShowAtTab(-1);
}

void KeyItemGridView::showPreference()
{
    showPreference(false);
}

// ---------------------------------------------------------------------------
// Events

void KeyItemGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class passes a double click on to mousePressEvent, so the second press of two fast
    // clicks is handled like any other press.
    QWidget::mouseDoubleClickEvent(event);
}

void KeyItemGridView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

// The key under a point of the view, or -1 outside the cells and in the gaps between them. With
// the grid at x = 42, cell 0 covers x from 42 to 117 and cell 1 starts at 131, so a point at x =
// 125 hits neither.
int KeyItemGridView::keyIndexAt(const QPoint& point) const
{
    // Cell geometry is relative to gridLayoutWidget, while mouse and drag points are relative to
    // the view, so the grid's position has to be added.
    const QPoint offset = mUi->gridLayoutWidget->pos();
    for (int index = 0; index < mKeyCells.size(); ++index) {
        if (mKeyCells.at(index)->geometry().translated(offset).contains(point))
            return index;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Editing

namespace {

constexpr char kGridMimeType[] = "KeyItemGridView/x-item";
constexpr const char* kCatalogueMimeType = kActionListMimeType;
constexpr int kDragStartDistance = 5;
constexpr int kDeleteMargin = 32;

// A question with Cancel and a "Don't ask me again" box; true for the
// accept button. A tick given with it is recorded through dontAskAgain.
bool askWithDontAskAgain(const QString& question, const QString& acceptText, bool rejectIsDefault,
                         void (*dontAskAgain)(bool))
{
    bool ticked = false;
    const int answer = showStyledMessageBox(question, QString(), acceptText, KeyItemGridView::tr("Cancel"), true,
                                            KeyItemGridView::tr("Don't ask me again"), &ticked, rejectIsDefault);
    // Cancel drops the tick as well. If it were stored, later changes would go ahead unasked
    // although the user had just refused one.
    if (answer != QMessageBox::Yes)
        return false;
    if (ticked)
        dontAskAgain(true);
    return true;
}

} // namespace

void KeyItemGridView::clearDragState()
{
    // Deletes the view's own copy. The source position is left as it is: with the page UUID empty,
    // dropOwnKeyDrag does not use it.
    delete mDragAction;
    mDragAction = nullptr;
    mDragSourceProfileUUID.clear();
}

// A null action, from an empty key or no key, is passed on, so the form of the key before it does
// not stay open.
void KeyItemGridView::createPropertyInspectorForAction(KTXAction* action)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model)
        return;
    createPropertyInspector(this, model->GetDisplayedProfile(), model->GetPositionOfAction(action), action);
}

// --- Clicks ------------------------------------------------------------------

bool KeyItemGridView::isOnMenuRow(QPoint point) const
{
    // The choosers and the Preferences button pass on the presses they do
    // not take; those never select or unselect keys.
    const QWidget* child = childAt(point);
    return child && (child == mUi->menuBar || mUi->menuBar->isAncestorOf(child));
}

void KeyItemGridView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || isOnMenuRow(event->pos()))
        return;
    mPressPosition = event->pos();
    const int idx = keyIndexAt(event->pos());
    // A press on another key selects it at once, so that a drag can start from it. A press beside
    // the keys unselects in the same way, with index -1.
    if (idx != mSelectedIndex) {
        // Tells the release of this same press that the key was selected just now, so that it does
        // not also open a folder: the first click selects, the second opens.
        mPressChangedSelection = true;
        handleKeyClick(event->pos(), false);
    } else if (mDetailViewForm && mDetailViewForm->mIconLabel) {
        detailview::setIconSelected(mDetailViewForm->mIconLabel, false);
    }
}

void KeyItemGridView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    // The click counts only if it is released over the selected key; after sliding off, nothing
    // happens. A right press selects nothing, so a right click on an unselected key ends here as
    // well.
    if (!isOnMenuRow(event->pos()) && keyIndexAt(event->pos()) == mSelectedIndex)
        handleKeyClick(event->pos(), event->button() == Qt::RightButton);
    mPressPosition = QPoint(0, 0);
    mPressChangedSelection = false;
}

// Serves the press that changes the selection and the release on the selected key. For a folder
// key, the first press takes the first branch and its release ends at the reselection below; the
// next release, with mPressChangedSelection false, opens the page.
void KeyItemGridView::handleKeyClick(QPoint point, bool rightButton)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model)
        return;
    const int idx = keyIndexAt(point);
    KTXAction* action = model->GetActionForKey(idx);
    if (idx != mSelectedIndex) {
        if (idx == -1)
            cancelSelectedKeyButton();
        else
            cancelPreviousAndThenSelectKeyButton(idx);
        createPropertyInspectorForAction(action);
        return;
    }
    if (!mPressChangedSelection && mEditing->opensPage(idx)) {
        // Leaves the folder closed on a right click, so that the context menu can act on the
        // folder key itself.
        if (rightButton)
            return;
        // The page switch deletes the action: it is not touched afterwards.
        action->ProcessKeyDown();
        cancelSelectedKeyButton();
        return;
    }
    if (idx == -1) {
        cancelSelectedKeyButton();
        return;
    }
    cancelPreviousAndThenSelectKeyButton(idx);
    // A selected key whose form was closed meanwhile gets it back.
    if (!mDetailViewForm && action)
        createPropertyInspectorForAction(action);
}

// --- Dragging a key ------------------------------------------------------------

void KeyItemGridView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int idx = keyIndexAt(event->pos());
    // Horizontal and vertical distance are added up: 3 pixels right and 2 down make 5 and start
    // the drag, while a slightly shaky click does not.
    if (idx == -1 || (event->pos() - mPressPosition).manhattanLength() < kDragStartDistance)
        return;
    KTXActionsGridViewModel* model = displayedModel();
    if (!model)
        return;
    // The pointer must still be over the key that the press selected. If it has slid onto another
    // key before the drag starts, that key is not picked up.
    if (!mEditing->canDrag(idx) || idx != mSelectedIndex)
        return;
    KTXAction* action = model->GetActionForKey(idx);

    emit dragItem();
    delete mDragAction;
    action->prepareForRemoval();
    // A copy owned by the view. Holding the drag over a folder key switches the page, which
    // deletes the original action before the drop arrives.
    mDragAction = action->Clone();
    mDragSourceProfileUUID = model->GetDisplayedProfileUUID();
    mDragSourcePosition = model->GetPositionOfAction(action);
    // A local copy, because dropEvent runs inside exec and clears mDragSourceProfileUUID, while
    // the check after the loop still needs the page.
    const std::string sourcePage = mDragSourceProfileUUID;
    // Afterwards used for comparison only, since the object may have been deleted during the drag.
    const KTXAction* sourceAction = action;

    auto* data = new QMimeData;
    // The format merely marks the drag as a key of this grid and carries no bytes. What is dragged
    // is kept in the mDrag members, which is why only this view can take the drop.
    data->setData(QString::fromLatin1(kGridMimeType), QByteArray());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), mDragSourcePosition, action,
                                                        isHighDpiScreen(), false));
    // The pointer's offset inside the cell, so that the picture stays where it was gripped. With
    // the grid at (42, 76) and cell 1 at (89, 0) in it, a pointer at (140, 100) gives (9, 24).
    drag->setHotSpot(event->pos() - mUi->gridLayoutWidget->pos() - mKeyCells.at(idx)->pos());
    // The drop handlers run inside this loop; the action may be gone after it.
    const Qt::DropAction result = drag->exec(Qt::MoveAction);
    mPressChangedSelection = false;
    // Something accepted the drop, so there is nothing to delete. Only a drag that was refused or
    // ended elsewhere goes on.
    if (result != Qt::IgnoreAction)
        return;
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    // A release inside the view or up to 32 pixels around it, x from -32 to 547 and y from -32 to
    // 399, counts as a drag given up and keeps the key. Only a release farther out asks for
    // deletion.
    if (rect().adjusted(-kDeleteMargin, -kDeleteMargin, kDeleteMargin, kDeleteMargin).contains(pointer))
        return;
    // Dragged off the editor: the key is deleted after the question, but
    // only while its page is still shown (a hover may have opened another
    // page meanwhile, whose key at that index is another one).
    KTXActionsGridViewModel* now = displayedModel();
    if (now != model || model->GetDisplayedProfileUUID() != sourcePage || model->GetActionForKey(idx) != sourceAction) {
        KTXLOG("The dragged key %d is no longer on the shown page: it is not deleted", idx);
        return;
    }
    controller_delEvent(idx);
}

void KeyItemGridView::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    const bool catalogue = data->hasFormat(QString::fromLatin1(kCatalogueMimeType));
    // A key drag is this view's own: what is dragged stays here.
    const bool ownKey = data->hasFormat(QString::fromLatin1(kGridMimeType)) && event->source() == this;
    if (!catalogue && !ownKey) {
        event->ignore();
        return;
    }
    // dragMoveEvent is about to move the highlight from key to key, and the open form would no
    // longer belong to the highlighted one.
    DeleteDetailViewForm();
    // Followed by accept() and not acceptProposedAction(), which would put the source's proposed
    // action back in place of the move.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KeyItemGridView::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::MoveAction);
    // Accepted between the keys as well, so the drag goes on across the gaps; dropEvent refuses a
    // drop that lands there.
    event->accept();
    const int idx = keyIndexAt(event->pos());
    if (idx == -1) {
        cancelSelectedKeyButton();
        return;
    }
    cancelPreviousAndThenSelectKeyButton(idx);
    // Move events keep coming while the pointer stays on one key. Restarting the timer for each of
    // them would keep it from ever running out, so only a change of key starts it.
    if (idx != mHoverIndex) {
        mHoverIndex = idx;
        mHoverTimer.start();
    }
}

void KeyItemGridView::dragLeaveEvent(QDragLeaveEvent*)
{
    mHoverIndex = -1;
    mPressChangedSelection = false;
    // A timer left running could open a folder after the drag has gone elsewhere.
    mHoverTimer.stop();
    // The drag closed the form and moved the highlight over the keys it
    // passed: nothing stays highlighted without its form.
    if (!mDetailViewForm)
        cancelSelectedKeyButton();
}

void KeyItemGridView::onTimerTimeout()
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model)
        return;
    // The pointer's place is read afresh, since it may have left the key in the 800 ms since the
    // last start without another key being entered.
    const int idx = keyIndexAt(mapFromGlobal(QCursor::pos()));
    if (idx == -1 || idx != mHoverIndex)
        return;
    if (!mEditing->opensPage(idx))
        return;
    KTXAction* action = model->GetActionForKey(idx);
    // The form goes before the page does, as it may belong to an action that the switch deletes.
    DeleteDetailViewFormIfNeededSlot(nullptr);
    // The page switch deletes the action.
    action->ProcessKeyDown();
    // The page under the pointer has changed but the key index has not, so dragMoveEvent would not
    // start the timer. Starting it here lets a drag held still open one nested folder after
    // another.
    mHoverTimer.start();
}

void KeyItemGridView::dropEvent(QDropEvent* event)
{
    // A drop ends the hover and the press.
    mHoverIndex = -1;
    mPressChangedSelection = false;
    mHoverTimer.stop();
    const int idx = keyIndexAt(event->pos());
    const QMimeData* data = event->mimeData();
    bool taken = false;
    // The catalogue format is looked at first; anything else has to be a key drag of this view. A
    // drop in a gap between cells is not taken at all.
    if (idx != -1)
        taken = data->hasFormat(QString::fromLatin1(kCatalogueMimeType)) ? dropCatalogueData(data, idx)
                                                                         : dropOwnKeyDrag(event, idx);
    // Comes after the drop handlers, which read the copy and its source page. dropOwnKeyDrag gave
    // a clone away, so deleting the view's copy here frees nothing that is in use.
    clearDragState();
    // As after a drag leave, no key stays highlighted without its form.
    unselectKeyWithoutForm();
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KeyItemGridView::unselectKeyWithoutForm()
{
    if (mDetailViewForm || mSelectedIndex == -1)
        return;
    KTXActionsGridViewModel* model = displayedModel();
    // A selected empty key has no form to show, so it may stay highlighted; the explanation text
    // stands in for the form.
    if (model && !model->GetActionAtIndex(mSelectedIndex))
        return;
    cancelSelectedKeyButton();
}

// The refusals of a drop are logged under dropEvent, which takes the drop.
#define DROPLOG(...) dbgprintf_(kDbgLevelDebug, "TessalyPad", "", "KeyItemGridView::dropEvent", __VA_ARGS__)

bool KeyItemGridView::dropCatalogueData(const QMimeData* data, int keyIndex)
{
    std::string identifier;
    // The order matters: identifier is meaningful only after the bytes were read successfully. A
    // well-formed identifier must then also name an action that the plugin manager knows.
    if (!KeyGridEditing::readCatalogueIdentifier(data->data(QString::fromLatin1(kCatalogueMimeType)), &identifier) ||
        !KTXPluginManager::GetInstance()->FindAction(identifier)) {
        DROPLOG("A dropped catalogue item that names no action of the program is ignored");
        return false;
    }
    controller_dropKeyItemFromActionList(identifier, keyIndex);
    // True means the drop was understood, not that the key changed: the user may still have
    // declined the replace question.
    return true;
}

bool KeyItemGridView::dropOwnKeyDrag(const QDropEvent* event, int keyIndex)
{
    const QMimeData* data = event->mimeData();
    if (!data->hasFormat(QString::fromLatin1(kGridMimeType)))
        return false;
    if (event->source() != this) {
        DROPLOG("A key drag of another program or window is ignored");
        return false;
    }
    if (mDragAction) {
        // A second copy, because the editing rules take over the action they are given, while
        // mDragAction stays the view's until clearDragState.
        KTXAction* dragged = mDragAction->Clone();
        controller_dropKeyItemFromGrid(mDragSourceProfileUUID, dragged, mDragSourcePosition, keyIndex);
    } else if (!mDragSourceProfileUUID.empty() && mDragSourcePosition.column >= 0 && mDragSourcePosition.row >= 0) {
        // Without a copy, the null action tells the editing rules to read the key from its source
        // page. That takes a known page and a position that is not negative.
        controller_dropKeyItemFromGrid(mDragSourceProfileUUID, nullptr, mDragSourcePosition, keyIndex);
    }
    return true;
}

// --- Drops -----------------------------------------------------------------------

void KeyItemGridView::controller_dropKeyItemFromActionList(const std::string& identifier, int keyIndex)
{
    mEditing->dropCatalogueItem(identifier, keyIndex);
}

bool KeyItemGridView::askReplaceConfirmation()
{
    return askWithDontAskAgain(tr("Are you sure you want to replace this action?"), tr("Replace"), false,
                               &Settings::SetDontAskBeforeReplacingKeys);
}

// The key index of a position on the displayed grid, or -1 without a model or outside the grid:
// column 2 of row 1 in a grid five wide is 7. Each axis is checked by itself, since column 5 of
// row 0 would otherwise give 5, which is the first key of row 1.
int KeyItemGridView::gridIndexOfPosition(KTXKeyPosition position) const
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model || position.column < 0 || position.row < 0)
        return -1;
    const QSize grid = model->GetGridSize();
    if (position.column >= grid.width() || position.row >= grid.height())
        return -1;
    return position.column + position.row * grid.width();
}

// Takes over dragged, which may be null; the unique_ptr made here passes the ownership on, so the
// caller must not delete it.
void KeyItemGridView::controller_dropKeyItemFromGrid(const std::string& sourceProfileUUID, KTXAction* dragged,
                                                     KTXKeyPosition sourcePosition, int keyIndex)
{
    mEditing->dropKey(sourceProfileUUID, std::unique_ptr<KTXAction>(dragged), gridIndexOfPosition(sourcePosition),
                      keyIndex);
}

// --- Context menu ------------------------------------------------------------------

void KeyItemGridView::createContextMenu()
{
    auto makeEntry = [this](const QString& text, const char* slot) {
        auto* entry = new QAction(text, this);
        entry->setFont(menuActionFont());
        KTXSafeConnect::Connect(entry, SIGNAL(triggered(bool)), this, slot);
        return entry;
    };
    mCopyAction = makeEntry(tr("Copy"), SLOT(onContextMenuTrigger_Copy(bool)));
    mCopyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // With this context the shortcut works only while a widget that holds the entry has the focus,
    // here the menu. On the grid itself handleKeyPress takes Ctrl+C and Ctrl+V.
    mCopyAction->setShortcutContext(Qt::WidgetShortcut);
    mPasteAction = makeEntry(tr("Paste"), SLOT(onContextMenuTrigger_Paste(bool)));
    mPasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    mPasteAction->setShortcutContext(Qt::WidgetShortcut);
    mDeleteAction = makeEntry(tr("Delete"), SLOT(onContextMenuTrigger_Del(bool)));
    mCreateFolderAction = makeEntry(tr("Create Folder"), SLOT(onContextMenuTrigger_CreateFolder(bool)));
    mMoveToFolderAction = makeEntry(tr("Move to Folder"), SLOT(onContextMenuTrigger_MoveToFolder(bool)));
    mContextMenu = new QMenu(this);
    mContextMenu->addAction(mCopyAction);
    mContextMenu->addAction(mPasteAction);
    mContextMenu->addSeparator();
    mContextMenu->addAction(mDeleteAction);
    mContextMenu->addSeparator();
    mContextMenu->addAction(mCreateFolderAction);
    mContextMenu->addAction(mMoveToFolderAction);
    applyMenuStyleSheet(mContextMenu, false, false);
}

void KeyItemGridView::contextMenuEvent(QContextMenuEvent* event)
{
    const int idx = keyIndexAt(event->pos());
    const KeyGridEditing::MenuEntries entries = mEditing->menuEntries(idx);
    if (!entries.shown)
        return;
    mCopyAction->setVisible(entries.copy);
    mPasteAction->setVisible(entries.paste);
    mDeleteAction->setVisible(entries.remove);
    mCreateFolderAction->setVisible(entries.createFolder);
    mMoveToFolderAction->setVisible(entries.moveToFolder);
    // The entries' slots act on this index and not on the selected key, because a right click does
    // not select the key it lands on.
    mContextMenu->setProperty("keyIdx", idx);
    mContextMenu->exec(event->globalPos());
}

// If the menu has not been opened yet, the property is missing, the conversion fails and the
// answer is -1, no key.
int KeyItemGridView::menuKeyIndex() const
{
    bool ok = false;
    const int idx = mContextMenu->property("keyIdx").toInt(&ok);
    return ok ? idx : -1;
}

void KeyItemGridView::onContextMenuTrigger_Copy(bool)
{
    copyKey(menuKeyIndex());
}

void KeyItemGridView::onContextMenuTrigger_Paste(bool)
{
    pasteKey(menuKeyIndex());
}

void KeyItemGridView::onContextMenuTrigger_Del(bool)
{
    controller_delEvent(menuKeyIndex());
}

void KeyItemGridView::onContextMenuTrigger_CreateFolder(bool)
{
    mEditing->createFolder(menuKeyIndex());
}

void KeyItemGridView::onContextMenuTrigger_MoveToFolder(bool)
{
    mEditing->moveToFolder(menuKeyIndex());
}

void KeyItemGridView::onContextMenuTrigger_TriggerAction(bool) {}

// --- Clipboard -----------------------------------------------------------------------

void KeyItemGridView::copyKey(int keyIndex)
{
    mEditing->copyKey(keyIndex);
}

void KeyItemGridView::pasteKey(int keyIndex)
{
    mEditing->pasteKey(keyIndex);
}

bool KeyItemGridView::hasClipboard() const
{
    return mEditing->hasClipboard();
}

const std::vector<std::string>& KeyItemGridView::clipboardImagePaths() const
{
    return mEditing->clipboardImagePaths();
}

// --- Keyboard ---------------------------------------------------------------------------

bool KeyItemGridView::event(QEvent* event)
{
    // Tab moves the selected key, not the keyboard focus.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event would spend Tab on moving the focus before keyPressEvent saw it, so it is
        // taken out here. With Ctrl or Alt held it goes to the base class.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void KeyItemGridView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    const int key = event->key();
    // The open form gets Delete and Backspace first. If it had an icon to set back to the default,
    // the press is used up and the key itself is not deleted.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && mDetailViewForm && mDetailViewForm->resetIconToDefault())
        return;
    // Holding a key down acts once, so that a held Delete cannot go on to a second deletion.
    if (!event->isAutoRepeat())
        handleKeyPress(true, event);
}

void KeyItemGridView::handleKeyPress(bool enabled, QKeyEvent* event)
{
    if (!enabled || !event)
        return;
    // Keeps just the four real modifiers. The keypad flag, which some arrow and Delete keys carry,
    // would otherwise make them fail the test for no modifiers below.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    // An exact match, so Ctrl+Shift+C does not copy. Other Ctrl combinations end here without
    // moving the selection.
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_C)
            copyKey(mSelectedIndex);
        else if (key == Qt::Key_V)
            pasteKey(mSelectedIndex);
        return;
    }
    if (modifiers != Qt::NoModifier)
        return;
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        controller_delEvent(mSelectedIndex);
        return;
    }
    KTXActionsGridViewModel* model = displayedModel();
    if (mSelectedIndex == -1 || !model)
        return;
    const QSize grid = model->GetGridSize();
    // The moves wrap around within the n keys of the page. With 15 keys, 5 to a row, Right from 14
    // gives 0 and Left from 0 gives 14.
    const int n = grid.width() * grid.height();
    const int c = grid.width();
    int next = -1;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Right:
        next = (mSelectedIndex + 1) % n;
        break;
    case Qt::Key_Down:
        // Keeps the column when it wraps: from 12 in the last row, (12 + 5) % 15 = 2, the same
        // column in the first row.
        next = (mSelectedIndex + c) % n;
        break;
    case Qt::Key_Left:
        next = mSelectedIndex == 0 ? n - 1 : mSelectedIndex - 1;
        break;
    case Qt::Key_Up:
        // The way back up: from 2, 2 - 5 = -3 is below 0, and adding 15 gives 12.
        next = mSelectedIndex - c < 0 ? mSelectedIndex - c + n : mSelectedIndex - c;
        break;
    default:
        return;
    }
    // An empty key yields no action, so the previous key's form does not stay. Selecting the key
    // afterwards also refreshes the explanation text for it.
    createPropertyInspectorForAction(model->GetActionForKey(next));
    cancelPreviousAndThenSelectKeyButton(next);
}

// --- Deleting ---------------------------------------------------------------------------

bool KeyItemGridView::askDeleteConfirmation()
{
    if (Settings::GetDontShowDeleteItemMessage())
        return true;
    // Here Cancel is the default button, unlike in the replace question, so that pressing Enter
    // out of habit does not delete the action.
    return askWithDontAskAgain(tr("Are you sure you want to delete this action?"), tr("Delete"), true,
                               &Settings::SetDontShowDeleteItemMessage);
}

void KeyItemGridView::controller_delEvent(int buttonIdx)
{
    mEditing->deleteKey(buttonIdx);
}
