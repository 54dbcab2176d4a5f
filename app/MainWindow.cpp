/*
 * Builds the main window and ties it to the keypads, the streaming bridges, the update check and
 * the desktop session. The constructor fixes the order: the bridges start, the widgets are laid
 * out, the profiles and the action list are filled, the signals are connected, and the window
 * registers itself as the main window interface last. Afterwards device reports run from the
 * device manager to the model manager or to slots here, and changes of the displayed keypads
 * reload the profiles. Window events decide whether a close hides the window or goes through, and
 * the destructor takes the parts down in a set order.
 */
#include "app/MainWindow.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "app/Startup.h"
#include "bridges/capture/RekordoVueSync.h"
#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "bridges/xsplit/XSplitQt.h"
#include "device/KTXDevice.h"
#include "device/KTXDeviceManager.h"
#include "editor/ActionListModel.h"
#include "editor/KeyItemGridView.h"
#include "editor/ListViewDelegate.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Version.h"
#include "gui/ClickLabel.h"
#include "gui/ForegroundWatch.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/WidgetStyles.h"
#include "platform/SleepMonitor.h"
#include "preferences/Preference.h"
#include "services/TipeeeStreamSync.h"
#include "updates/KTXUsageTracking.h"
#include "updates/KorvainClientIdentifier.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <curl/curl.h>

#include <algorithm>

ORV_DBG_MODULE("MainWindow")

namespace {

MainWindow* gMainWindow = nullptr;
// Where the pointer was at the last step of a title-bar drag (global).
QPoint gDragAnchor;

// The leading ":/" names a file in Qt's compiled-in resources, not on disk: "63TQB5507" gives
// ":/63TQB5507.bin".
QString firmwarePath(const char* modelCode)
{
    return QStringLiteral(":/%1.bin").arg(QLatin1String(modelCode));
}

} // namespace

MainWindow* mainWindowInstance(QWidget* parent)
{
    // The constructor stores the pointer itself, so the result of new is not kept here. The parent
    // matters only to the call that creates the window; later calls ignore it. The destructor
    // clears the pointer again, so a call after that would build a new window.
    if (!gMainWindow)
        new MainWindow(parent); // sets gMainWindow before it builds anything
    return gMainWindow;
}

// ---------------------------------------------------------------------------
// Widget set

