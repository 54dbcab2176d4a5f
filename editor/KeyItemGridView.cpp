#include "editor/KeyItemGridView.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "editor/PropertyInspectorBase.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/MainWindowInterface.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/WidgetStyles.h"
#include "preferences/Preference.h"
#include "profiles/KTXProfile.h"
#include "profiles/KTXProfileManager.h"
#include "services/AccountMgr.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>

#include <cmath>

ORV_DBG_MODULE("KeyItemGridView")

namespace {

constexpr int kCellSide = 76;
constexpr int kCellSpacing = 13;
constexpr int kGridTop = 76;
constexpr int kViewWidth = 516;
constexpr int kViewHeight = 368;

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
    const int s = isHighDpiScreen() ? 2 : 1;
    QPixmap canvas(kCellSide * s, kCellSide * s);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The image at its own pixel size, centred, with rounded corners.
        const QRect imageRect((canvas.width() - keyImage.width()) / 2, (canvas.height() - keyImage.height()) / 2,
                              keyImage.width(), keyImage.height());
        QPainterPath clip;
        clip.addRoundedRect(QRectF(imageRect), 9 * s, 9 * s, Qt::AbsoluteSize);
        painter.setClipPath(clip);
        if (!keyImage.isNull())
            painter.drawPixmap(imageRect, keyImage, keyImage.rect());
        painter.setClipping(false);

