// The dialog's widget tree and its texts.
#include "preferences/PreferenceUi.h"
#include "preferences/KTXProfileTableModel.h"
#include "preferences/Preference.h"
#include "preferences/PreferenceWidgets.h"

#include "gui/ClickLabel.h"
#include "gui/KTXComboBox.h"
#include "gui/KTXMultiLineLabel.h"
#include "gui/KTXTableViewDragRows.h"
#include "gui/WidgetStyles.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The QFrame selector also matches subclasses, and QLabel is one, so labels inside a page frame
// take the page colour too unless they or a nearer parent carry a rule of their own.
QString pageFrameSheet()
{
    return QStringLiteral("QFrame { background: %1; }").arg(sheetColour(StyleColour::Page));
}

// The rule is the label's top border, one pixel high; the rest of the label is painted in the page
// colour and so covers whatever lies beneath it.
QString lineSheet()
{
    return QStringLiteral("QLabel { border-top: 1px solid %1; background: %2; }")
        .arg(sheetColour(StyleColour::Rule), sheetColour(StyleColour::Page));
}

// There is no selector here, so background and border reach the box's children as well. A child
// that must not be outlined has to say "border: none" in its own sheet, as the hint label and the
// separator lines do.
QString listBoxSheet()
{
    return QStringLiteral("background-color: %1;border: 1px solid black;").arg(sheetColour(StyleColour::Panel));
}

