/*
 * Builds the widget skeleton that property forms share: a header row, and below it an icon column,
 * a caption column and an editor column side by side. A form calls setupUi first, then inserts its
 * own rows into the open columns with the free helper functions further down, and finally calls
 * bind, which hands the widgets to the inspector base class. Caption and editor are separate
 * columns, so a caption stands beside its field only because both columns use the same row
 * heights. Widgets are children of the form and layouts belong to their parent layout; the struct
 * merely points at them, so deleting it destroys no widget.
 */
#include "editor/forms/FormCommonUi.h"

#include "editor/DetailView.h"
#include "editor/PropertyInspectorBase.h"
#include "editor/forms/FormTextEdit.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The value of Qt's QWIDGETSIZE_MAX. Passed as a maximum it leaves that dimension unlimited, so
// setMaximumSize(42, kMax) caps the width alone.
constexpr int kMax = 16777215;

// An empty label used as a strut. It has no size of its own, so the caller must set one and must
// also put it into a layout.
QLabel* spacingLabel(QWidget* form, const char* name)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Weights are on Qt 5's scale, where 50 is Normal and 75 is Bold: arial(20, 75) is bold, while
// arial(14, 50) equals arial(14).
QFont arial(int points, int weight = QFont::Normal)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

// Computed once during static initialisation, before any form exists, so lightLabelSheet() must
// not need the application object. The sheetColour() calls below run anew for each form instead.
const QString kLightLabel = lightLabelSheet();

} // namespace