void MainWindowUi::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(754, 643);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // 16777215 is Qt's largest widget size and stands for no limit, so only the width is bounded
    // here.
    centralWidget->setMaximumSize(754, 16777215);
    auto* gridLayout = new QGridLayout(centralWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);

    auto* horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    // The labels join the row from left to right in the order of the calls below. RestyleTitleBar
    // later makes clb_TB_3 the minimise button, clb_TB_4 the maximise button and clb_TB_5 the
    // close button.
    auto makeLabel = [this](const char* name, QHBoxLayout* layout) {
        auto* label = new ClickLabel(centralWidget);
        label->setObjectName(QLatin1String(name));
        layout->addWidget(label);
        return label;
    };
    clb_TB_L = makeLabel("clb_TB_L", horizontalLayout_2);
    clb_TB_L->setMinimumSize(25, 23);
    clb_TB_L->setMaximumSize(16777215, 23);
    clb_TB_1 = makeLabel("clb_TB_1", horizontalLayout_2);
    clb_TB_Icon = makeLabel("clb_TB_Icon", horizontalLayout_2);
    {
        QMargins margins = clb_TB_Icon->contentsMargins();
        margins.setRight(5);
        clb_TB_Icon->setContentsMargins(margins);
    }
    clb_TB_Name = makeLabel("clb_TB_Name", horizontalLayout_2);
    {
        QMargins margins = clb_TB_Name->contentsMargins();
        margins.setBottom(1);
        clb_TB_Name->setContentsMargins(margins);
    }
    clb_TB_3 = makeLabel("clb_TB_3", horizontalLayout_2);
    clb_TB_4 = makeLabel("clb_TB_4", horizontalLayout_2);
    clb_TB_5 = makeLabel("clb_TB_5", horizontalLayout_2);
    clb_TB_R = makeLabel("clb_TB_R", horizontalLayout_2);
    verticalLayout->addLayout(horizontalLayout_2);

    line = new QFrame(centralWidget);
    line->setObjectName(QStringLiteral("line"));
    line->setMinimumSize(0, 1);
    line->setMaximumSize(16777215, 1);
    line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line->setStyleSheet(QStringLiteral("QFrame {background: %1;}").arg(sheetColour(StyleColour::Black)));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(1);
    verticalLayout->addWidget(line);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);

    widget = new QWidget(centralWidget);
    widget->setObjectName(QStringLiteral("widget"));
    // The fixed sizes depend on each other: this column and the action panel are 516 + 238 = 754
    // wide, the window's width, and the key grid and the detail view are 368 + 242 = 610 high.
    // Changing one means changing its partner too.
    widget->setFixedSize(516, 610);
    widget->setStyleSheet(QStringLiteral("QWidget { background: %1; }").arg(sheetColour(StyleColour::Window)));
    auto* verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    op_wig_gridView = new KeyItemGridView(widget);
    op_wig_gridView->setObjectName(QStringLiteral("op_wig_gridView"));
    op_wig_gridView->setFixedSize(516, 368);
    op_wig_gridView->setStyleSheet(
        QStringLiteral("KeyItemGridView { background: %1; }").arg(sheetColour(StyleColour::Editor)));
    verticalLayout_2->addWidget(op_wig_gridView);
    op_wig_detailView = new QWidget(widget);
    op_wig_detailView->setObjectName(QStringLiteral("op_wig_detailView"));
    op_wig_detailView->setFixedSize(516, 242);
    op_wig_detailView->setStyleSheet(
        QStringLiteral("QWidget { background: %1; }").arg(sheetColour(StyleColour::Editor)));
    auto* verticalLayout_5 = new QVBoxLayout(op_wig_detailView);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    verticalLayout_5->setSpacing(0);
    verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    lb_text = new QLabel(op_wig_detailView);
    lb_text->setObjectName(QStringLiteral("lb_text"));
    QFont font(QStringLiteral("Arial"));
    font.setWeight(50);
    lb_text->setFont(font);
    lb_text->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(sheetColour(StyleColour::Dim)));
    lb_text->setAlignment(Qt::AlignCenter);
    verticalLayout_5->addWidget(lb_text);
    verticalLayout_2->addWidget(op_wig_detailView);
    horizontalLayout->addWidget(widget);

    auto* verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    frame = new QFrame(centralWidget);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFixedSize(238, 610);
    frame->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(sheetColour(StyleColour::ActionPanel)));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setLineWidth(0);
    auto* horizontalLayout_3 = new QHBoxLayout(frame);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(0);
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    line_2 = new QFrame(frame);
    line_2->setObjectName(QStringLiteral("line_2"));
    line_2->setMinimumSize(2, 0);
    line_2->setMaximumSize(2, 16777215);
    line_2->setStyleSheet(QStringLiteral("QFrame { background-color: %1; }").arg(sheetColour(StyleColour::Black)));
    line_2->setFrameShape(QFrame::VLine);
    line_2->setFrameShadow(QFrame::Sunken);
    line_2->setLineWidth(2);
    horizontalLayout_3->addWidget(line_2);
    listView = new QListView(frame);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setFixedSize(235, 608);
    listView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    listView->setFocusPolicy(Qt::NoFocus);
    // %1 fills both backgrounds and %2 both text colours, so the sheet makes a selected row look
    // like every other row.
    listView->setStyleSheet(QStringLiteral("QListView { background: %1;\n"
                                           "selection-background-color: %1;\n"
                                           "selection-color: %2;\n"
                                           "color: %2; }")
                                .arg(sheetColour(StyleColour::Panel), sheetColour(StyleColour::Text)));
    listView->setFrameShape(QFrame::NoFrame);
    listView->setLineWidth(0);
    listView->setMidLineWidth(0);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // The list is only a source of drags: actions are dragged from here onto a key of the grid.
    listView->setDragDropMode(QAbstractItemView::DragOnly);
    horizontalLayout_3->addWidget(listView);
    verticalLayout_4->addWidget(frame);
    horizontalLayout->addLayout(verticalLayout_4);
    verticalLayout->addLayout(horizontalLayout);
    gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // The menu bar exists but is held to one pixel in height, so it takes practically no room
    // above the drawn title bar.
    menuBar->setGeometry(QRect(0, 0, 754, 1));
    menuBar->setMaximumHeight(1);
    window->setMenuBar(menuBar);

    retranslateUi(window);
    // Connects on_listView_clicked to the list by the object name "listView" set above. It needs
    // the finished widgets, and renaming either the slot or the object drops the connection
    // without a compile error.
    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow*)
{
    for (ClickLabel* label : {clb_TB_L, clb_TB_1, clb_TB_Icon, clb_TB_Name, clb_TB_3, clb_TB_4, clb_TB_5, clb_TB_R})
        label->setText(QString());
    // The context "MainWindow" is the class name that tr() uses in the window's own methods, so
    // this text and the same one set there share a translation.
    lb_text->setText(QApplication::translate("MainWindow", "Select a key to configure its action."));
}