// T needs a constructor taking just the parent, which then owns the widget. The object name is
// more than a label: connectSlotsByName and the "#name" rule of detailFrameSheet both look widgets
// up by it. The name is copied into a QString, so a temporary buffer will do.
template <typename T> T* make(QWidget* parent, const char* name)
{
    T* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The fixed width and right alignment let captions from separate layouts end at the same x. On the
// General tab that is the 16 pixel margin plus 182, so 198, for the version row and for the grid
// in groupBox.
QLabel* caption(QWidget* parent, const char* name)
{
    QLabel* label = make<QLabel>(parent, name);
    label->setFixedWidth(182);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// With no frame shape and a height of one pixel, the background colour alone forms the line. Its
// own sheet wins over the QFrame rule inherited from the page frame.
QFrame* hline(QWidget* parent, const char* name)
{
    QFrame* line = make<QFrame>(parent, name);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; }").arg(sheetColour(StyleColour::Border)));
    return line;
}

// Only size and focus are settled here; the caller moves the button into place. Without focus, a
// click leaves the keyboard focus where it was.
QPushButton* squareButton(QWidget* parent, const char* name)
{
    QPushButton* button = make<QPushButton>(parent, name);
    button->setFixedSize(24, 24);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The name must equal the object name of the frame that gets this sheet. The first rule gives the
// frame and the labels inside it the panel colour; the "#name" rule adds the border to the frame
// alone. With a wrong name the border disappears without any message.
QString detailFrameSheet(const char* name)
{
    return QStringLiteral("QFrame { background-color: %1; } QFrame#%2 { background-color: %1; "
                          "border: 1px solid black;}")
        .arg(sheetColour(StyleColour::Panel), QLatin1String(name));
}

} // namespace

// Builds the widgets from the outside in: title bar, tab widget, then the three pages in tab
// order. It needs ui to point to a PreferenceUi already, and it stores plain pointers there, while
// the Qt parents own the widgets. The texts, the starting tab and the slot connections come last
// because they need the finished tree.
void Preference::setupUi()
{
    // A name given before this call is kept.
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Preference"));
    resize(712, 429);
    // Fixing the size lets the absolute coordinates below hold: the title bar's 31 pixels and the
    // tab widget's 398 add up to 429, and both are 712 wide. A change to one of these numbers has
    // to be carried through to the others.
    setFixedSize(712, 429);
    // The selector limits the colour to the dialog itself; without it the rule would pass down to
    // the child widgets.
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(sheetColour(StyleColour::Panel)));

    PreferenceUi& u = *ui;

    // Window border, title bar, the tab widget and the line under the tabs.
    u.windowBorder = make<QFrame>(this, "windowBorder");
    u.customTitleBar = make<QFrame>(this, "customTitleBar");
    u.customTitleBar->setGeometry(0, 0, 712, 31);
    auto* titleRow = new QHBoxLayout(u.customTitleBar);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    u.clb_TB_L = make<ClickLabel>(u.customTitleBar, "clb_TB_L");
    u.clb_TB_L->setFixedSize(8, 31);
    u.clb_TB_1 = make<ClickLabel>(u.customTitleBar, "clb_TB_1");
    u.clb_TB_1->setFixedSize(138, 31);
    u.clb_TB_2 = make<ClickLabel>(u.customTitleBar, "clb_TB_2");
    u.clb_TB_2->setFixedHeight(31);
    // This is the one stretching piece of the bar. The fixed ones take 8 + 138 + 3 * 46 + 8 = 292
    // pixels, so it gets 712 - 292 = 420, given that the row has neither margins nor spacing.
    u.clb_TB_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    u.clb_TB_3 = make<ClickLabel>(u.customTitleBar, "clb_TB_3");
    u.clb_TB_4 = make<ClickLabel>(u.customTitleBar, "clb_TB_4");
    u.clb_TB_5 = make<ClickLabel>(u.customTitleBar, "clb_TB_5");
    for (ClickLabel* button : {u.clb_TB_3, u.clb_TB_4, u.clb_TB_5})
        button->setFixedSize(46, 31);
    u.clb_TB_R = make<ClickLabel>(u.customTitleBar, "clb_TB_R");
    u.clb_TB_R->setFixedSize(8, 31);
    // The order of this list is the order from left to right in the bar.
    for (ClickLabel* label : {u.clb_TB_L, u.clb_TB_1, u.clb_TB_2, u.clb_TB_3, u.clb_TB_4, u.clb_TB_5, u.clb_TB_R})
        titleRow->addWidget(label);
    u.frame_2 = make<QFrame>(u.customTitleBar, "frame_2");
    u.frame_2->setStyleSheet(QStringLiteral("QFrame { background: %1; }").arg(sheetColour(StyleColour::Panel)));
    // At width 0 the frame sits in the row without taking room from the stretching label.
    u.frame_2->setFixedWidth(0);
    titleRow->addWidget(u.frame_2);

    u.centralWidget = make<QWidget>(this, "centralWidget");
    u.tabWidget = make<QTabWidget>(u.centralWidget, "tabWidget");
    u.tabWidget->setGeometry(0, 0, 712, 398);
    // The tabs have empty texts, here and in retranslateUi, so the icon area is what gives them
    // their size.
    u.tabWidget->setIconSize(QSize(91, 25));
    u.tabWidget->setFocusPolicy(Qt::NoFocus);
    // The arrays hold the addresses of the fields, so the loop can fill them by index. That index
    // is also the tab position and the number in the object names: 0 is General, 1 Accounts, 2
    // Profiles.
    QWidget** pages[] = {&u.tabWidgetPage0, &u.tabWidgetPage1, &u.tabWidgetPage2};
    QFrame** frames[] = {&u.frame0, &u.frame1, &u.frame2};
    for (int i = 0; i < 3; ++i) {
        *pages[i] = make<QWidget>(nullptr, QStringLiteral("tabWidgetPage%1").arg(i).toLatin1().constData());
        *frames[i] = make<QFrame>(*pages[i], QStringLiteral("frame%1").arg(i).toLatin1().constData());
        (*frames[i])->setStyleSheet(pageFrameSheet());
        // The frame fills its page, whatever room the tab bar leaves it: what
        // it lays out at its bottom stays on the page.
        auto* fill = new QVBoxLayout(*pages[i]);
        // Without this the style's default margins would leave a strip around the frame and shift
        // the fixed coordinates used on the Accounts and Profiles pages.
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(*frames[i]);
        // The page was made without a parent; addTab puts it into the tab widget, which owns it
        // from here on.
        u.tabWidget->addTab(*pages[i], QString());
    }
    // Both lines are children of the dialog and are created after centralWidget, so they are
    // stacked above it and stay visible over the tab widget.
    u.lb_leftLine = make<QLabel>(this, "lb_leftLine");
    u.lb_rightLine = make<QLabel>(this, "lb_rightLine");
    for (QLabel* line : {u.lb_leftLine, u.lb_rightLine})
        line->setStyleSheet(lineSheet());

    // General tab.
    auto* general = new QVBoxLayout(u.frame0);
    general->setContentsMargins(16, 18, 16, 6);
    general->setSpacing(12);
    auto* versionRow = new QHBoxLayout();
    u.lb_text2 = caption(u.frame0, "lb_text2");
    u.lb_softVerText = make<QLabel>(u.frame0, "lb_softVerText");
    u.clb_updateSW = make<QPushButton>(u.frame0, "clb_updateSW");
    u.clb_updateSW->setFocusPolicy(Qt::NoFocus);
    versionRow->addWidget(u.lb_text2);
    versionRow->addSpacing(8);
    versionRow->addWidget(u.lb_softVerText);
    versionRow->addSpacing(12);
    versionRow->addWidget(u.clb_updateSW);
    versionRow->addStretch(1);
    // The row layout was created without a parent and passes to the page's layout here. Its
    // widgets already have frame0 as their parent, which is the widget this layout manages.
    general->addLayout(versionRow);
    u.line = hline(u.frame0, "line");
    general->addWidget(u.line);

    auto* deviceRow = new QHBoxLayout();
    // The spacer starts at width 0 and so does not indent the row. The layout owns it once added;
    // the pointer in ui only gives access to it. After a changeSize the layout must be invalidated
    // for the new width to show.
    u.horizontalSpacer = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    deviceRow->addItem(u.horizontalSpacer);
    u.clb_devices_general_icon = make<ClickLabel>(u.frame0, "clb_devices_general_icon");
    u.clb_devices_general_icon->setFixedSize(16, 16);
    u.cb_devices_general = make<KTXComboBox>(u.frame0, "cb_devices_general");
    u.cb_devices_general->setFixedSize(184, 25);
    deviceRow->addWidget(u.clb_devices_general_icon);
    deviceRow->addWidget(u.cb_devices_general);
    general->addLayout(deviceRow);

    u.groupBox = make<QFrame>(u.frame0, "groupBox");
    auto* group = new QGridLayout(u.groupBox);
    // The left margin is 0 because the page layout already indents the box by 16; any other value
    // would push these captions out of line with the version row above.
    group->setContentsMargins(0, 10, 16, 10);
    group->setHorizontalSpacing(8);
    group->setVerticalSpacing(12);
    u.lb_deviceNameText = caption(u.groupBox, "lb_deviceNameText");
    u.le_deviceNameValue = make<FormLineEdit>(u.groupBox, "le_deviceNameValue");
    u.le_deviceNameValue->setMinimumWidth(161);
    u.le_deviceNameValue->setFixedHeight(25);
    // Click focus keeps the Tab key from landing in the name field.
    u.le_deviceNameValue->setFocusPolicy(Qt::ClickFocus);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(u.le_deviceNameValue);
    // The stretch takes up the spare width, so the field stays at the left of its cell. The other
    // rows of this grid end in the same way.
    nameRow->addStretch(1);
    group->addWidget(u.lb_deviceNameText, 0, 0);
    group->addLayout(nameRow, 0, 1);

    u.lb_text1 = caption(u.groupBox, "lb_text1");
    u.brightnessIcon1 = make<QLabel>(u.groupBox, "brightnessIcon1");
    u.brightnessIcon1->setFixedSize(16, 16);
    // The picture is scaled to the label's 16 by 16 pixels whatever its own size, so the slider
    // row keeps its width.
    u.brightnessIcon1->setScaledContents(true);
    u.brightnessSliderbar = make<FormSlider>(u.groupBox, "brightnessSliderbar");
    u.brightnessSliderbar->setOrientation(Qt::Horizontal);
    u.brightnessSliderbar->setFixedSize(363, 20);
    // Both ends are included, and Qt clamps a value set from code to this range.
    u.brightnessSliderbar->setRange(0, 100);
    u.brightnessIcon2 = make<QLabel>(u.groupBox, "brightnessIcon2");
    u.brightnessIcon2->setFixedSize(16, 16);
    u.brightnessIcon2->setScaledContents(true);
    u.brightnessIcon2->setPixmap(QPixmap(QStringLiteral(":/images/brightness_2.png")));
    auto* brightnessRow = new QHBoxLayout();
    brightnessRow->addWidget(u.brightnessIcon1);
    brightnessRow->addWidget(u.brightnessSliderbar);
    brightnessRow->addWidget(u.brightnessIcon2);
    brightnessRow->addStretch(1);
    group->addWidget(u.lb_text1, 1, 0);
    group->addLayout(brightnessRow, 1, 1);

    u.lb_text3 = caption(u.groupBox, "lb_text3");
    u.lb_fwVerText = make<QLabel>(u.groupBox, "lb_fwVerText");
    u.clb_updateFW = make<QPushButton>(u.groupBox, "clb_updateFW");
    u.clb_updateFW->setFocusPolicy(Qt::NoFocus);
    auto* firmwareRow = new QHBoxLayout();
    firmwareRow->addWidget(u.lb_fwVerText);
    firmwareRow->addSpacing(12);
    firmwareRow->addWidget(u.clb_updateFW);
    firmwareRow->addStretch(1);
    group->addWidget(u.lb_text3, 2, 0);
    group->addLayout(firmwareRow, 2, 1);

    u.lb_SNText = caption(u.groupBox, "lb_SNText");
    u.clb_forgetDevice = make<QPushButton>(u.groupBox, "clb_forgetDevice");
    u.clb_forgetDevice->setFocusPolicy(Qt::NoFocus);
    u.lb_SNValue = make<QLabel>(u.groupBox, "lb_SNValue");
    // Makes the serial number selectable with the mouse, so that it can be copied; a plain label
    // would not allow that.
    u.lb_SNValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* serialRow = new QHBoxLayout();
    serialRow->addWidget(u.clb_forgetDevice);
    serialRow->addWidget(u.lb_SNValue);
    serialRow->addStretch(1);
    group->addWidget(u.lb_SNText, 3, 0);
    group->addLayout(serialRow, 3, 1);
    general->addWidget(u.groupBox);
    // The stretch takes the height left over and pushes the last label down to the bottom margin
    // of the page.
    general->addStretch(1);

    u.label = make<QLabel>(u.frame0, "label");
    u.label->setFixedHeight(32);
    u.label->setAlignment(Qt::AlignCenter);
    u.label->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColour(StyleColour::Dim)));
    general->addWidget(u.label);

    // Accounts tab.
    u.accountBox = make<QFrame>(u.frame1, "accountBox");
    // The list box and the detail pane share the page by fixed numbers: 10 + 222 = 232, a gap of
    // 10, then the pane from 242 to 702, which leaves 10 at the right of 712. Both end at y = 342,
    // as do the two boxes of the Profiles tab.
    u.accountBox->setGeometry(10, 12, 222, 330);
    u.accountBox->setStyleSheet(listBoxSheet());
    u.tw_account = make<QTableWidget>(u.accountBox, "tw_account");
    // The table starts with no height, so rows stay unseen until it is resized. It has room for
    // 295 pixels, from y = 1 to the separator at 296. The width of 220 is the box's 222 less a
    // border pixel on each side.
    u.tw_account->setGeometry(1, 1, 220, 0);
    u.tw_account->setColumnCount(2);
    u.tw_account->setFixedWidth(220);
    u.tw_account->setSelectionMode(QAbstractItemView::SingleSelection);
    // Together with single selection this makes the selection one whole row, whichever of the two
    // columns is clicked.
    u.tw_account->setSelectionBehavior(QAbstractItemView::SelectRows);
    u.tw_account->setShowGrid(false);
    u.tw_account->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    u.tw_account->setEditTriggers(QAbstractItemView::NoEditTriggers);
    u.tw_account->setIconSize(QSize(20, 20));
    u.addAccountExplanationLabel = make<QLabel>(u.accountBox, "addAccountExplanationLabel");
    u.addAccountExplanationLabel->setGeometry(20, 60, 182, 154);
    u.addAccountExplanationLabel->setWordWrap(true);
    u.addAccountExplanationLabel->setAlignment(Qt::AlignCenter);
    // "border: none" cancels the border that the box's sheet would otherwise hand down to this
    // label.
    u.addAccountExplanationLabel->setStyleSheet(
        QStringLiteral("border: none; color: %1;").arg(sheetColour(StyleColour::Hint)));
    u.topAccountLine = make<QFrame>(u.accountBox, "topAccountLine");
    u.topAccountLine->setGeometry(1, 296, 220, 1);
    u.topAccountLine->setStyleSheet(
        QStringLiteral("border: none; background: %1;").arg(sheetColour(StyleColour::Black)));
    u.plusAccountButton = squareButton(u.accountBox, "plusAccountButton");
    // The buttons are 24 wide and stand 26 apart, at 4 and 30, which leaves 2 pixels between them.
    // From y = 301 they end at 325, inside the box's 330.
    u.plusAccountButton->move(4, 301);
    u.minusAccountButton = squareButton(u.accountBox, "minusAccountButton");
    u.minusAccountButton->move(30, 301);
    // The table has no rows yet, so there is nothing to remove.
    u.minusAccountButton->setEnabled(false);

    u.accountDetailsFrame = make<QFrame>(u.frame1, "accountDetailsFrame");
    u.accountDetailsFrame->setGeometry(242, 12, 460, 330);
    u.accountDetailsFrame->setStyleSheet(detailFrameSheet("accountDetailsFrame"));
    u.accountNameLabel = make<QLabel>(u.accountDetailsFrame, "accountNameLabel");
    u.accountNameLabel->setGeometry(10, 24, 90, 20);
    u.accountNameLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    u.accountNameValue = make<KTXMultiLineLabel>(u.accountDetailsFrame, "accountNameValue");
    u.accountNameValue->setGeometry(110, 24, 200, 40);
    u.accountNameValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    u.accountEmailLabel = make<QLabel>(u.accountDetailsFrame, "accountEmailLabel");
    u.accountEmailLabel->setGeometry(10, 70, 90, 20);
    u.accountEmailLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    u.accountEmailValue = make<KTXMultiLineLabel>(u.accountDetailsFrame, "accountEmailValue");
    u.accountEmailValue->setGeometry(110, 70, 200, 40);
    u.accountEmailValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    u.accountLastErrorLabel = make<QLabel>(u.accountDetailsFrame, "accountLastErrorLabel");
    // The icon ends at 68 + 32 = 100, the same right edge as the captions above it (10 + 90), and
    // the text beside it starts at 110 like the values above.
    u.accountLastErrorLabel->setGeometry(68, 118, 32, 32);
    u.accountLastErrorLabel->setScaledContents(true);
    u.accountLastErrorLabel->setPixmap(QPixmap(QStringLiteral(":/images/alert_symbol.png")));
    u.accountLastErrorValue = make<KTXMultiLineLabel>(u.accountDetailsFrame, "accountLastErrorValue");
    u.accountLastErrorValue->setGeometry(110, 118, 300, 80);
    u.accountLastErrorValue->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // font() gives read access only, so the size is changed on a copy, which is then set back.
    QFont errorFont = u.accountLastErrorValue->font();
    errorFont.setPointSize(11);
    u.accountLastErrorValue->setFont(errorFont);
    u.selectAccountLabel = make<QLabel>(u.accountDetailsFrame, "selectAccountLabel");
    // This strip, from y = 140 to 170, crosses the area of the last error text (118 to 198).
    // Showing both at once draws one over the other, so their visibility has to be switched
    // together.
    u.selectAccountLabel->setGeometry(0, 140, 460, 30);
    u.selectAccountLabel->setAlignment(Qt::AlignCenter);
    u.selectAccountLabel->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColour(StyleColour::Hint)));
    u.openWebsiteButton = make<QPushButton>(u.accountDetailsFrame, "openWebsiteButton");
    u.openWebsiteButton->setGeometry(110, 214, 200, 22);
    u.openWebsiteButton->setFocusPolicy(Qt::NoFocus);

    // Profiles tab.
    u.clb_devices_prof_icon = make<ClickLabel>(u.frame2, "clb_devices_prof_icon");
    // This page's frame has no layout, so positions are fixed and relative to frame2. The combo
    // box ends at y = 31, and the boxes below start at 36.
    u.clb_devices_prof_icon->setGeometry(12, 10, 16, 16);
    u.cb_devices_prof = make<KTXComboBox>(u.frame2, "cb_devices_prof");
    u.cb_devices_prof->setGeometry(34, 6, 184, 25);
    u.profileTableGroup = make<QFrame>(u.frame2, "profileTableGroup");
    u.profileTableGroup->setGeometry(10, 36, 222, 306);
    u.profileTableGroup->setStyleSheet(listBoxSheet());
    u.profilesTable = make<KTXTableViewDragRows>(u.profileTableGroup, "profilesTable");
    // The table fills the box from y = 1 to 276, where the separator line begins; a change of
    // height means moving the line and the buttons too.
    u.profilesTable->setGeometry(1, 1, 220, 275);
    // setModel does not take ownership, so the model is made a child of the view and is deleted
    // with it.
    u.profilesModel = new KTXProfileTableModel(u.profilesTable);
    // The view gets a new selection model in this call, so connections to selectionModel() have to
    // be made after it.
    u.profilesTable->setModel(u.profilesModel);
    u.profilesTable->setFixedWidth(220);
    u.profilesTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the view from scrolling by itself when a dragged row comes near its edge.
    u.profilesTable->setAutoScroll(false);
    u.topButtonLine = make<QFrame>(u.profileTableGroup, "topButtonLine");
    u.topButtonLine->setGeometry(1, 276, 220, 1);
    u.topButtonLine->setStyleSheet(
        QStringLiteral("border: none; background: %1;").arg(sheetColour(StyleColour::Black)));
    u.plusProfileButton = squareButton(u.profileTableGroup, "plusProfileButton");
    u.plusProfileButton->move(4, 279);
    u.minusProfileButton = squareButton(u.profileTableGroup, "minusProfileButton");
    u.minusProfileButton->move(30, 279);
    u.minusProfileButton->setEnabled(false);
    u.optionProfileButton = squareButton(u.profileTableGroup, "optionProfileButton");
    // Third place in the same 26 pixel step: 4, 30, 56.
    u.optionProfileButton->move(56, 279);

    u.profileDetailsFrame = make<QFrame>(u.frame2, "profileDetailsFrame");
    u.profileDetailsFrame->setGeometry(242, 36, 460, 306);
    u.profileDetailsFrame->setStyleSheet(detailFrameSheet("profileDetailsFrame"));
    u.autoActivateDescriptionLabel = make<QLabel>(u.profileDetailsFrame, "autoActivateDescriptionLabel");
    u.autoActivateDescriptionLabel->setGeometry(20, 14, 420, 60);
    u.autoActivateDescriptionLabel->setWordWrap(true);
    u.autoActivateLabel = make<QLabel>(u.profileDetailsFrame, "autoActivateLabel");
    u.autoActivateLabel->setGeometry(20, 82, 130, 25);
    u.autoActivateComboBox = make<KTXComboBox>(u.profileDetailsFrame, "autoActivateComboBox");
    u.autoActivateComboBox->setGeometry(150, 82, 260, 25);
    u.autoActivateWarningIcon = make<QLabel>(u.profileDetailsFrame, "autoActivateWarningIcon");
    u.autoActivateWarningIcon->setGeometry(20, 124, 32, 32);
    u.autoActivateWarningIcon->setScaledContents(true);
    u.autoActivateWarningIcon->setPixmap(QPixmap(QStringLiteral(":/images/alert_symbol.png")));
    u.autoActivateWarningLabel = make<QLabel>(u.profileDetailsFrame, "autoActivateWarningLabel");
    // The label spans y = 120 to 160, centred on the icon's 124 to 156. The hint below, at 130 to
    // 160, lies over both, so the warning and the hint must not be shown together.
    u.autoActivateWarningLabel->setGeometry(62, 120, 380, 40);
    u.autoActivateWarningLabel->setWordWrap(true);
    u.selectProfileLabel = make<QLabel>(u.profileDetailsFrame, "selectProfileLabel");
    u.selectProfileLabel->setGeometry(0, 130, 460, 30);
    u.selectProfileLabel->setAlignment(Qt::AlignCenter);
    u.selectProfileLabel->setWordWrap(true);
    u.selectProfileLabel->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColour(StyleColour::Hint)));

    // The detail panes' texts are light on their grey.
    for (QLabel* label : {static_cast<QLabel*>(u.accountNameLabel), static_cast<QLabel*>(u.accountNameValue),
                          static_cast<QLabel*>(u.accountEmailLabel), static_cast<QLabel*>(u.accountEmailValue),
                          static_cast<QLabel*>(u.accountLastErrorValue), u.autoActivateDescriptionLabel,
                          u.autoActivateLabel, u.autoActivateWarningLabel})
        label->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColour(StyleColour::Text)));

    // Every widget that retranslateUi touches must exist by now, since it uses the pointers
    // unchecked.
    retranslateUi();
    // Opens on the Profiles tab. This works only once the three pages are added, as Qt ignores an
    // index that has no tab. It also runs before the connections below, so the change of tab calls
    // no slot connected by name.
    u.tabWidget->setCurrentIndex(2);
    // Connects slots named on_<object name>_<signal> to the children found under those names.
    // Renaming a widget in a make call therefore cuts off its slot, with no more than a warning at
    // run time.
    QMetaObject::connectSlotsByName(this);
}