        const QColor frame = highlighted ? QColor(22, 131, 251) : (framed ? QColor(51, 51, 51) : QColor(25, 24, 28));
        const double penWidth = 3 * s;
        painter.setPen(QPen(frame, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        const int inset = int(penWidth * 0.5);
        painter.drawRoundedRect(
            QRectF(inset, inset, int(canvas.width() - penWidth + 1), int(canvas.height() - penWidth + 1)), 11 * s,
            11 * s, Qt::AbsoluteSize);
    }
    canvas.setDevicePixelRatio(s);
    return canvas;
}

QString keyCellStyleSheet(bool hasAction, bool highlighted, bool framed)
{
    if (hasAction)
        return QString();
    if (highlighted)
        return QStringLiteral(
            "background-color:rgb(0, 0, 0);\nborder: 3px solid rgb(22,131,251);\nborder-radius: 13px;");
    if (framed)
        return QStringLiteral("background-color:rgb(0, 0, 0);\nborder: 3px solid rgb(42,42,42);\nborder-radius: 13px;");
    return QStringLiteral("background-color:rgb(0, 0, 0);\nborder: 3px solid rgb(25,24,28);\nborder-radius: 13px;");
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
    view->resize(535, 453);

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
    line_2->setStyleSheet(QStringLiteral("QFrame { background: rgb(42,42,42); }"));
    line_2->setFrameShape(QFrame::HLine);
    line_2->setFrameShadow(QFrame::Sunken);

    menuBar = new QWidget(KeyItemGridViewFrame);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(44, 26, 432, 37));
    horizontalLayout_1 = new QHBoxLayout(menuBar);
    horizontalLayout_1->setObjectName(QStringLiteral("horizontalLayout_1"));
    horizontalLayout_1->setContentsMargins(0, 0, 0, 0);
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

KeyItemGridView::KeyItemGridView(QWidget* parent) : QWidget(parent), mUi(new KeyItemGridViewUi)
{
    // 1
    mUi->setupUi(this);
    setAcceptDrops(true);
    setFixedSize(kViewWidth, kViewHeight);
    setFocusPolicy(Qt::ClickFocus);
    mUi->KeyItemGridViewFrame->setStyleSheet(styleSheetSnippet(2));

    // 2
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXSafeConnect::Connect(models, SIGNAL(displayedDevicesListChanged()), this, SLOT(onDisplayedDevicesListChanged()));
    KTXSafeConnect::Connect(models, SIGNAL(displayedDeviceUUIDChanged(QString, QString)), this,
                            SLOT(onDisplayedDeviceUUIDChanged(QString, QString)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelDeleteDetailViewFormIfNeededSignal(const KTXAction*)), this,
                            SLOT(DeleteDetailViewFormIfNeededSlot(const KTXAction*)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelUpdateAllUISignal(QString)), this, SLOT(UpdateAllUISlot(QString)));
    KTXSafeConnect::Connect(models, SIGNAL(ModelUpdateUIForActionSignal(const KTXAction*)), this,
                            SLOT(UpdateUIForActionSlot(const KTXAction*)));
    KTXSafeConnect::Connect(AccountMgr::instance(),
                            SIGNAL(didUpdateAccounts(AccountType, const QString&, const QString&, bool)), this,
                            SLOT(onAccountsDidChange(AccountType, const QString&, const QString&, bool)));

    // 3
    UpdateDevicesComboBox();

    // 4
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

    // 5
    mUi->buttonGridLayout->setContentsMargins(0, 0, 0, 0);
    mUi->buttonGridLayout->setSpacing(kCellSpacing);
    const QSize hint = mUi->buttonGridLayout->sizeHint();
    const QRect gridRect(width() / 2 - hint.width() / 2, kGridTop, hint.width(), hint.height());
    mUi->gridLayoutWidget->setGeometry(gridRect);
    // Place the cells now, so that keyIndexAt answers before the view is
    // first shown.
    mUi->buttonGridLayout->activate();
    mUi->line_2->setGeometry(gridRect);
    mUi->line_2->move(gridRect.x(), height() - 1);

    // 6
    const QString settingsPath = QString::fromStdString(resourceImagePath("btn_settings", "png", 2));
    const QPixmap settingsPicture(settingsPath);
    const qreal ratio = settingsPicture.devicePixelRatio();
    const QSize logical(qRound(settingsPicture.width() / ratio), qRound(settingsPicture.height() / ratio));
    mUi->clb_preference_icon->setText(QString());
    mUi->clb_preference_icon->setGeometry(width() - 64, 31, logical.width(), logical.height());
    mUi->clb_preference_icon->setPixmap(settingsPicture);
    mUi->clb_preference_icon->setProperty("imgStr", settingsPath);
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mouseEnterLeaveEvent(ClickLabel*, QEvent*)), this,
                            SLOT(SettingsButtonMouseEnterLeaveEvent(ClickLabel*, QEvent*)));
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mousePressed(ClickLabel*, QMouseEvent*)), this,
                            SLOT(SettingsButtonMousePressEvent(ClickLabel*, QMouseEvent*)));
    KTXSafeConnect::Connect(mUi->clb_preference_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(showPreference()));

    // 7, 8
    setLabelPicture(mUi->clb_profiles_icon, "select_profile");
    KTXSafeConnect::Connect(mUi->clb_profiles_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(ProfileIconClickedSlot()));
    setLabelPicture(mUi->clb_devices_icon, "select_device");
    KTXSafeConnect::Connect(mUi->clb_devices_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(DeviceIconClickedSlot()));
}

KeyItemGridView::~KeyItemGridView()
{
    DeleteDetailViewForm();
    delete mUi;
    mUi = nullptr;
    mKeyCells.clear();
}

// ---------------------------------------------------------------------------
// Selection and drawing

KTXActionsGridViewModel* KeyItemGridView::displayedModel() const
{
    return KTXMultiDevicesModelManager::GetInstance()->GetDisplayedModel();
}

void KeyItemGridView::cacheDeviceImage(KTXActionsGridViewModel* model, const KTXAction* action)
{
    const KTXKeyPosition position = model->GetPositionOfAction(action);
    const bool highResolution = KTXDeviceManager::GetInstance()->IsHighResolutionDevice(model->GetDeviceId());
    model->SetCachedKeyImage(position, renderActionKeyImageForCurrentState(model->GetDisplayedProfile(), position,
                                                                           action, highResolution, true));
}