// ---------------------------------------------------------------------------
// Construction and destruction

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), mUi(new MainWindowUi)
{
    // Answers mainWindowInstance() from here on, for the pieces built below.
    gMainWindow = this;
    KTXLOG("Start Tessaly Pad App -> Version: %s", kTessalyPadVersion);
    // Must come before startBridges: libcurl's global set-up is not thread-safe in general, and
    // worker threads that make requests rely on it having been done.
    curl_global_init(CURL_GLOBAL_ALL);
    startBridges();
    buildWindowContents();
    ReloadProfiles(true, true, std::string());
    if (mKeyGridView)
        mKeyGridView->UpdateDevicesComboBox();
    readRestOfStoreOnceShown();
    // The updates manager has to exist before connectDeviceSignals, which connects to its
    // UpdateAvailable signal.
    UpdatesMgr::CreateInstance(this);
    SetupTrayIcon();
    SetupActionList();
    applyWidgetStyle(mUi->lb_text, 17, QString());
    connectDeviceSignals();
    if (auto* label = mUi->op_wig_detailView->findChild<QLabel*>(QStringLiteral("lb_text")))
        label->setText(tr("Select a key to configure its action."));
    RekordoVueSync::GetInstance()->reportCurrentState();
    PlatformMainWindowHook();
    // The listeners resume only after connectDeviceSignals, because a signal sent before its
    // connection exists is lost, and with it a key press or a status change.
    KTXDeviceManager::GetInstance()->ResumeDeviceListeners(kKTXFamilyAll);
    // The periodic update check, and a first one shortly after the start.
    SetupRepeatCheckForUpdate();
    QTimer::singleShot(5000, this, &MainWindow::onPerformCheckForUpdate);
    // Made without a parent, so the window's destructor has to delete it.
    mClientIdentifier = new KorvainClientIdentifier(nullptr);
    mClientIdentifier->Start();
    // The firmware versions shipped with the program, against which the
    // keypads' own are compared.
    mBuiltinFirmwareVersion15 =
        Preference::getFwVersionFromBin(firmwarePath("63TQB5507"), QStringLiteral("Firmware "), 3);
    KTXLOG("Built-in TY FW Vers: %s", mBuiltinFirmwareVersion15.toUtf8().constData());
    mBuiltinFirmwareVersion6 =
        Preference::getFwVersionFromBin(firmwarePath("63TQM5507"), QStringLiteral("__APVER_"), 0);
    KTXLOG("Built-in TY-Brevik FW Vers: %s", mBuiltinFirmwareVersion6.toUtf8().constData());
    OBS_Sync::GetInstance()->reqCurrentCollectionAndSceneName(true);
    connectSessionSignals();
    // Registered at the end, so that whoever comes through GetMainWindowInterface, such as the
    // application's close and minimise actions, meets a fully built window. mainWindowInstance, by
    // contrast, answers from the first line of the constructor.
    RegisterMainWindowInterface(this);
    KTXLOG("All object init done!");
    KTXLOG("Running in high dpi mode: %d", isHighDpiScreen() ? 1 : 0);
}

void MainWindow::readRestOfStoreOnceShown()
{
    if (IsStoreReadDone())
        return;
    // Queued after the first paint (see event), so that the window maps and
    // paints before the rest is read; a window that is not shown by the time
    // the event loop runs has nothing to wait for. Until then, whatever
    // needs the rest reads it.
    mStoreReadOnPaint = true;
    // A zero timer fires once the event loop runs. If the window is visible by then, the flag
    // stays set and event starts the read at the first paint; otherwise the read starts here.
    // Whichever comes first clears the flag, so the read is started once. The window is the
    // timer's context, so the lambda does not run after its destruction.
    QTimer::singleShot(0, this, [this] {
        if (mStoreReadOnPaint && (!isVisible() || isMinimized())) {
            mStoreReadOnPaint = false;
            ReadStoreInTurns();
        }
    });
}

void MainWindow::startBridges()
{
    RekordoVueSync::GetInstance();
    TipeeeStreamSync::instance();
    OBS_Sync::GetInstance();
    XSplitQt::GetInstance();
    IPC_Thread::GetInstance()->start(25);
    // This belongs to building the window: another start of the program waits for the mailbox of a
    // starting instance, at most kMailboxWaitMs, before it hands its requests over.
    IPC_TessalyPad_Thread::GetInstance()->start(25);
}

void MainWindow::buildWindowContents()
{
    mUi->setupUi(this);
    mKeyGridView = mUi->op_wig_gridView;
    // A new style sheet replaces the widget's earlier one as a whole, so the backgrounds that
    // setupUi gave the grid and the detail view no longer apply.
    mKeyGridView->setStyleSheet(QStringLiteral("KeyItemGridView {") + styleSheetSnippet(2) + QStringLiteral("}"));
    mUi->op_wig_detailView->setStyleSheet(QStringLiteral("QWidget {") + styleSheetSnippet(3) + QStringLiteral("}"));
    // The height is the sum of the stacked parts: 31 for the title bar as RestyleTitleBar sizes
    // it, 1 for the line and 610 for the panels.
    setFixedSize(754, 642);
    RestyleTitleBar();
}

// Connects the keypads, the models and the window. The SIGNAL and SLOT forms are matched as text
// at run time, so a renamed slot or a changed parameter type still compiles and merely fails to
// connect. Both UpdatesMgr and the widgets must exist before the call.
void MainWindow::connectDeviceSignals()
{
    KTXDeviceManager* devices = KTXDeviceManager::GetInstance();
    KTXMultiDevicesModelManager* models = KTXMultiDevicesModelManager::GetInstance();
    KTXSafeConnect::Connect(UpdatesMgr::instance(), SIGNAL(UpdateAvailable(UpdatesMgr::KTXSoftwareCheckType)), this,
                            SLOT(notifyUpdateAvailable(UpdatesMgr::KTXSoftwareCheckType)));
    KTXSafeConnect::Connect(devices, SIGNAL(deviceStatusChanged(QString, bool)), this,
                            SLOT(onKeyboardStatusChange(QString, bool)));
    KTXSafeConnect::Connect(devices, SIGNAL(reportDiagnosis(int, QString)), this,
                            SLOT(onReportDiagnosis(int, QString)));
    // Key and controller reports go straight from the device manager to the model manager; the
    // window takes no part, so keys work while it is hidden.
    KTXSafeConnect::Connect(devices, SIGNAL(reportKeyPressed(QString, int)), models, SLOT(onKeyPressed(QString, int)));
    KTXSafeConnect::Connect(devices, SIGNAL(reportKeyReleased(QString, int)), models,
                            SLOT(onKeyReleased(QString, int)));
    KTXSafeConnect::Connect(devices, SIGNAL(reportProController(QString, KTXProControllerChannels)), models,
                            SLOT(onProController(QString, KTXProControllerChannels)));
    // Second half of the path for suspend and resume: WatchSleep turns the monitor's signals into
    // OS_suspend and OS_resumes, and these reach the device manager here.
    KTXSafeConnect::Connect(this, SIGNAL(OS_suspend()), devices, SLOT(onSuspend()));
    KTXSafeConnect::Connect(this, SIGNAL(OS_resumes()), devices, SLOT(onResume()));
    KTXSafeConnect::Connect(models, SIGNAL(displayedDevicesListChanged()), this, SLOT(onDisplayedDevicesListChanged()));
    KTXSafeConnect::Connect(models, SIGNAL(displayedDeviceUUIDChanged(QString, QString)), this,
                            SLOT(onDisplayedDeviceUUIDChanged(QString, QString)));
}

