// The dialog as a window: the one-time set-up, the title bar and dragging,
// the painted tab captions, the device choosers, keys, show and close.
#include "preferences/KTXProfileTableModel.h"
#include "preferences/Preference.h"
#include "preferences/PreferenceUi.h"
#include "preferences/PreferenceWidgets.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXApplicationInformation.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXNoFocusItemDelegate.h"
#include "gui/KTXTableViewDragRows.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "services/AccountMgr.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

ORV_DBG_MODULE("PreferenceWindow")

namespace {

// Global pointer position at the last drag step. It means something only while windowDragActive is
// set, since mouseMoveEvent fills it in when a drag begins.
QPoint gDragLastGlobalPos;
// Worked out the first time the tab handler runs, kept for the process.
bool gTabMetricsKnown = false;
// These three are in logical pixels, so the picture size is divided by the screen scale before it
// is stored.
int gTabCaptionWidth = 0;
int gTabImageHeight = 0;
int gTabLineY = 0;

// The five colours go in through a single arg call, which fills each numbered place wherever it
// occurs; %1 and %5 are used more than once. Chained calls would number the places differently.
QString tableSheet()
{
    return QStringLiteral("QTableView QTableCornerButton::section {background-color: %1; border: 0px; }"
                          "QLineEdit { background: %1; }"
                          "QTableView::item:active { selection-background-color: %2; selection-color: %5;}"
                          "QTableView::item { selection-background-color: %3; selection-color: %5;}"
                          "QHeaderView::section::horizontal { background-color: %1; border: 0px; }"
                          "QWidget {color: %4;font-size: 10pt;border: none;alternate-background-color: %1;}")
        .arg(sheetColour(StyleColour::Table), sheetColour(StyleColour::ActiveSelection), sheetColour(StyleColour::Dim),
             sheetColour(StyleColour::Text), sheetColour(StyleColour::SelectedText));
}

QString scrollBarSheet()
{
    return QStringLiteral("QScrollBar:vertical {    background: transparent;    width:10px;    margin: 0px 0px "
                          "0px 0px;    border-radius: 5px;}"
                          "QScrollBar::add-line:vertical {      border: none;      background: none;}"
                          "QScrollBar::sub-line:vertical {      border: none;      background: none;}"
                          "QScrollBar::handle::vertical {    background: %1;    border-radius: 5px;  "
                          "  max-height: 30px;}")
        .arg(sheetColour(StyleColour::ScrollHandle));
}

// Icon and tab are both 91 by 25, so the picture covers the whole tab and the caption has to be
// painted into it. The gap in the line under the tabs is computed from the picture's width, so the
// pictures and these numbers must change together.
QString tabSheet()
{
    return QStringLiteral("QTabBar::tab {background-color: %1;icon-size: 91px, 25px;margin: 0px, 0px, 0px, "
                          "0px;width: 91px;height: 25px;}"
                          "QTabWidget::tab-bar {left: 7px;bottom: 0px;}"
                          "QTabWidget:pane {margin: 0px,0px,0px,0px;}"
                          "QTabBar::tab:only-one { margin: 0px;}")
        .arg(sheetColour(StyleColour::Panel));
}

QString imagePath(const char* name)
{
    return QString::fromStdString(resourceImagePath(name, "png", kResourceImageForScreen));
}

// Gives both tables their common look. The delegate and the scroll bar are created with the table
// as parent and are deleted with it.
void prepareTable(QTableView* table)
{
    table->setStyleSheet(tableSheet());
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // A view does not take ownership of its delegate, so the parent passed here is what frees it.
    table->setItemDelegate(new KTXNoFocusItemDelegate(table));
    auto* bar = new QScrollBar(Qt::Vertical, table);
    bar->setStyleSheet(scrollBarSheet());
    table->setVerticalScrollBar(bar);
}

} // namespace

