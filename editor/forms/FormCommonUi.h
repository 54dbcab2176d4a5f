// The widget set every property form shares, built in code: the header row
// (title of the key kind, refresh and delete buttons), the key icon with
// its two state dots, the "Title:" caption and editor with the three
// alignment buttons, and the empty content row in which each form puts its
// own widgets (after le_titleSpacing_3). A form keeps one FormCommonUi in
// its own widget holder, runs setupUi on itself, adds its rows, and hands
// the common widgets to the base with bind().
//
// The widgets belong to the form (Qt parents); the holder only points at
// them. GUI thread only.
#pragma once

class ClickLabel;
class FormTextEdit;
class KTXComboBox;
class PropertyInspectorBase;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QWidget;
class SelectableClickLabel;
class TitleTextEdit;

struct FormCommonUi
{
    QVBoxLayout* verticalLayout_6 = nullptr; // outer
    QSpacerItem* topSpacer = nullptr;
    // Header row.
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* typeTextSpacing = nullptr;
    QLabel* lb_actionTypeText = nullptr;
    QPushButton* pb_refresh = nullptr;
    QPushButton* pb_delete = nullptr;
    QLabel* spacing = nullptr;
    // Main row.
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* iconHSpacing = nullptr;
    // Icon column.
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* iconVSpacing_2 = nullptr;
    SelectableClickLabel* clb_icon = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr; // state row
    ClickLabel* clb_feature1 = nullptr;
    ClickLabel* clb_feature2 = nullptr;
    // Caption column.
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* iconVSpacing_3 = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLabel* lb_text = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLabel* lb_text1 = nullptr; // caption of the content row
    QSpacerItem* captionEndSpacer = nullptr;
    // Editor column.
    QVBoxLayout* verticalLayout_4 = nullptr;
    QLabel* iconVSpacing_4 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr; // title row
    QLabel* le_titleSpacing_2 = nullptr;
    TitleTextEdit* le_title = nullptr;
    QPushButton* tb_textAlign_Top = nullptr;
    QPushButton* tb_textAlign_Middle = nullptr;
    QPushButton* tb_textAlign_Bottom = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr; // content row: the form's own widgets go here
    QLabel* le_titleSpacing_3 = nullptr;
    QSpacerItem* editorEndSpacer = nullptr; // 20 x 120, expanding
    QSpacerItem* rightMarginSpacer = nullptr;

    // Builds the common set on the form (minimum size 516 x 242) and sets
    // its texts in the context of the form's class.
    void setupUi(QWidget* form);
    // "Title:" on lb_text (in the translation context given: the form's
    // class), empty texts on the spacing labels, the buttons and the state
    // dots; lb_text1 is the form's own.
    void retranslateUi(const char* context);
    // Hands the common widgets to the base: the refresh button only when
    // the form gives it a job.
    void bind(PropertyInspectorBase* form, bool withRefresh) const;
};

// The 10 x 36 gap at the start of one of a form's own rows.
QLabel* formRowSpacer(QWidget* form, const char* name);
// A form's warning line under its rows (a program to launch, for one): 16
// high, light grey, indented by 10 pixels; the form sets its text.
QLabel* formWarningLabel(QWidget* form, const char* name);
// A caption of one of a form's own rows: 93 x 36, "Arial" 14 points, light
// grey, right-aligned; the form sets its text.
QLabel* formCaptionLabel(QWidget* form, const char* name);
// A list of one of a form's own rows: 25 high, as wide as the row allows.
KTXComboBox* formChoiceBox(QWidget* form, const char* name);
// A caption row of a form's own rows: the row and its caption label.
QHBoxLayout* formCaptionRow(QWidget* form, const char* rowName, QLabel** caption, const char* captionName);
// A list row of a form's own rows: the row gap and the list, no spacing
// between them.
QHBoxLayout* formListRow(QWidget* form, const char* rowName, QLabel** gap, const char* gapName, KTXComboBox** list,
                         const char* listName);
// A message field of a form: 80 high, as wide as the row allows, focus by
// click only, no scroll bars, plain text; the form sets what Tab does.
FormTextEdit* formMessageField(QWidget* form, const char* name);
// The "tb_browser" button beside a form's path field: at least 25 x 25, a
// fixed height, focus by click only, dark with a light border; the form sets
// its text.
QToolButton* formBrowseButton(QWidget* form);
