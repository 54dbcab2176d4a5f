/*
 * Builds and runs the property form for the key that holds a text: a message field with a
 * character counter, and a check box for Enter. The constructor loads the action's values and then
 * connects the two edit signals, whose slots write back to the action and save the profile. Each
 * text change passes through onMsgTextChanged(), which updates the counter and stores a text cut
 * to the limit. mTextAction stays null when the action is not a text action, and the form then
 * connects nothing.
 */
#include "editor/forms/FormTextAction.h"

#include "actions/KA_Text.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/ClickLabel.h"
#include "gui/WidgetStyles.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr char kTextActionId[] = "com.korvain.tessalypad.system.text";
// A lower bound for the limit from the settings, not the limit itself.
constexpr int kMinimumCharacterLimit = 200;
constexpr int kMax = 16777215;

} // namespace

// Reuses the common caption and content rows under new names instead of adding its own; only the
// check-box row is new. The aliases are valid only after common.setupUi() has created the widgets.
void FormTextActionUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("FormTextAction"));
    common.setupUi(form);
    common.typeTextSpacing->setMaximumSize(42, 0);
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The caption "Text:" below "Title:".
    horizontalLayout_lb_text_status = common.horizontalLayout_7;
    horizontalLayout_lb_text_status->setObjectName(QStringLiteral("horizontalLayout_lb_text_status"));
    lb_text_status = common.lb_text1;
    lb_text_status->setObjectName(QStringLiteral("lb_text_status"));

    // The text row: the indent, then the field over the counter.
    horizontalLayout_8 = common.horizontalLayout_2;
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    // Matches the column beside it: 6 for the gap, 80 for the field, 2 for the second gap and 18
    // for the counter make 106. Change these heights together.
    common.le_titleSpacing_3->setMinimumSize(10, 106);
    common.le_titleSpacing_3->setMaximumSize(kMax, 106);
    common.le_titleSpacing_3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout_8 = new QVBoxLayout();
    verticalLayout_8->setObjectName(QStringLiteral("verticalLayout_8"));
    verticalLayout_8->addItem(new QSpacerItem(0, 6, QSizePolicy::Minimum, QSizePolicy::Fixed));
    te_msg = formMessageField(form, "te_msg");
    // Tab moves the focus on here, unlike in the other form fields.
    te_msg->setTabChangesFocus(true);
    te_msg->setStyleSheet(textFieldSheet("FormTextEdit"));
    verticalLayout_8->addWidget(te_msg);
    verticalLayout_8->addItem(new QSpacerItem(0, 2, QSizePolicy::Minimum, QSizePolicy::Fixed));
    lb_charNum = new ClickLabel(form);
    lb_charNum->setObjectName(QStringLiteral("lb_charNum"));
    lb_charNum->setMinimumSize(50, 18);
    lb_charNum->setMaximumSize(kMax, 18);
    lb_charNum->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lb_charNum->setAlignment(Qt::AlignRight | Qt::AlignTop);
    verticalLayout_8->addWidget(lb_charNum);
    horizontalLayout_8->addLayout(verticalLayout_8);

    // The check-box row.
    horizontalLayout_10 = new QHBoxLayout();
    horizontalLayout_10->setObjectName(QStringLiteral("horizontalLayout_10"));
    horizontalLayout_10->setSpacing(0);
    le_titleSpacing_4 = formRowSpacer(form, "le_titleSpacing_4");
    le_titleSpacing_4->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_10->addWidget(le_titleSpacing_4);
    chB_withReturn = new QCheckBox(form);
    chB_withReturn->setObjectName(QStringLiteral("chB_withReturn"));
    chB_withReturn->setMinimumSize(100, 20);
    chB_withReturn->setMaximumSize(kMax, 20);
    chB_withReturn->setIconSize(QSize(16, 16));
    chB_withReturn->setStyleSheet(QStringLiteral("QCheckBox { color: %1;}").arg(sheetColour(StyleColour::Text)));
    horizontalLayout_10->addWidget(chB_withReturn);
    // Placed directly after the text row, so it stays above the closing spacer.
    common.verticalLayout_4->insertLayout(common.verticalLayout_4->indexOf(horizontalLayout_8) + 1,
                                          horizontalLayout_10);

    retranslateUi();
}