// Runs once: styles the widgets, fills the tables, then connects the signals. A second run would
// connect the slots again, and each click would then be handled twice.
void Preference::InitializeUI()
{
    if (uiInitialized)
        return;
    // Set before the work starts, so that a nested call made during the set-up returns at once.
    uiInitialized = true;
    PreferenceUi& u = *ui;

    SetupFramelessWindow();

    // The button only refers to the menu; it remains a member of the dialog and is not deleted
    // with the button.
    u.optionProfileButton->setMenu(&profileOptionsMenu);
    for (QMenu* menu : {&profileOptionsMenu, &profileOptionsCopyMenu, &profileContextMenu, &profileContextCopyMenu})
        applyMenuStyleSheet(menu, false, false);

    for (QWidget* button : {u.clb_updateFW, u.clb_updateSW, u.clb_forgetDevice, u.openWebsiteButton})
        applyWidgetStyle(button, kStyleOutlineButton, QString());
    for (QWidget* label : {u.lb_text1, u.lb_text2, u.lb_text3, u.lb_SNText, u.lb_SNValue, u.lb_deviceNameText,
                           u.lb_softVerText, u.lb_fwVerText})
        applyWidgetStyle(label, kStylePreferencesLabel, QString());
    applyWidgetStyle(u.le_deviceNameValue, kStyleInputField, QString());
    u.le_deviceNameValue->setAttribute(Qt::WA_MacShowFocusRect, false);
    applyWidgetStyle(u.plusProfileButton, kStylePlusButton, QString());
    applyWidgetStyle(u.plusAccountButton, kStylePlusButton, QString());
    applyWidgetStyle(u.minusProfileButton, kStyleMinusButton, QString());
    applyWidgetStyle(u.minusAccountButton, kStyleMinusButton, QString());
    RefreshProfileDetails();
    RefreshProfileButtons();
    applyWidgetStyle(u.optionProfileButton, kStyleTriangleButton, QString());
    // This button opens a menu of services, so unlike plusProfileButton it has no clicked
    // connection below.
    u.plusAccountButton->setMenu(CreateServicesMenu());
    RefreshAccountDetails();
    RefreshAccountButtons();
    applyWidgetStyle(u.brightnessSliderbar, kStyleSlider, QString());

    u.brightnessIcon1->setPixmap(QPixmap(imagePath("brightness_1")));

    prepareTable(u.tw_account);
    prepareTable(u.profilesTable);
    // Replaces the plain delegate that prepareTable has just set; that one stays a child of the
    // table until the table goes.
    u.profilesTable->setItemDelegate(new KTXProfileTableDelegate(u.profilesTable));
    FillAccountsTable();
    u.profilesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    u.profilesTable->setShowGrid(false);
    // Without this policy the view would not emit customContextMenuRequested, and the profile
    // context menu connected below would not open.
    u.profilesTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // Every row as high as the others: the view lays out thousands of rows
    // without asking each for its size.
    u.profilesTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    u.profilesTable->verticalHeader()->setMinimumSectionSize(KTXProfileTableModel::kRowHeight);
    u.profilesTable->verticalHeader()->setDefaultSectionSize(KTXProfileTableModel::kRowHeight);

    // Filled before the connections below are made, so selection changes during this first fill do
    // not reach onProfileSelectionChangedSlot through them.
    FillProfilesTable();

    const QString selectDevice = imagePath("select_device");
    for (ClickLabel* icon : {u.clb_devices_prof_icon, u.clb_devices_general_icon}) {
        icon->setPixmap(QPixmap(selectDevice));
        // The picture path is kept on the label as well, in the same property that
        // setTitleBarButtonPicture reads for title-bar buttons.
        icon->setProperty("imgStr", selectDevice);
    }
    ShowDeviceIcons();
    u.lb_softVerText->setText(QString::fromStdString(KTXApplicationInformation::GetVersion()));

    // The connections are matched by signature text at run time. Renaming a slot or changing its
    // parameters still compiles but breaks the connection, so the strings must be changed along
    // with the declarations.
    KTXSafeConnect::Connect(u.plusProfileButton, SIGNAL(clicked()), this, SLOT(onAddProfileButtonClicked()));
    KTXSafeConnect::Connect(u.minusProfileButton, SIGNAL(clicked()), this, SLOT(onDeleteProfileButtonClicked()));
    KTXSafeConnect::Connect(u.minusAccountButton, SIGNAL(clicked()), this, SLOT(onDeleteAccountButtonClicked()));
    KTXSafeConnect::Connect(AccountMgr::instance(),
                            SIGNAL(didUpdateAccounts(AccountType, const QString&, const QString&, bool)), this,
                            SLOT(onAccountsDidChange(AccountType, const QString&, const QString&, bool)));
    KTXSafeConnect::Connect(u.brightnessSliderbar, SIGNAL(valueChanged(int)), this,
                            SLOT(onBrightnessValueChanged(int)));
    KTXSafeConnect::Connect(u.tw_account, SIGNAL(itemSelectionChanged()), this, SLOT(onAccountSelectionChangedSlot()));
    KTXSafeConnect::Connect(u.profilesModel, SIGNAL(NameEdited(QString, QString)), this,
                            SLOT(ProfileNameEditedSlot(QString, QString)));
    KTXSafeConnect::Connect(u.profilesTable, SIGNAL(RowsSortingDidChangeSignal()), this,
                            SLOT(RowsSortingDidChangeSlot()));
    // The connection is to the selection model the view has now. Setting another model on the view
    // creates a new selection model, and this would have to be connected again.
    KTXSafeConnect::Connect(u.profilesTable->selectionModel(),
                            SIGNAL(selectionChanged(const QItemSelection&, const QItemSelection&)), this,
                            SLOT(onProfileSelectionChangedSlot()));
    KTXSafeConnect::Connect(u.profilesTable, SIGNAL(customContextMenuRequested(const QPoint&)), this,
                            SLOT(onProfileTableContextMenuEvent(const QPoint&)));
    KTXSafeConnect::Connect(u.clb_updateFW, SIGNAL(clicked()), this, SLOT(onUpdateFWButtonClicked()));
    KTXSafeConnect::Connect(u.clb_updateSW, SIGNAL(clicked()), this, SLOT(onUpdateSWButtonClicked()));
    KTXSafeConnect::Connect(u.clb_forgetDevice, SIGNAL(clicked()), this, SLOT(onForgetDeviceButtonClicked()));
    KTXSafeConnect::Connect(u.openWebsiteButton, SIGNAL(clicked()), this, SLOT(onOpenWebsiteButtonClicked()));
    KTXSafeConnect::Connect(u.brightnessSliderbar, SIGNAL(mouseDoubleClick()), this,
                            SLOT(onDoubleClickBrightnessBar()));
    // textEdited reports typing only, not setText, so ShowDeviceIcons can put a device name in the
    // field without it coming back as a rename.
    KTXSafeConnect::Connect(u.le_deviceNameValue, SIGNAL(textEdited(QString)), this,
                            SLOT(onDeviceNameTextEdited(QString)));
    KTXSafeConnect::Connect(u.clb_devices_general_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(DeviceIconClickedSlot()));
    KTXSafeConnect::Connect(u.clb_devices_prof_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                            SLOT(DeviceIconInProfilesClickedSlot()));
    KTXSafeConnect::Connect(qApp, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                            SLOT(onAppStateChange(Qt::ApplicationState)));
}