void MainWindow::connectSessionSignals()
{
    KTXSafeConnect::Connect(KTXForegroundWindowWatchdog::GetInstance(), SIGNAL(ForegroundAppDidChange(QString)), this,
                            SLOT(ForegroundAppDidChangeSlot(QString)));
    // The desktop session's end, and suspend and resume from the login
    // manager (inert without a system bus).
    KTXSafeConnect::Connect(qApp, SIGNAL(commitDataRequest(QSessionManager&)), this, SLOT(onEndOfSession()));
    WatchSleep(QDBusConnection::systemBus());
}

MainWindow::~MainWindow()
{
    // Set first, because deleting the parts below can still send events to the window; event then
    // hands them to the base class without touching the half-deleted members.
    mIsDestroying = true;
    // Only this window's own registration is withdrawn; one that another object made in the
    // meantime stays.
    if (GetMainWindowInterface() == this)
        RegisterMainWindowInterface(nullptr);
    delete mSleepMonitor;
    mSleepMonitor = nullptr;
    // The grid is also a child widget and would be deleted with the window, but only after this
    // destructor has ended. Deleting it here lets it go while the window is still whole; Qt then
    // takes it off its parent's list, so it is not deleted twice. Both pointers to it are cleared.
    delete mKeyGridView;
    mKeyGridView = nullptr;
    mUi->op_wig_gridView = nullptr;
    delete mClientIdentifier;
    mClientIdentifier = nullptr;
    delete mUpdateCheckTimer;
    mUpdateCheckTimer = nullptr;
    // A view does not own its delegate, and SetupActionList makes it without a parent. It is
    // therefore taken off the view first and then deleted, so that the list, which lives on until
    // the base class destroys it, keeps no dangling pointer.
    if (mUi && mUi->listView)
        mUi->listView->setItemDelegate(nullptr);
    delete mActionListDelegate;
    mActionListDelegate = nullptr;
    // This frees only the set of pointers. The widgets are children of the window and go with its
    // base class. The title-bar and detail-view methods test mUi for null.
    delete mUi;
    mUi = nullptr;
    // libcurl's global state is cleaned up once the account manager has
    // joined the Twitch and TipeeeStream workers, whose requests use it
    // (the shutdown in Startup.cpp).
    mBuiltinFirmwareVersion15.clear();
    mBuiltinFirmwareVersion6.clear();
    if (gMainWindow == this)
        gMainWindow = nullptr;
}

void MainWindow::WatchSleep(const QDBusConnection& bus)
{
    // A further call, for instance with another bus, replaces the monitor, and deleting the old
    // one also ends its connections, so a suspend is not reported twice.
    delete mSleepMonitor;
    mSleepMonitor = new platform::SleepMonitor(bus, this);
    connect(mSleepMonitor, &platform::SleepMonitor::suspending, this, [this] {
        KTXLOG("OS suspend!");
        emit OS_suspend();
    });
    connect(mSleepMonitor, &platform::SleepMonitor::resumed, this, [this] {
        KTXLOG("OS wakeup!");
        emit OS_resumes();
    });
    connect(mSleepMonitor, &platform::SleepMonitor::unavailable, this, [](const QString& reason) {
        KTXLOG("Suspend and resume are not followed: %s", reason.toUtf8().constData());
    });
    // Started only after the three connections, so that a report made during the start, such as an
    // unavailable login manager, is not missed.
    mSleepMonitor->start();
}

QString MainWindow::categoryNameForAction(const std::string& actionId) const
{
    // Before SetupActionList has made the model the answer is an empty name.
    return mActionListModel ? mActionListModel->categoryNameForAction(actionId) : QString();
}

quint64 MainWindow::NativeWindowHandle() const
{
    // winId() would create a native window for a widget that has none yet. The attribute is tested
    // first, so asking has no side effect, and 0 means that there is no native window.
    return testAttribute(Qt::WA_WState_Created) ? static_cast<quint64>(winId()) : 0;
}

// ---------------------------------------------------------------------------
// Title bar