// Call it once per form, on a form without a layout: the outer layout installs itself on the form,
// and Qt refuses a second one. Inner layouts are created without a parent and get their owner
// through addLayout. The members stay null until this has run.
void FormCommonUi::setupUi(QWidget* form)
{
    form->setMinimumSize(516, 242);

    verticalLayout_6 = new QVBoxLayout(form);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    verticalLayout_6->setSpacing(0);
    verticalLayout_6->setContentsMargins(0, 0, 0, 0);
    topSpacer = new QSpacerItem(0, 14, QSizePolicy::Minimum, QSizePolicy::Fixed);
    verticalLayout_6->addItem(topSpacer);

    // Header row.
    horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    horizontalLayout_6->setSpacing(0);
    typeTextSpacing = spacingLabel(form, "typeTextSpacing");
    typeTextSpacing->setMinimumSize(42, 0);
    typeTextSpacing->setMaximumSize(42, kMax);
    horizontalLayout_6->addWidget(typeTextSpacing);
    lb_actionTypeText = new QLabel(form);
    lb_actionTypeText->setObjectName(QStringLiteral("lb_actionTypeText"));
    lb_actionTypeText->setMinimumHeight(28);
    lb_actionTypeText->setFont(arial(20, 75));
    lb_actionTypeText->setStyleSheet(kLightLabel);
    lb_actionTypeText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lb_actionTypeText->setToolTip(QString());
    horizontalLayout_6->addWidget(lb_actionTypeText);
    // Takes up the spare width, which keeps the two buttons at the right end whatever the length
    // of the header text.
    horizontalLayout_6->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const QString bareButton = QStringLiteral("QPushButton {\n\tborder: none;\n\toutline: none;\n}");
    pb_refresh = new QPushButton(form);
    pb_refresh->setObjectName(QStringLiteral("pb_refresh"));
    pb_refresh->setMinimumSize(25, 20);
    pb_refresh->setMaximumSize(25, kMax);
    pb_refresh->setStyleSheet(bareButton);
    horizontalLayout_6->addWidget(pb_refresh);
    pb_delete = new QPushButton(form);
    pb_delete->setObjectName(QStringLiteral("pb_delete"));
    pb_delete->setMinimumSize(25, 20);
    pb_delete->setMaximumSize(25, kMax);
    pb_delete->setStyleSheet(bareButton);
    horizontalLayout_6->addWidget(pb_delete);
    spacing = spacingLabel(form, "spacing");
    // The same 40 pixels as rightMarginSpacer in the main row, so header and editor column end at
    // the same right margin.
    spacing->setMinimumWidth(40);
    horizontalLayout_6->addWidget(spacing);
    verticalLayout_6->addLayout(horizontalLayout_6);

    // Main row.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    iconHSpacing = spacingLabel(form, "iconHSpacing");
    // Matches the 42 pixels of typeTextSpacing, so the icon starts below the first letter of the
    // header text. Change both together.
    iconHSpacing->setMinimumWidth(42);
    horizontalLayout->addWidget(iconHSpacing);

    // Icon column.
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(2);
    iconVSpacing_2 = spacingLabel(form, "iconVSpacing_2");
    // The 13 pixel strut is repeated at the top of the caption and editor columns; all three must
    // agree or the columns shift against each other.
    iconVSpacing_2->setMinimumSize(0, 13);
    iconVSpacing_2->setMaximumSize(kMax, 13);
    verticalLayout->addWidget(iconVSpacing_2);
    clb_icon = new SelectableClickLabel(form);
    clb_icon->setObjectName(QStringLiteral("clb_icon"));
    clb_icon->setFixedSize(76, 76);
    clb_icon->setAcceptDrops(true);
    clb_icon->setToolTip(QString());
    clb_icon->setStyleSheet(QStringLiteral("SelectableClickLabel { border: 2px solid %1;\nborder-radius: 15px; }")
                                .arg(sheetColour(StyleColour::FieldBorder)));
    verticalLayout->addWidget(clb_icon);
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(10);
    // This stretch and its twin after the second dot share the spare width equally and so centre
    // the pair under the icon.
    horizontalLayout_3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    clb_feature1 = new ClickLabel(form);
    clb_feature1->setObjectName(QStringLiteral("clb_feature1"));
    clb_feature1->setFixedSize(12, 12);
    // A radius of 6 on a 12 pixel square makes a circle. The single arg() replaces both
    // occurrences of %1, giving a filled dot, while the second dot gets only an outline.
    clb_feature1->setStyleSheet(
        QStringLiteral("ClickLabel { border: 1px solid %1;\nborder-radius: 6px;\nbackground: %1; }")
            .arg(sheetColour(StyleColour::Pale)));
    horizontalLayout_3->addWidget(clb_feature1);
    clb_feature2 = new ClickLabel(form);
    clb_feature2->setObjectName(QStringLiteral("clb_feature2"));
    clb_feature2->setFixedSize(12, 12);
    clb_feature2->setStyleSheet(QStringLiteral("ClickLabel { border: 1px solid %1;\nborder-radius: 6px; }")
                                    .arg(sheetColour(StyleColour::Pale)));
    horizontalLayout_3->addWidget(clb_feature2);
    horizontalLayout_3->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout_3);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout);

    // Caption column.
    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    // With no spacing, the rows start at fixed offsets: the title at 13, the content row at 13 +
    // 36 = 49, a further row at 85. The editor column has to produce the same numbers.
    verticalLayout_2->setSpacing(0);
    iconVSpacing_3 = spacingLabel(form, "iconVSpacing_3");
    iconVSpacing_3->setMinimumSize(0, 13);
    iconVSpacing_3->setMaximumSize(kMax, 13);
    verticalLayout_2->addWidget(iconVSpacing_3);
    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    lb_text = new QLabel(form);
    lb_text->setObjectName(QStringLiteral("lb_text"));
    lb_text->setFixedSize(93, 36);
    lb_text->setFont(arial(14));
    lb_text->setStyleSheet(kLightLabel);
    lb_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_4->addWidget(lb_text);
    verticalLayout_2->addLayout(horizontalLayout_4);
    horizontalLayout_7 = new QHBoxLayout();
    horizontalLayout_7->setObjectName(QStringLiteral("horizontalLayout_7"));
    lb_text1 = new QLabel(form);
    lb_text1->setObjectName(QStringLiteral("lb_text1"));
    lb_text1->setFixedSize(93, 36);
    lb_text1->setFont(arial(14, 50));
    lb_text1->setStyleSheet(kLightLabel);
    lb_text1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_7->addWidget(lb_text1);
    verticalLayout_2->addLayout(horizontalLayout_7);
    // Stays last in the column and absorbs the spare height, so captions keep their 36 pixels.
    // Forms insert their captions before it: Form9 takes the index of horizontalLayout_7, which is
    // 2, plus 1, so its scene caption lands at 3 and the spacer moves down.
    captionEndSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(captionEndSpacer);
    horizontalLayout->addLayout(verticalLayout_2);

    // Editor column.
    verticalLayout_4 = new QVBoxLayout();
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));
    verticalLayout_4->setSpacing(0);
    // A value of -1 leaves a margin at its default, which is zero for a layout nested in another
    // one, so no top margin disturbs the row offsets.
    verticalLayout_4->setContentsMargins(0, -1, -1, -1);
    iconVSpacing_4 = spacingLabel(form, "iconVSpacing_4");
    iconVSpacing_4->setMinimumSize(0, 13);
    iconVSpacing_4->setMaximumSize(kMax, 13);
    verticalLayout_4->addWidget(iconVSpacing_4);
    horizontalLayout_5 = new QHBoxLayout();
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    horizontalLayout_5->setSpacing(0);
    le_titleSpacing_2 = spacingLabel(form, "le_titleSpacing_2");
    // This strut gives the title row its 36 pixels; the title field is only 25 high and would
    // otherwise leave the row out of step with its caption.
    le_titleSpacing_2->setMinimumSize(10, 36);
    horizontalLayout_5->addWidget(le_titleSpacing_2);
    le_title = new TitleTextEdit(form);
    le_title->setObjectName(QStringLiteral("le_title"));
    le_title->setFixedSize(160, 25);
    // Focus comes by mouse click only, so the Tab key does not move typing into the title.
    le_title->setFocusPolicy(Qt::ClickFocus);
    le_title->setAcceptRichText(false);
    le_title->setStyleSheet(textFieldSheet("TitleTextEdit"));
    horizontalLayout_5->addWidget(le_title);
    horizontalLayout_5->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Each entry holds the address of a member, so the loop both creates the button and stores it
    // in the struct. The order of the table is the order from left to right.
    const struct
    {
        QPushButton** button;
        const char* name;
    } aligns[] = {{&tb_textAlign_Top, "tb_textAlign_Top"},
                  {&tb_textAlign_Middle, "tb_textAlign_Middle"},
                  {&tb_textAlign_Bottom, "tb_textAlign_Bottom"}};
    for (const auto& align : aligns) {
        *align.button = new QPushButton(form);
        (*align.button)->setObjectName(QString::fromLatin1(align.name));
        (*align.button)->setMinimumSize(25, 25);
        horizontalLayout_5->addWidget(*align.button);
    }
    verticalLayout_4->addLayout(horizontalLayout_5);
    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    // The content row is left open after its gap; the form adds its own widget here, as Form9 does
    // with its account list.
    le_titleSpacing_3 = formRowSpacer(form, "le_titleSpacing_3");
    horizontalLayout_2->addWidget(le_titleSpacing_3);
    verticalLayout_4->addLayout(horizontalLayout_2);
    // Counterpart of captionEndSpacer, kept as a member so that a form with more rows can shrink
    // it: Form9 lowers the 120 to 40.
    editorEndSpacer = new QSpacerItem(20, 120, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_4->addItem(editorEndSpacer);
    horizontalLayout->addLayout(verticalLayout_4);
    rightMarginSpacer = new QSpacerItem(40, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout->addItem(rightMarginSpacer);
    verticalLayout_6->addLayout(horizontalLayout);

    // The class name serves as translation context. Called from the body of Form9's constructor,
    // metaObject() already answers for Form9, so the context is "Form9".
    retranslateUi(form->metaObject()->className());
}

// Sets only what is alike in each form. The header text and lb_text1 are left alone, since they
// depend on the key and the form. The null checks let it run on a partly filled struct.
void FormCommonUi::retranslateUi(const char* context)
{
    if (lb_text)
        lb_text->setText(QCoreApplication::translate(context, "Title:"));
    for (QLabel* label : {typeTextSpacing, spacing, iconHSpacing, iconVSpacing_2, iconVSpacing_3, iconVSpacing_4,
                          le_titleSpacing_2, le_titleSpacing_3})
        if (label)
            label->setText(QString());
    for (QPushButton* button : {pb_refresh, pb_delete, tb_textAlign_Top, tb_textAlign_Middle, tb_textAlign_Bottom})
        if (button)
            button->setText(QString());
    if (clb_feature1)
        clb_feature1->setText(QString());
    if (clb_feature2)
        clb_feature2->setText(QString());
}

// Copies pointers without passing ownership, so it has to follow setupUi; earlier it would hand
// over nulls. Form9 calls it before detailview::setupCommonUi. The content caption lb_text1 is not
// passed on, so a form styles that one itself.
void FormCommonUi::bind(PropertyInspectorBase* form, bool withRefresh) const
{
    form->mTitleEdit = le_title;
    form->mHeaderLabel = lb_actionTypeText;
    form->mTitleCaption = lb_text;
    form->mIconLabel = clb_icon;
    form->mAlignTopButton = tb_textAlign_Top;
    form->mAlignMiddleButton = tb_textAlign_Middle;
    form->mAlignBottomButton = tb_textAlign_Bottom;
    form->mStateButton0 = clb_feature1;
    form->mStateButton1 = clb_feature2;
    // Without refresh the base gets null, although pb_refresh still exists in the header row.
    form->mRefreshButton = withRefresh ? pb_refresh : nullptr;
    form->mDeleteButton = pb_delete;
}

// As high as a caption, so a row holding a 25 pixel list still measures 36 and stays level with
// the caption column.
QLabel* formRowSpacer(QWidget* form, const char* name)
{
    QLabel* label = spacingLabel(form, name);
    label->setFixedSize(10, 36);
    return label;
}

// Has no text yet; the caller sets it. The left padding equals the width of formRowSpacer, so in
// the editor column the warning starts level with the lists above.
QLabel* formWarningLabel(QWidget* form, const char* name)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedHeight(16);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1;padding-left: 10px; }").arg(sheetColour(StyleColour::Text)));
    return label;
}