// Sets up the window without a system frame, then places the contents by hand below the dialog's
// own title bar. The size is fixed, so this geometry is worked out once and not on resizing.
void Preference::SetupFramelessWindow()
{
    PreferenceUi& u = *ui;
    setWindowTitle(tr("Preferences"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    PlatformWidgetSetupHook();
    u.tabWidget->setStyleSheet(tabSheet());
    // Changing the flags hides a window that is already visible, so this belongs in the set-up
    // before the dialog is shown.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    SetupTitleBar(tr("Preferences"));

    const int titleHeight = u.customTitleBar->height();
    const int w = width();
    const int d = height();
    const int border = 1;
    // Leaves one pixel free at the left, right and bottom for the border. With a 600 by 400 window
    // and a 22-pixel title bar, the widget is at (1, 26), 598 wide and 373 high, and ends at 399.
    u.centralWidget->setGeometry(1, titleHeight + 4, w - 2, d - titleHeight - 5);
    u.centralWidget->raise();
    // The two lines have to be raised after the central widget, or it would cover them.
    u.lb_leftLine->raise();
    u.lb_rightLine->raise();
    u.windowBorder->setStyleSheet(QStringLiteral("border: ") + QString::number(border) +
                                  QStringLiteral("px solid %1;").arg(sheetColour(StyleColour::Panel)));
    // Starts one pixel inside the title bar and reaches the bottom edge: with the same numbers,
    // from 21 down 379 pixels to 400.
    u.windowBorder->setGeometry(0, titleHeight - 1, w, d - titleHeight + 1);
    // Selecting the tab that is already current emits nothing.
    if (u.tabWidget->currentIndex() == 0)
        on_tabWidget_currentChanged(0);
    else
        u.tabWidget->setCurrentIndex(0);
}

// Styles the strip across the top: rounded outer corners, the title in clb_TB_2 and the close
// button in clb_TB_5. Only the close button gets signal connections here.
void Preference::SetupTitleBar(const QString& title)
{
    PreferenceUi& u = *ui;
    u.clb_TB_L->setStyleSheet(
        QStringLiteral("ClickLabel {") + QStringLiteral("border: 1px solid %1;").arg(sheetColour(StyleColour::Black)) +
        QStringLiteral("border-top-left-radius: 6px;") +
        QStringLiteral("background-color: %1;").arg(sheetColour(StyleColour::Black)) + QStringLiteral("}"));
    u.clb_TB_R->setStyleSheet(
        QStringLiteral("ClickLabel {") + QStringLiteral("border: 1px solid %1;").arg(sheetColour(StyleColour::Black)) +
        QStringLiteral("border-top-right-radius: 6px;") +
        QStringLiteral("background-color: %1;").arg(sheetColour(StyleColour::Black)) + QStringLiteral("}"));

    const QString closePath = imagePath("tb_quit_win");
    const QPixmap closePicture(closePath);
    if (!closePicture.isNull()) {
        // The scaled copy serves only to size the label: a picture of 60 by 40 in a bar 20 high
        // gives a label of 30 by 20. The label itself receives the unscaled picture.
        const QPixmap scaled = closePicture.scaledToHeight(u.customTitleBar->height(), Qt::SmoothTransformation);
        u.clb_TB_5->setFixedSize(scaled.size());
        u.clb_TB_5->setPixmap(closePicture);
    } else {
        KTXLOG("Title-bar picture missing: %s", closePath.toUtf8().constData());
    }
    // Needed for the hover and pressed pictures: setTitleBarButtonPicture does nothing for a label
    // without this path.
    u.clb_TB_5->setProperty("imgStr", closePath);
    u.clb_TB_5->setToolTip(tr("Close"));
    KTXSafeConnect::Connect(u.clb_TB_5, SIGNAL(mouseEnterLeaveEvent(ClickLabel*, QEvent*)), this,
                            SLOT(TitleBarButtonMouseEvent(ClickLabel*, QEvent*)));
    KTXSafeConnect::Connect(u.clb_TB_5, SIGNAL(mousePressed(ClickLabel*, QMouseEvent*)), this,
                            SLOT(TitleBarButtonMousePressEvent(ClickLabel*, QMouseEvent*)));
    KTXSafeConnect::Connect(u.clb_TB_5, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this, SLOT(close()));

    for (ClickLabel* label : {u.clb_TB_1, u.clb_TB_2, u.clb_TB_3, u.clb_TB_4, u.clb_TB_5})
        label->setStyleSheet(QStringLiteral("background-color: %1;").arg(sheetColour(StyleColour::Black)));
    u.clb_TB_2->setText(title);
    u.clb_TB_2->setAlignment(Qt::AlignCenter);
    applyWidgetStyle(u.clb_TB_2, kStyleWindowTitle, QString());
}

// Builds the path of the wanted state from the label's "imgStr" path and the suffix; an empty
// suffix asks for the normal picture. With no label, no path or no loadable picture, the label
// keeps what it shows.
void Preference::setTitleBarButtonPicture(ClickLabel* pad, const char* suffix)
{
    if (!pad)
        return;
    const QString imgStr = pad->property("imgStr").toString();
    if (imgStr.isEmpty())
        return;
    const QPixmap picture(QString::fromStdString(imagePathWithSuffix(imgStr.toStdString(), suffix)));
    if (!picture.isNull())
        pad->setPixmap(picture);
}

// Enter shows the "_over" picture, Leave the normal one. The flag set here is also read by
// mouseMoveEvent, which does not move the window while the pointer is over the button.
void Preference::TitleBarButtonMouseEvent(ClickLabel* pad, QEvent* e)
{
    const char* suffix = "";
    if (e && e->type() == QEvent::Enter) {
        suffix = "_over";
        isOverTitleBarButton = true;
    } else if (e && e->type() == QEvent::Leave) {
        isOverTitleBarButton = false;
    }
    setTitleBarButtonPicture(pad, suffix);
}

void Preference::TitleBarButtonMousePressEvent(ClickLabel* pad, QMouseEvent*)
{
    setTitleBarButtonPicture(pad, "_down");
}

// Moves the frameless window by hand. A drag begins when the pointer is in the title strip with
// the left button down, and it then goes on even if a fast movement takes the pointer out of the
// strip.
void Preference::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    // For a top-level window pos() is in screen coordinates, so the strip can be compared with the
    // global pointer position.
    const QRect strip(pos(), QSize(width(), ui->clb_TB_L->height()));
    const QPoint pointer = e->globalPos();
    const bool inStrip = strip.contains(pointer);
    // The first step only records the start, so the window moves by zero and does not jump to the
    // pointer.
    if (inStrip && !windowDragActive) {
        gDragLastGlobalPos = pointer;
        windowDragActive = true;
    } else if (!inStrip && !windowDragActive) {
        return;
    }
    if (isOverTitleBarButton)
        return;
    // Moves by the distance since the last step: from (100, 50) to (108, 47) shifts the window by
    // 8 and -3. Global positions are used because local ones change as the window itself moves.
    move(pos() + (pointer - gDragLastGlobalPos));
    gDragLastGlobalPos = pointer;
    e->accept();
}

// Ends the drag, so the next one takes a fresh starting point.
void Preference::mouseReleaseEvent(QMouseEvent*)
{
    windowDragActive = false;
}

// Paints the caption centred onto the tab picture. The caller must have set the picture's device
// pixel ratio, because the painter and the centring both work in logical pixels.
void Preference::DrawTabCaption(QPixmap& picture, const QString& caption, bool current) const
{
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    painter.setFont(font);
    painter.setPen(current ? styleColour(StyleColour::Bright) : styleColour(StyleColour::Dim));
    const qreal ratio = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
    // A picture of 182 by 50 at ratio 2 counts as 91 by 25, so a caption 51 wide starts at x = 20.
    const QSizeF logical(picture.width() / ratio, picture.height() / ratio);
    const QFontMetrics metrics(font, &picture);
    const int textWidth = metrics.horizontalAdvance(caption);
    const qreal x = (logical.width() - textWidth) / 2.0;
    // drawText takes the baseline, not the top, so the ascent is added: with a text height of 15
    // and an ascent of 12 in 25 pixels, y is 5 + 12 = 17.
    const qreal y = (logical.height() - metrics.height()) / 2.0 + metrics.ascent();
    painter.drawText(QPointF(x, y), caption);
}

// Repaints the tab pictures, moves the gap in the line to the current tab and refreshes the page
// being opened. SetupFramelessWindow also calls it directly for the first tab.
void Preference::on_tabWidget_currentChanged(int index)
{
    PreferenceUi& u = *ui;
    const QString captions[] = {tr("General"), tr("Accounts"), tr("Profiles")};
    QPixmap active(imagePath("tab_active"));
    QPixmap inactive(imagePath("tab_inactive"));
    const qreal scale = isHighDpiScreen() ? 2.0 : 1.0;
    active.setDevicePixelRatio(scale);
    inactive.setDevicePixelRatio(scale);
    for (int tab = 0; tab < 3 && tab < u.tabWidget->count(); ++tab) {
        // Painting goes onto a copy, so that the caption of one tab does not end up in the picture
        // of the next.
        QPixmap picture = (tab == index ? active : inactive).copy();
        picture.setDevicePixelRatio(scale);
        DrawTabCaption(picture, captions[tab], tab == index);
        u.tabWidget->setTabIcon(tab, QIcon(picture));
    }
    if (!gTabMetricsKnown) {
        gTabMetricsKnown = true;
        gTabCaptionWidth = static_cast<int>(active.width() / scale);
        gTabImageHeight = static_cast<int>(active.height() / scale);
        // Uses the positions of the tab widget and title bar, so the first call has to come after
        // both have their final geometry.
        gTabLineY = u.tabWidget->geometry().top() + gTabImageHeight + u.customTitleBar->height() + 3;
    }
    // The left line ends where the current tab starts. With pictures 91 wide, tab 1 gives x = 99:
    // the left line covers 0 to 99, the gap 91 pixels, and the right line starts at 190.
    const int x = index * gTabCaptionWidth + 8;
    u.lb_leftLine->setGeometry(0, gTabLineY, x, 1);
    u.lb_rightLine->setGeometry(x + gTabCaptionWidth, gTabLineY, width() - x - gTabCaptionWidth, 1);
    if (index == 2)
        FillProfilesTable();
    else if (index == 1)
        RefreshAccountDetails();
}

// ---------------------------------------------------------------------------
// Device choosers

void Preference::ShowDeviceIcons()
{
    // Brings both device choosers, the icons, the forget button, the brightness and the name field
    // into line with the device manager. It can be called repeatedly; the old click connections
    // are dropped first so that they do not pile up.
    PreferenceUi& u = *ui;
    disconnect(u.clb_devices_prof_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
               SLOT(DeviceIconInProfilesClickedSlot()));
    disconnect(u.clb_devices_general_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
               SLOT(DeviceIconClickedSlot()));

    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    const std::vector<std::string> deviceIds = models->GetSortedDeviceUUIDs();
    const std::string displayed = models->GetDisplayedDeviceUUID();
    // With no device or just one there is nothing to choose, so the choosers are hidden along with
    // their icons and the forget button.
    const bool several = deviceIds.size() >= 2;
    if (!several) {
        HideDeviceComboBox(u.cb_devices_prof);
        HideDeviceComboBox(u.cb_devices_general);
        u.groupBox->setStyleSheet(QStringLiteral("background-color: %1;").arg(sheetColour(StyleColour::Page)));
        u.clb_forgetDevice->hide();
        u.clb_devices_prof_icon->hide();
        u.clb_devices_general_icon->hide();
    } else {
        FillDeviceComboBox(u.cb_devices_prof, deviceIds, displayed);
        FillDeviceComboBox(u.cb_devices_general, deviceIds, displayed);
        u.groupBox->setStyleSheet(
            QStringLiteral("QFrame { background-color: %1; } QFrame#groupBox { border: 1px solid black; }")
                .arg(sheetColour(StyleColour::RaisedPanel)));
        u.clb_forgetDevice->setVisible(!KTXDeviceManager::GetInstance()->IsDeviceReady(displayed));
        u.clb_devices_prof_icon->show();
        u.clb_devices_general_icon->show();
        KTXSafeConnect::Connect(u.clb_devices_prof_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                                SLOT(DeviceIconInProfilesClickedSlot()));
        KTXSafeConnect::Connect(u.clb_devices_general_icon, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                                SLOT(DeviceIconClickedSlot()));
        // Keeps the stored brightness from coming back through onBrightnessValueChanged as if the
        // user had moved the slider. The block ends with this branch.
        const QSignalBlocker blocker(u.brightnessSliderbar);
        u.brightnessSliderbar->setValue(Settings::GetDeviceBrightness(displayed));
    }
    const QString name = QString::fromStdString(models->GetDeviceName(displayed));
    // setText moves the cursor to the end and drops the selection, so the field is left alone when
    // the name is already right, for instance while the user is typing in it.
    if (u.le_deviceNameValue->text() != name)
        u.le_deviceNameValue->setText(name);
    DeviceStateChangedNotification(several);
}

void Preference::HideDeviceComboBox(KTXComboBox* comboBox)
{
    // Has to come before clear, which changes the current index and would otherwise be taken as a
    // choice of device.
    disconnect(comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onDeviceIndexChanged(int)));
    comboBox->clear();
    if (comboBox == ui->cb_devices_general) {
        // Only the General chooser has this spacer. A layout does not notice changeSize by itself,
        // so it has to be invalidated afterwards.
        ui->horizontalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        ui->frame0->layout()->invalidate();
    }
    comboBox->hide();
}