void MainWindow::RestyleTitleBar()
{
    if (!mUi)
        return;
    PlatformWidgetSetupHook();
    mUi->line->raise();
    // The title bar's final height of 31 replaces the 23 that setupUi gave this label.
    // mouseMoveEvent reads the height of the drag strip from this label, and the window's fixed
    // height counts on it.
    mUi->clb_TB_L->setFixedSize(8, 31);
    mUi->clb_TB_L->setStyleSheet(QStringLiteral("ClickLabel {") + styleSheetSnippet(1) +
                                 QStringLiteral("border-top-left-radius: 6px;") + styleSheetSnippet(0) +
                                 QStringLiteral("}"));
    mUi->clb_TB_R->setFixedSize(8, 31);
    mUi->clb_TB_R->setStyleSheet(QStringLiteral("ClickLabel {") + styleSheetSnippet(1) +
                                 QStringLiteral("border-top-right-radius: 6px;") + styleSheetSnippet(0) +
                                 QStringLiteral("}"));

    struct Button
    {
        ClickLabel* label;
        const char* picture;
        int kind; // 0 close, 1 maximise, 2 minimise
    };
    // Listed from the right edge inwards. The third value selects the behaviour below, and the
    // entry of kind 2 also supplies the size from which the spacer on the left is derived.
    const Button buttons[] = {
        {mUi->clb_TB_5, "tb_quit_win", 0}, {mUi->clb_TB_4, "tb_max_win_disabled", 1}, {mUi->clb_TB_3, "tb_min_win", 2}};
    QSize minimiseSize;
    for (const Button& button : buttons) {
        const QString path = QString::fromStdString(resourceImagePath(button.picture, "png", 2));
        const QPixmap picture(path);
        if (picture.isNull())
            KTXLOG("Title-bar picture missing: %s", path.toUtf8().constData());
        // A missing picture leaves an empty pixmap, whose size of 0 by 0 then makes the button
        // vanish; the log line above is the only other sign of it.
        const QPixmap scaled = picture.isNull() ? QPixmap() : picture.scaledToHeight(31, Qt::SmoothTransformation);
        button.label->setPixmap(scaled);
        // The size comes from the copy scaled to a height of 31, so a picture of 92 by 62 gives a
        // button of 46 by 31. The label is then handed the unscaled picture, while its fixed size
        // stays.
        button.label->setFixedSize(scaled.size());
        button.label->setPixmap(picture);
        button.label->setStyleSheet(styleSheetSnippet(0));
        // Keeps the path of the normal picture. setTitleBarButtonPicture always derives the hover
        // and pressed variants from this path and never from the one on show, so suffixes do not
        // pile up.
        button.label->setProperty("imgStr", path);
        KTXSafeConnect::Connect(button.label, SIGNAL(mouseEnterLeaveEvent(ClickLabel*, QEvent*)), this,
                                SLOT(TitleBarButtonMouseEvent(ClickLabel*, QEvent*)));
        // The maximise button is only drawn as disabled: it follows the pointer like the others
        // but gets no press, click or tooltip.
        if (button.kind != 1) {
            KTXSafeConnect::Connect(button.label, SIGNAL(mousePressed(ClickLabel*, QMouseEvent*)), this,
                                    SLOT(TitleBarButtonMousePressEvent(ClickLabel*, QMouseEvent*)));
            // The close button hides the window and does not end the program; the resulting Hide
            // event makes event drop the detail form and the key selection.
            KTXSafeConnect::Connect(button.label, SIGNAL(mouseClicked(ClickLabel*, QMouseEvent*)), this,
                                    button.kind == 0 ? SLOT(hide()) : SLOT(showMinimized()));
            button.label->setToolTip(button.kind == 0 ? tr("Close") : tr("Minimize"));
        }
        if (button.kind == 2)
            minimiseSize = scaled.size();
    }
    mUi->clb_TB_1->setStyleSheet(styleSheetSnippet(0));
    // One and a half times the minimise button's width, with the fraction cut off: 46 gives 69,
    // and 45 gives 67. It must follow the loop, which sets minimiseSize.
    mUi->clb_TB_1->setFixedSize(static_cast<int>(minimiseSize.width() * 1.5), minimiseSize.height());
    mUi->clb_TB_Name->setStyleSheet(styleSheetSnippet(0));
    mUi->clb_TB_Name->setText(QStringLiteral("Tessaly Pad"));
    mUi->clb_TB_Name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    applyWidgetStyle(mUi->clb_TB_Name, 9, QString());
    mUi->clb_TB_Icon->setStyleSheet(styleSheetSnippet(0));
    mUi->clb_TB_Icon->setPixmap(QPixmap(QString::fromStdString(resourceImagePath("korvain_logo_white", "png", 2))));
    mUi->clb_TB_Icon->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void MainWindow::setTitleBarButtonPicture(ClickLabel* pad, const char* suffix)
{
    if (!pad)
        return;
    // RestyleTitleBar sets this property on the three buttons only, so another label, or one not
    // styled yet, is left alone.
    const QString imgStr = pad->property("imgStr").toString();
    if (imgStr.isEmpty())
        return;
    const QString path = QString::fromStdString(imagePathWithSuffix(imgStr.toStdString(), suffix));
    const QPixmap picture(path);
    // If no variant can be loaded, the picture on show stays, so a missing hover image does not
    // blank the button.
    if (!picture.isNull())
        pad->setPixmap(picture);
}

void MainWindow::TitleBarButtonMouseEvent(ClickLabel* pad, QEvent* e)
{
    // The empty suffix asks for the normal picture, which is what a Leave brings back.
    const char* suffix = "";
    if (e && e->type() == QEvent::Enter) {
        suffix = "_over";
        // mouseMoveEvent reads this flag, so that pressing a button and moving the pointer does
        // not drag the window along.
        mIsOverTitleBarButton = true;
    } else if (e && e->type() == QEvent::Leave) {
        mIsOverTitleBarButton = false;
    }
    setTitleBarButtonPicture(pad, suffix);
}

void MainWindow::TitleBarButtonMousePressEvent(ClickLabel* pad, QMouseEvent*)
{
    setTitleBarButtonPicture(pad, "_down");
}

// ---------------------------------------------------------------------------
// Window events

void MainWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    // The strip is the top of the window across its full width, in screen coordinates like
    // globalPos(). Without mUi its height is 0, so no drag can begin.
    const QRect strip(pos(), QSize(width(), mUi ? mUi->clb_TB_L->height() : 0));
    const QPoint pointer = e->globalPos();
    const bool inStrip = strip.contains(pointer);
    // A drag begins with the first move inside the strip while the left button is down. From then
    // on the pointer may leave the strip, as it does in a fast movement, and the window still
    // follows until the button is released.
    if (inStrip && !mIsDragging) {
        gDragAnchor = pointer;
        mIsDragging = true;
    } else if (!inStrip && !mIsDragging) {
        return;
    }
    if (!mIsOverTitleBarButton) {
        // The window moves by the last step only, and the anchor then advances to the pointer.
        // With the anchor at (100, 10) and the pointer at (105, 12) it moves by (5, 2), and the
        // next step counts from (105, 12). Without the advance each step would add the whole
        // distance again.
        move(pos() + (pointer - gDragAnchor));
        gDragAnchor = pointer;
        e->accept();
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent*)
{
    mIsDragging = false;
}

bool MainWindow::event(QEvent* e)
{
    if (mIsDestroying)
        return QMainWindow::event(e);
    if (mStoreReadOnPaint && e->type() == QEvent::Paint) {
        // Cleared before the read is queued, so that later paints do not queue it again.
        mStoreReadOnPaint = false;
        queueStoreTurn();
    }
    if (!mIsQuitting && e->type() == QEvent::Close) {
        // While a hotkey is being recorded, the close goes to the inspector and the window stays
        // open. The cast holds because the type was tested to be Close. Ignoring the event tells
        // Qt not to close the window, and returning true ends its handling here.
        if (mKeyGridView && mKeyGridView->isCapturingHotkey()) {
            KTXLOG("Got close event when editing hotkey.");
            mKeyGridView->forwardCloseEventToInspector(static_cast<QCloseEvent*>(e));
            e->ignore();
            return true;
        }
        // A close from the window system is spontaneous and only hides the window. One made by
        // calling close() in the program is not, and passes on to the base class. Once mIsQuitting
        // is set, neither case is held back.
        if (e->spontaneous() && !isHidden()) {
            hide();
            e->ignore();
            return true;
        }
    }
    // Holds for every way of hiding, whether by the close button, the window system or a call, so
    // a window shown again starts without a selected key or an open form.
    if (e->type() == QEvent::Hide && mKeyGridView) {
        mKeyGridView->DeleteDetailViewForm();
        mKeyGridView->cancelSelectedKeyButton();
    }
    return QMainWindow::event(e);
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    // Power and end-of-session reports come through the login manager and
    // the session manager on this system; every native event passes on.
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::onEndOfSession()
{
    // Set before close(), because event would otherwise divert the close to the inspector while a
    // hotkey is being recorded, and the window would stay open at the session's end.
    mIsQuitting = true;
    close();
}

void MainWindow::bringWindowToFront()
{
    // This also makes a hidden window visible again, such as one put away with the close button,
    // before it is brought to the front.
    showMinimized();
    BringWidgetToFront(this);
    KTXUsageTracking::instance()->RecordMainWindowOpened();
}

void MainWindow::quitSession()
{
    // Serves the "--quit" of another start, which waits until this instance has let go of its
    // lock, so the request has to lead to the full shutdown and not just to a closed window.
    QuitTheProgram("a quit request from another start");
}

// ---------------------------------------------------------------------------
// Detail view

void MainWindow::ShowHideDetailViewLabel(bool inShow)
{
    if (mUi && mUi->lb_text)
        mUi->lb_text->setVisible(inShow);
}

void MainWindow::PrepareDetailViewForm(QWidget* inDetailViewForm)
{
    if (!inDetailViewForm || !mUi)
        return;
    // The hint label and a form share the same layout; the label is hidden while a form is there,
    // and deleteDetailViewForm shows it again.
    if (auto* label = mUi->op_wig_detailView->findChild<QLabel*>(QStringLiteral("lb_text")))
        label->hide();
    // Adding the form to the layout makes the detail view its parent. From here the form lives
    // until deleteDetailViewForm, or at the latest until the detail view is destroyed.
    mUi->op_wig_detailView->layout()->addWidget(inDetailViewForm);
    inDetailViewForm->show();
}

void MainWindow::deleteDetailViewForm(QWidget* inDetailViewForm)
{
    if (!mUi)
        return;
    QLabel* label = mUi->op_wig_detailView->findChild<QLabel*>(QStringLiteral("lb_text"));
    if (!inDetailViewForm)
        return;
    inDetailViewForm->close();
    try {
        mUi->op_wig_detailView->layout()->removeWidget(inDetailViewForm);
        // Deleted at once and not through deleteLater, so the caller's pointer is invalid
        // afterwards and no code of the form may still be running. The label comes back only after
        // the deletion; after an exception it stays hidden and the log says so.
        delete inDetailViewForm;
        if (label)
            label->show();
    } catch (...) {
        KTXLOG("deleteDetailViewForm() unsuccessful");
    }
}

void MainWindow::updateDetailViewExplanationText(int inCurrentSelectedKeyButIdx)
{
    if (!mUi)
        return;
    QLabel* label = mUi->op_wig_detailView->findChild<QLabel*>(QStringLiteral("lb_text"));
    if (!label)
        return;
    // A negative index means that no key is selected; 0 is already a selected key and gets the
    // hint about dragging an action.
    label->setText(inCurrentSelectedKeyButIdx < 0
                       ? tr("Select a key to configure its action.")
                       : tr("Drag an action from the right\nand drop it on an empty key above."));
}

void MainWindow::cancelSelectedKeyButton()
{
    if (!mKeyGridView)
        return;
    // The same two steps, in the same order, as event takes when the window hides: first the form
    // of the selected key goes, then the selection.
    mKeyGridView->DeleteDetailViewForm();
    mKeyGridView->cancelSelectedKeyButton();
}

void MainWindow::onDeleteKeyItem(KTXAction* inAction)
{
    if (!inAction || !mKeyGridView)
        return;
    // The grid deletes by key and not by action, so the model that holds the action is looked up
    // to get the key's index. An action that no model holds any more is ignored.
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(inAction);
    if (!model)
        return;
    mKeyGridView->controller_delEvent(model->GetKeyIndexOfAction(inAction));
}

void MainWindow::onDeviceNameDidChange(QString)
{
    // The tray menu heads its sections with the keypads' names.
    markTraySectionsStale();
    if (mKeyGridView)
        mKeyGridView->UpdateDevicesComboBox();
}

void MainWindow::on_listView_clicked(QModelIndex index)
{
    // The list shows the model directly, with no sorting or filtering in between, so the row of
    // the index is the model's own row.
    if (mActionListModel)
        mActionListModel->onClickActionListItem(index.row());
}

// ---------------------------------------------------------------------------
// Action catalogue list

namespace {

// One row of the table below. Both values are passed unchanged to ActionListModel::addAction, and
// identifier has to point to text that lasts for the run, as the literals do.
struct CatalogueEntry
{
    const char* identifier;
    bool flag;
};

// The actions of each category, in list order.
const std::vector<std::pair<const char*, std::vector<CatalogueEntry>>>& catalogueCategories()
{
    // Built on the first call and kept for the rest of the run. The order of the categories here
    // has no effect, because SetupActionList sorts them by their shown names, but the order of the
    // actions inside a category is the one that the list gets. A new category needs only an entry
    // here, plus a case in categoryDisplayName if its name is to be translated.
    static const std::vector<std::pair<const char*, std::vector<CatalogueEntry>>> categories = {
        {"Rekordo Vue",
         {{"com.korvain.tessalypad.rekordovue.scene", true},
          {"com.korvain.tessalypad.rekordovue.record", true},
          {"com.korvain.tessalypad.rekordovue.screenshot", true},
          {"com.korvain.tessalypad.rekordovue.backsnaprecord", true},
          {"com.korvain.tessalypad.rekordovue.stream", true},
          {"com.korvain.tessalypad.rekordovue.livecommentary", true}}},
        {"TipeeeStream", {{"com.korvain.tessalypad.tipeeestream.sceneelement", true}}},
        {"OBS Studio",
         {{"com.korvain.tessalypad.obs.scene", true},
          {"com.korvain.tessalypad.obs.mixeraudio", true},
          {"com.korvain.tessalypad.obs.record", true},
          {"com.korvain.tessalypad.obs.stream", true},
          {"com.korvain.tessalypad.obs.source", false}}},
        {"Streamlabs OBS",
         {{"com.korvain.tessalypad.streamlabsobs.scene", true},
          {"com.korvain.tessalypad.streamlabsobs.mixeraudio", true},
          {"com.korvain.tessalypad.streamlabsobs.record", true},
          {"com.korvain.tessalypad.streamlabsobs.stream", true},
          {"com.korvain.tessalypad.streamlabsobs.source", false}}},
        {"XSplit",
         {{"com.korvain.tessalypad.xsplit.scene", true},
          {"com.korvain.tessalypad.xsplit.source", true},
          {"com.korvain.tessalypad.xsplit.record", true},
          {"com.korvain.tessalypad.xsplit.screenshot", true},
          {"com.korvain.tessalypad.xsplit.output", true},
          {"com.korvain.tessalypad.xsplit.microphone", true},
          {"com.korvain.tessalypad.xsplit.speakers", true}}},
        {"Twitter", {{"com.korvain.tessalypad.twitter.tweet", false}, {"com.korvain.tessalypad.twitter.name", false}}},
        {"YouTube",
         {{"com.korvain.tessalypad.livechat.message", true}, {"com.korvain.tessalypad.livechat.viewers", false}}},
        {"Mixer",
         {{"com.korvain.tessalypad.mixer.message", true},
          {"com.korvain.tessalypad.mixer.viewers", false},
          {"com.korvain.tessalypad.mixer.clear", true},
          {"com.korvain.tessalypad.mixer.slowchat", true}}},
        {"Streamlabs",
         {{"com.korvain.tessalypad.streamlabs.alert.skip", true},
          {"com.korvain.tessalypad.streamlabs.alert.mute", true},
          {"com.korvain.tessalypad.streamlabs.alert.pause", true},
          {"com.korvain.tessalypad.streamlabs.spinwheel", true},
          {"com.korvain.tessalypad.streamlabs.playcredits", true},
          {"com.korvain.tessalypad.streamlabs.emptyjar", true},
          {"com.korvain.tessalypad.streamlabs.alert.mediasharing", true},
          {"com.korvain.tessalypad.streamlabs.changeprofile", false}}},
        {"Twitch",
         {{"com.korvain.tessalypad.twitch.chatmessage", true},
          {"com.korvain.tessalypad.twitch.viewers", true},
          {"com.korvain.tessalypad.twitch.playad", true},
          {"com.korvain.tessalypad.twitch.streamtitle", true},
          {"com.korvain.tessalypad.twitch.subchat", true},
          {"com.korvain.tessalypad.twitch.slowchat", true},
          {"com.korvain.tessalypad.twitch.followerschat", true},
          {"com.korvain.tessalypad.twitch.emotechat", false},
          {"com.korvain.tessalypad.twitch.createclip", true},
          {"com.korvain.tessalypad.twitch.openlastclip", true}}},
        {"System",
         {{"com.korvain.tessalypad.system.website", true},
          {"com.korvain.tessalypad.system.hotkeyswitch", true},
          {"com.korvain.tessalypad.system.hotkey", true},
          {"com.korvain.tessalypad.system.open", true},
          {"com.korvain.tessalypad.system.text", true},
          {"com.korvain.tessalypad.system.multimedia", false}}},
        {"Soundboard",
         {{"com.korvain.tessalypad.soundboard.playaudio", true},
          {"com.korvain.tessalypad.soundboard.stopaudioplay", true}}},
        {"Tessaly Pad",
         {{"com.korvain.tessalypad.profile.openchild", true},
          {"com.korvain.tessalypad.profile.rotate", true},
          {"com.korvain.tessalypad.system.keybrightness", true}}},
    };
    return categories;
}

// "System" and "Soundboard" are shown translated, the others as they are.
QString categoryDisplayName(const char* name)
{
    // Each translatable name is written out in its own tr() call, because Qt's translation tools
    // collect literals and would not find a text passed in a variable.
    if (qstrcmp(name, "System") == 0)
        return MainWindow::tr("System");
    if (qstrcmp(name, "Soundboard") == 0)
        return MainWindow::tr("Soundboard");
    return QString::fromUtf8(name);
}

} // namespace

void MainWindow::SetupActionList()
{
    mActionListModel = new ActionListModel(this);
    // The shown names are sorted, not the table's, so a translated "System" takes its place by its
    // translation. In byte order "Twitch" comes before "Twitter", capitals come before small
    // letters, and a name that starts with an accented letter follows all those that start with A
    // to Z.
    std::vector<std::string> names;
    for (const auto& category : catalogueCategories())
        names.push_back(categoryDisplayName(category.first).toStdString());
    // Byte order of the UTF-8 texts.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        addActionListForCategory(name);

    QListView* list = mUi->listView;
    list->setDragEnabled(true);
    list->setAcceptDrops(false);
    list->setDropIndicatorShown(true);
    // The model is filled before the view gets it, so the list is laid out from the complete
    // catalogue.
    list->setModel(mActionListModel);
    list->setFocusPolicy(Qt::NoFocus);
    auto* scrollBar = new QScrollBar(Qt::Vertical, list);
    // The style belongs to the window, which outlives the scroll bar.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(this);
        scrollBar->setStyle(fusion);
    }
    scrollBar->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical {    background: transparent;    width:10px;    margin: 0px 0px 0px 0px;    "
            "border-radius: 5px;}QScrollBar::add-line:vertical {      border: none;      background: "
            "none;}QScrollBar::sub-line:vertical {      border: none;      background: "
            "none;}QScrollBar::handle::vertical "
            "{    background: %1;    border-radius: 5px;    max-height: 30px;}")
            .arg(sheetColour(StyleColour::ScrollHandle)));
    // The view takes ownership of the new scroll bar and deletes the one it had.
    list->setVerticalScrollBar(scrollBar);
    mActionListDelegate = new ListViewDelegate();
    list->setItemDelegate(mActionListDelegate);
}