void KeyItemGridView::cancelPreviousAndThenSelectKeyButton(int idx)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model || idx < 0 || idx >= mKeyCells.size())
        return;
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
}

void KeyItemGridView::cancelSelectedKeyButton()
{
    KTXActionsGridViewModel* model = displayedModel();
    if (mSelectedIndex == -1 || !model)
        return;
    KTXAction* action = model->GetAction(mSelectedIndex);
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
    mSelectedIndex = -1;
}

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
    const int selected = mSelectedIndex;
    cancelSelectedKeyButton();
    for (QLabel* cell : mKeyCells) {
        cell->setPixmap(QPixmap());
        cell->setStyleSheet(keyCellStyleSheet(false, false, false));
    }
    if (selected != -1)
        cancelPreviousAndThenSelectKeyButton(selected);
}

void KeyItemGridView::setButtonIcon(int buttonIdx, QPixmap& icon, bool selected)
{
    if (QLabel* cell = mKeyCells.value(buttonIdx))
        cell->setPixmap(makeKeyIconThumbnail(icon, selected, false));
}

void KeyItemGridView::setButtonIcon(int buttonIdx, QPixmap& icon)
{
    setButtonIcon(buttonIdx, icon, false);
}

void KeyItemGridView::UpdateUIForButtonIndex(int inButtonIndex)
{
    KTXActionsGridViewModel* model = displayedModel();
    if (!model || inButtonIndex < 0 || inButtonIndex >= mKeyCells.size())
        return;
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
    model->RefreshKeyAtIndex(inButtonIndex);
}

void KeyItemGridView::UpdateAllUISlot(QString inDeviceUUID)
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    if (inDeviceUUID != QString::fromStdString(models->GetDisplayedDeviceUUID()))
        return;
    DeleteDetailViewForm();
    resetAllButtonToDef();
    KTXActionsGridViewModel* model = displayedModel();
    if (!model)
        return;
    const QSize grid = model->GetGridSize();
    for (int row = 0; row < grid.height(); ++row)
        for (int column = 0; column < grid.width(); ++column)
            UpdateUIForButtonIndex(column + row * grid.width());
}

void KeyItemGridView::UpdateUIForActionSlot(const KTXAction* item)
{
    if (!item)
        return;
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXActionsGridViewModel* model = models->FindModelForAction(item);
    if (!model)
        return;
    const int index = model->GetKeyIndexOfAction(item);
    if (model->GetDeviceId() == models->GetDisplayedDeviceUUID())
        UpdateUIForButtonIndex(index);
    else
        model->RefreshKeyAtIndex(index);
}

// ---------------------------------------------------------------------------
// The open property form

void KeyItemGridView::DeleteDetailViewFormIfNeededSlot(const KTXAction* key)
{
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
    if (window)
        window->updateDetailViewExplanationText(mSelectedIndex);
}

bool KeyItemGridView::isCapturingHotkey() const
{
    if (!mDetailViewForm)
        return false;
    const QString uuid = mDetailViewForm->property("actionUUID").toString();
    if (uuid != QLatin1String(kHotkeyUUID) && uuid != QLatin1String(kHotkeySwitchUUID))
        return false;
    return mDetailViewForm->isObservingKeystrokes();
}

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
    KTXAction* formAction = mDetailViewForm ? mDetailViewForm->action() : nullptr;
    const KTXKeyPosition position = mDetailViewForm ? model->GetPositionOfAction(formAction) : KTXKeyPosition{-1, -1};
    model->NotifyAccountsChanged(position);
    if (mDetailViewForm && formAction && mDetailViewForm->accountType() == inType) {
        createPropertyInspector(this, model->GetDisplayedProfile(), position, formAction);
        if (mDetailViewForm)
            mDetailViewForm->selectAccount(inAccountName);
    }
}

void KeyItemGridView::controller_delEvent(int) {}

// ---------------------------------------------------------------------------
// Choosers