void Preference::FillDeviceComboBox(KTXComboBox* comboBox, const std::vector<std::string>& deviceIds,
                                    const std::string& displayedId)
{
    // Stays disconnected until the list is complete: clearing, adding the first entry and
    // selecting the displayed device all change the index, yet none of these is a choice by the
    // user.
    disconnect(comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onDeviceIndexChanged(int)));
    comboBox->clear();
    if (comboBox == ui->cb_devices_general) {
        ui->horizontalSpacer->changeSize(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        ui->frame0->layout()->invalidate();
    }
    comboBox->show();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    int displayedIndex = -1;
    for (const std::string& id : deviceIds) {
        // The count before adding is the index the entry will get: with ids A, B, C and B
        // displayed, it is 1 when B is reached.
        if (id == displayedId)
            displayedIndex = comboBox->count();
        // The id goes in as item data, so an entry still identifies its device when two devices
        // have the same name.
        comboBox->addItem(QString::fromStdString(models->GetDeviceName(id)), QString::fromStdString(id));
    }
    // If the displayed device is not in the list, the chooser keeps the entry it selected on its
    // own.
    if (displayedIndex >= 0)
        comboBox->setCurrentIndex(displayedIndex);
    KTXSafeConnect::Connect(comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(onDeviceIndexChanged(int)));
}