// Finds the category by its shown, possibly translated name, so the caller must pass exactly what
// categoryDisplayName gives in the current language. It adds the heading first and then its
// actions, since the model receives them as one sequence.
void MainWindow::addActionListForCategory(const std::string& name)
{
    for (const auto& category : catalogueCategories()) {
        const QString shown = categoryDisplayName(category.first);
        if (shown.toStdString() != name)
            continue;
        mActionListModel->addCategory(shown);
        for (const CatalogueEntry& entry : category.second)
            mActionListModel->addAction(entry.identifier, entry.flag);
        // The first match ends the search, so two categories must not share a shown name: the
        // first would be added twice and the second never.
        return;
    }
    KTXLOG("Unknown category name %s", name.c_str());
}

void MainWindow::onDisplayedDevicesListChanged()
{
    ReloadProfiles(false, true, std::string());
}

void MainWindow::onDisplayedDeviceUUIDChanged(QString, QString)
{
    // Neither identifier is used: a change of one displayed keypad leads to the same reload as a
    // change of the whole list.
    ReloadProfiles(false, true, std::string());
}

// The tray, the profile menus, quitting and the update timing are in
// MainWindowTray.cpp; the profile rules and the new-device question in
// MainWindowProfiles.cpp; the firmware recovery in MainWindowRecovery.cpp.