void KeyItemGridView::UpdateDevicesComboBox()
{
    KTXComboBox* chooser = mUi->devicesComboBox;
    disconnect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(DeviceIndexChangedSlot(int)));
    chooser->clear();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::vector<std::string> ids = models->GetSortedDeviceUUIDs();
    const std::string displayed = models->GetDisplayedDeviceUUID();
    if (ids.size() < 2) {
        chooser->hide();
        mUi->clb_devices_icon->hide();
    } else {
        chooser->show();
        mUi->clb_devices_icon->show();
        int current = -1;
        for (const std::string& id : ids) {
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
    if (!id.empty() || !models->GetDisplayedDeviceUUID().empty())
        models->SetDisplayedDeviceUUID(id);
}

void KeyItemGridView::UpdateProfilesComboBox()
{
    KTXComboBox* chooser = mUi->profileComboBox;
    disconnect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(ProfileIndexChangedSlot(int)));
    chooser->clear();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string device = models->GetDisplayedDeviceUUID();
    if (!models->GetModelForDevice(device, false))
        return;
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    const std::vector<std::string> uuids = profiles->GetSortedProfileUUIDsForDevice(device);
    int next = 0;
    for (const std::string& uuid : uuids) {
        const KTXProfile* profile = profiles->FindProfile(uuid);
        if (!profile)
            continue;
        const std::string& name = profile->Name.empty() ? uuid : profile->Name;
        chooser->insertItem(next++, QIcon(), QString::fromStdString(name), QString::fromStdString(uuid));
    }
    if (!uuids.empty())
        chooser->insertSeparator(next++);
    chooser->insertItem(next, QIcon(), tr("Edit Profiles..."));
    selectDisplayedProfileInComboBox();
    KTXSafeConnect::Connect(chooser, SIGNAL(currentIndexChanged(int)), this, SLOT(ProfileIndexChangedSlot(int)));
}

void KeyItemGridView::selectDisplayedProfileInComboBox()
{
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::string device = models->GetDisplayedDeviceUUID();
    KTXActionsGridViewModel* model = models->GetModelForDevice(device, false);
    if (!model)
        return;
    KTXProfileManager* profiles = KTXProfileManager::GetInstance();
    std::string current = model->GetDisplayedRootProfileUUID();
    if (current.empty())
        current = profiles->GetPreferredProfileUUID(device);
    int index = 0;
    int counted = 0;
    for (const std::string& uuid : profiles->GetSortedProfileUUIDsForDevice(device)) {
        if (!profiles->FindProfile(uuid))
            continue;
        if (uuid == current) {
            index = counted;
            break;
        }
        ++counted;
    }
    if (index < mUi->profileComboBox->count())
        mUi->profileComboBox->setCurrentIndex(index);
}

void KeyItemGridView::ProfileIndexChangedSlot(int inProfileIndex)
{
    if (inProfileIndex < 0)
        return;
    const QString data = mUi->profileComboBox->itemData(inProfileIndex).toString();
    if (!data.isEmpty()) {
        KTXActionsGridViewModel* model = displayedModel();
        if (model && KTXProfileManager::GetInstance()->FindProfile(data.toStdString()))
            model->SetDisplayedProfile(data.toStdString(), false);
        return;
    }
    if (inProfileIndex != mUi->profileComboBox->count() - 1)
        return;
    if (Preference* dialog = Preference::GetInstance())
        dialog->ShowProfilesTab();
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
    if (forceAccountsTabOpenAtStart) {
        dialog->ShowAccountsTab();
        return;
    }
    DeleteDetailViewFormIfNeededSlot(nullptr);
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
    QWidget::mouseDoubleClickEvent(event);
}

void KeyItemGridView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

int KeyItemGridView::keyIndexAt(const QPoint& point) const
{
    const QPoint offset = mUi->gridLayoutWidget->pos();
    for (int index = 0; index < mKeyCells.size(); ++index) {
        if (mKeyCells.at(index)->geometry().translated(offset).contains(point))
            return index;
    }
    return -1;
}