void Preference::DeviceIconClickedSlot()
{
    ui->cb_devices_general->showPopup();
}

void Preference::DeviceIconInProfilesClickedSlot()
{
    ui->cb_devices_prof->showPopup();
}

void Preference::onDisplayedDevicesListChanged()
{
    // Nothing is lost by skipping this while hidden, since showEvent makes the same two refreshes
    // at the next opening.
    if (!isVisible())
        return;
    ShowDeviceIcons();
    FillProfilesTable();
}

// The ids passed in are not used; ShowDeviceIcons asks the manager which device is displayed.
void Preference::onDisplayedDeviceUUIDChanged(QString, QString)
{
    if (!isVisible())
        return;
    ShowDeviceIcons();
    FillProfilesTable();
}

// ---------------------------------------------------------------------------
// Keys, show and close

void Preference::keyPressEvent(QKeyEvent* event)
{
    // Both keys delete the selected entry of the current tab, through the same slots as the minus
    // buttons. On the General tab they do nothing.
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        const int tab = ui->tabWidget->currentIndex();
        if (tab == 1)
            onDeleteAccountButtonClicked();
        else if (tab == 2)
            onDeleteProfileButtonClicked();
    }
    // Every key that arrives is accepted and not passed to QDialog, so Escape does not close the
    // dialog and Enter does not press a default button.
    event->accept();
}

void Preference::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

void Preference::showEvent(QShowEvent* event)
{
    // Until the user drags it elsewhere, the dialog opens centred over the
    // main window.
    const bool placed = testAttribute(Qt::WA_Moved);
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for instance on restoring a minimised
    // window, and must leave the position alone.
    if (!event->spontaneous() && !placed) {
        centreWindowOver(this, parentWidget());
        // Moving the window from code sets this attribute too. Clearing it means that only a later
        // drag counts as placed, and the next opening is centred again.
        setAttribute(Qt::WA_Moved, false);
    }
    // Device changes are ignored while the dialog is hidden, so both are brought up to date here.
    FillProfilesTable();
    ShowDeviceIcons();
}

// Has the displayed device's model announce a full update, naming its device id, before the dialog
// is hidden. Without a displayed model only the hiding remains.
void Preference::closeEvent(QCloseEvent* event)
{
    if (KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->GetDisplayedModel())
        emit model->ModelUpdateAllUISignal(QString::fromStdString(model->GetDeviceId()));
    event->accept();
    hide();
}

// Goes through close, so closeEvent runs here just as it does for the title-bar button.
void Preference::onEndOfSession()
{
    close();
}