// Same size, font and alignment as lb_text1, so inserted captions continue the column without a
// visible break.
QLabel* formCaptionLabel(QWidget* form, const char* name)
{
    auto* label = new QLabel(form);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(93, 36);
    label->setFont(arial(14));
    label->setStyleSheet(kLightLabel);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The height is fixed at 25 while the width is left to the layout. The box is already a child of
// the form but in no layout, so the caller has to add it.
KTXComboBox* formChoiceBox(QWidget* form, const char* name)
{
    auto* box = new KTXComboBox(form);
    box->setObjectName(QString::fromLatin1(name));
    box->setMinimumSize(0, 25);
    box->setMaximumSize(kMax, 25);
    return box;
}

// The returned row has no parent until the caller inserts it into the caption column, which then
// owns it. The caption pointer is written unconditionally and must not be null. Each such row
// needs a formListRow at the same position in the editor column.
QHBoxLayout* formCaptionRow(QWidget* form, const char* rowName, QLabel** caption, const char* captionName)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(rowName));
    *caption = formCaptionLabel(form, captionName);
    row->addWidget(*caption);
    return row;
}

// Built like the common content row, a 10 pixel gap and then the list with no spacing, so lists in
// all rows share a left edge. Both output pointers must be valid, and the caller inserts the row.
QHBoxLayout* formListRow(QWidget* form, const char* rowName, QLabel** gap, const char* gapName, KTXComboBox** list,
                         const char* listName)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QString::fromLatin1(rowName));
    row->setSpacing(0);
    *gap = formRowSpacer(form, gapName);
    row->addWidget(*gap);
    *list = formChoiceBox(form, listName);
    row->addWidget(*list);
    return row;
}

