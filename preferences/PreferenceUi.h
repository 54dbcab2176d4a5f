// The widget tree of the preferences dialog, built by Preference::setupUi.
// Every widget is a child of the dialog (or of one of its frames) and has the
// object name of its member; the dialog owns this record, the widgets belong
// to the dialog.
#pragma once

class ClickLabel;
class FormLineEdit;
class FormSlider;
class KTXComboBox;
class KTXMultiLineLabel;
class KTXProfileTableModel;
class KTXTableViewDragRows;
class QFrame;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTableWidget;
class QTabWidget;
class QWidget;

// The pointers all start out null and the window code uses them unchecked, so no method that
// touches a widget may run before setupUi has filled the record.
struct PreferenceUi
{
    // Window.
    QWidget* centralWidget = nullptr;
    // The code goes by page number: 0 is General, 1 Accounts, 2 Profiles. Captions, the Delete key
    // and the refresh on a tab change all depend on this order.
    QTabWidget* tabWidget = nullptr;
    QWidget* tabWidgetPage0 = nullptr;
    QWidget* tabWidgetPage1 = nullptr;
    QWidget* tabWidgetPage2 = nullptr;
    QFrame* frame0 = nullptr;
    QFrame* frame1 = nullptr;
    QFrame* frame2 = nullptr;
    // Its height is the base for placing the central widget, the border and the line under the
    // tabs.
    QFrame* customTitleBar = nullptr;
    // Its height also sets how deep the strip is by which the window can be dragged.
    ClickLabel* clb_TB_L = nullptr;
    ClickLabel* clb_TB_1 = nullptr;
    ClickLabel* clb_TB_2 = nullptr;
    ClickLabel* clb_TB_3 = nullptr;
    ClickLabel* clb_TB_4 = nullptr;
    // The close button; its "imgStr" property holds the picture path from which the hover and
    // pressed pictures are derived.
    ClickLabel* clb_TB_5 = nullptr;
    ClickLabel* clb_TB_R = nullptr;
    QFrame* frame_2 = nullptr;
    // Together with lb_rightLine this forms a one-pixel line under the tabs, with a gap below the
    // current one.
    QLabel* lb_leftLine = nullptr;
    QLabel* lb_rightLine = nullptr;
    QFrame* windowBorder = nullptr;

    // General tab.
    QLabel* lb_text2 = nullptr;
    QLabel* lb_softVerText = nullptr;
    QPushButton* clb_updateSW = nullptr;
    QFrame* line = nullptr;
    // A layout item, not a widget: it cannot be hidden, so it is resized to nothing while
    // cb_devices_general is hidden.
    QSpacerItem* horizontalSpacer = nullptr;
    ClickLabel* clb_devices_general_icon = nullptr;
    KTXComboBox* cb_devices_general = nullptr;
    QFrame* groupBox = nullptr;
    QLabel* lb_deviceNameText = nullptr;
    FormLineEdit* le_deviceNameValue = nullptr;
    QLabel* lb_text1 = nullptr;
    QLabel* brightnessIcon1 = nullptr;
    // Block its signals when setting the value from code, or the change is reported like a move by
    // the user.
    FormSlider* brightnessSliderbar = nullptr;
    QLabel* brightnessIcon2 = nullptr;
    QLabel* lb_text3 = nullptr;
    QLabel* lb_fwVerText = nullptr;
    QPushButton* clb_updateFW = nullptr;
    QLabel* lb_SNText = nullptr;
    // Visible only with two or more devices, and only while the displayed one is not ready.
    QPushButton* clb_forgetDevice = nullptr;
    QLabel* lb_SNValue = nullptr;
    QLabel* label = nullptr;

    // Accounts tab.
    QFrame* accountBox = nullptr;
    QTableWidget* tw_account = nullptr;
    QLabel* addAccountExplanationLabel = nullptr;
    QFrame* topAccountLine = nullptr;
    QPushButton* plusAccountButton = nullptr;
    QPushButton* minusAccountButton = nullptr;
    QFrame* accountDetailsFrame = nullptr;
    QLabel* accountNameLabel = nullptr;
    KTXMultiLineLabel* accountNameValue = nullptr;
    QLabel* accountEmailLabel = nullptr;
    KTXMultiLineLabel* accountEmailValue = nullptr;
    QLabel* accountLastErrorLabel = nullptr;
    KTXMultiLineLabel* accountLastErrorValue = nullptr;
    QLabel* selectAccountLabel = nullptr;
    QPushButton* openWebsiteButton = nullptr;

    // Profiles tab.
    ClickLabel* clb_devices_prof_icon = nullptr;
    KTXComboBox* cb_devices_prof = nullptr;
    QFrame* profileTableGroup = nullptr;
    KTXTableViewDragRows* profilesTable = nullptr;
    // The rows of profilesTable (the table's).
    KTXProfileTableModel* profilesModel = nullptr;
    QFrame* topButtonLine = nullptr;
    QPushButton* plusProfileButton = nullptr;
    QPushButton* minusProfileButton = nullptr;
    QPushButton* optionProfileButton = nullptr;
    QFrame* profileDetailsFrame = nullptr;
    QLabel* autoActivateDescriptionLabel = nullptr;
    QLabel* autoActivateLabel = nullptr;
    KTXComboBox* autoActivateComboBox = nullptr;
    QLabel* autoActivateWarningIcon = nullptr;
    QLabel* autoActivateWarningLabel = nullptr;
    QLabel* selectProfileLabel = nullptr;
};