// Also empties the counter; the next run of onMsgTextChanged() fills it again.
void FormTextActionUi::retranslateUi()
{
    common.retranslateUi("FormTextAction");
    lb_text_status->setText(QCoreApplication::translate("FormTextAction", "Text:"));
    chB_withReturn->setText(QCoreApplication::translate("FormTextAction", "Press Enter after message"));
    le_titleSpacing_4->setText(QString());
    lb_charNum->setText(QString());
}

// The common widgets are bound only once the action has proved to be a text action, so each early
// return leaves a form without working fields.
FormTextAction::FormTextAction(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormTextActionUi)
{
    mTextAction = nullptr;
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare
    mEditedState = action->GetCurrentStateIndex();
    if (action->GetUUID() != kTextActionId)
        return;
    // The id alone is not enough; the cast also has to succeed before the form touches the text
    // members.
    mTextAction = dynamic_cast<KA_Text*>(action);
    if (!mTextAction)
        return;

    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    applyWidgetStyle(mUi->lb_text_status, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->te_msg, kStyleInputField, QString());
    applyWidgetStyle(mUi->chB_withReturn, kStyleCheckBox, QString());
    applyWidgetStyle(mUi->lb_charNum, kStyleCounterLabel, QString());
    mUi->te_msg->setPlaceholderText(QCoreApplication::translate("FormTextAction", "Add text here."));
    mUi->chB_withReturn->setVisible(true);

    // Loaded before the signals are connected, so setting the check box and the text does not call
    // the slots a second time. The load itself still goes through onMsgTextChanged(), and with it
    // one call of saveProfile().
    loadFromAction();

    KTXSafeConnect::Connect(mUi->te_msg, SIGNAL(textChanged()), this, SLOT(onMsgTextChanged()));
    KTXSafeConnect::Connect(mUi->chB_withReturn, SIGNAL(stateChanged(int)), this, SLOT(onWithReturnChanged(int)));
}

FormTextAction::~FormTextAction()
{
    // Frees the struct of pointers only; the widgets go with the form as its children.
    delete mUi;
    mUi = nullptr;
}

void FormTextAction::keyPressEvent(QKeyEvent* event)
{
    PropertyInspectorBase::keyPressEvent(event);
}

// A setting of 150 gives 200 and a setting of 500 gives 500; zero or a negative value also gives
// 200.
int FormTextAction::characterLimit()
{
    return std::max(Settings::GetTextCharactersLimit(), kMinimumCharacterLimit);
}

void FormTextAction::loadFromAction()
{
    if (!mTextAction)
        return;
    mUi->chB_withReturn->setChecked(mTextAction->isSendingEnter);
    mUi->te_msg->setPlainText(mTextAction->pastedText);
    // Called by hand because the signal is not connected yet. It fills the counter and applies the
    // current limit to a text stored earlier.
    onMsgTextChanged();
}

void FormTextAction::onMsgTextChanged()
{
    // Read anew on each change, so a changed setting takes effect with the next edit.
    const int limit = characterLimit();
    if (mTextAction) {
        const QString text = mUi->te_msg->toPlainText();
        const int length = text.size(); // UTF-16 code units
        // With a limit of 200, a text of 230 shows a red 230 before "/ 200" and only the cut text
        // is stored; exactly 200 still counts as within the limit. An emoji outside the basic
        // plane counts as two.
        if (length > limit)
            mUi->lb_charNum->setText(QCoreApplication::translate("FormTextAction", "<font color=\"red\">%1</font> / %2")
                                         .arg(length)
                                         .arg(limit));
        else
            mUi->lb_charNum->setText(QCoreApplication::translate("FormTextAction", "%1 / %2").arg(length).arg(limit));
        // The field keeps showing everything typed.
        mTextAction->pastedText = detailview::cutToLimit(text, limit);
    }
    saveProfile();
}

void FormTextAction::onWithReturnChanged(int state)
{
    if (!mTextAction)
        return;
    // Only the full check counts as on; a partly checked state would store false.
    mTextAction->isSendingEnter = state == Qt::Checked;
    saveProfile();
}