// Sets texts only and creates nothing, so it can run again after a change of language. The version
// values, the serial number's caption and value and the warning text are not touched here and keep
// what they show.
void Preference::retranslateUi()
{
    PreferenceUi& u = *ui;
    setWindowTitle(QString());
    u.lb_text2->setText(tr("Software Version:"));
    // tr looks a translation up by this exact source text, so even a change of the ellipsis
    // character makes it a different entry.
    u.clb_updateSW->setText(tr("Check for Updates\u2026"));
    u.lb_deviceNameText->setText(tr("Device Name:"));
    u.lb_text1->setText(tr("Brightness:"));
    u.lb_text3->setText(tr("Firmware Version:"));
    u.clb_updateFW->setText(tr("Update Firmware\u2026"));
    u.clb_forgetDevice->setText(tr("Forget Device..."));
    u.label->setText(tr("Tessaly Pad is powered by Qt."));
    u.addAccountExplanationLabel->setText(tr("Add an Account"));
    u.accountNameLabel->setText(tr("Name:"));
    u.accountEmailLabel->setText(tr("Email:"));
    u.selectAccountLabel->setText(tr("Select an account"));
    // The compiler joins the adjacent pieces into one string, so translators see a single
    // sentence; the space at the end of the first piece is needed.
    u.autoActivateDescriptionLabel->setText(
        tr("Tessaly Pad will automatically switch to this profile when the following application is in the "
           "foreground."));
    u.autoActivateLabel->setText(tr("Application:"));
    u.selectProfileLabel->setText(tr("Select a profile"));
    // Keeps the tab texts empty on a repeated call too, so the tabs go on showing icons only.
    for (int i = 0; i < u.tabWidget->count(); ++i)
        u.tabWidget->setTabText(i, QString());
}