// Plain text only, and without scroll bars, so longer text moves with the cursor. At 80 pixels it
// is taller than a 36 pixel caption; rows placed below it need matching extra height in the
// caption column.
FormTextEdit* formMessageField(QWidget* form, const char* name)
{
    auto* field = new FormTextEdit(form);
    field->setObjectName(QString::fromLatin1(name));
    field->setMinimumSize(0, 80);
    field->setMaximumSize(kMax, 80);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->setFocusPolicy(Qt::ClickFocus);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setAcceptRichText(false);
    return field;
}

// The object name is fixed, unlike in the other helpers, so two of these in one form could not be
// told apart by name.
QToolButton* formBrowseButton(QWidget* form)
{
    auto* button = new QToolButton(form);
    button->setObjectName(QStringLiteral("tb_browser"));
    button->setMinimumSize(25, 25);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    button->setFocusPolicy(Qt::ClickFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1;\nborder: 1px solid %2;\nborder-radius: "
                                         "4px;\nbackground-color: %3; }\n \nQToolButton:pressed { background-color: "
                                         "%4; }\n")
                              .arg(sheetColour(StyleColour::Text), sheetColour(StyleColour::Border),
                                   sheetColour(StyleColour::Black), sheetColour(StyleColour::Pressed)));
    return button;
}
