/*
 * Puts a delay action's number into a text field and writes edits back. The constructor lays out
 * the widgets, fills the field and only then connects its text signal, so that filling it does not
 * count as an edit. From then on each change of the text runs onTextChanged, which updates the
 * action and calls saveProfile.
 */
#include "editor/forms/Form_MT.h"

#include "actions/KA_MultiActionsDelay.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/WidgetStyles.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>

void Form_MTUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form_MT"));
    common.setupUi(form);
    common.spacing->setObjectName(QStringLiteral("spacing_2"));
    common.le_titleSpacing_3->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    le_delay = new FormTextEdit(form);
    le_delay->setObjectName(QStringLiteral("le_delay"));
    le_delay->setMinimumSize(0, 25);
    // 16777215 is Qt's largest widget size, so the width is free, while equal minimum and maximum
    // heights hold the field at 25 pixels despite its expanding policy.
    le_delay->setMaximumSize(16777215, 25);
    le_delay->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    le_delay->setFocusPolicy(Qt::ClickFocus);
    le_delay->setAcceptRichText(false);
    le_delay->setStyleSheet(textFieldSheet("FormTextEdit"));
    common.horizontalLayout_2->addWidget(le_delay);

    retranslateUi();
}

void Form_MTUi::retranslateUi()
{
    common.retranslateUi("Form_MT");
    common.lb_text1->setText(QCoreApplication::translate("Form_MT", "Delay:"));
}

Form_MT::Form_MT(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form_MTUi)
{
    mUi->setupUi(this);
    // Without an action the widgets exist but are neither filled nor connected, so typing changes
    // nothing.
    if (!action)
        return;

    // Built whether or not a grid model holds the action: without one the
    // common set-up leaves the common part empty and saving does nothing.
    mEditedState = action->GetCurrentStateIndex();
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    FormTextEdit* field = mUi->le_delay;
    // An action of another class leaves the field empty; onTextChanged makes the same cast and
    // ignores typing then.
    if (auto* delay = dynamic_cast<KA_MultiActionsDelay*>(action))
        field->setPlainText(QStringLiteral("%1").arg(delay->GetDelay()));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(field, kStyleTextEdit, QString());
    KTXSafeConnect::Connect(field, SIGNAL(textChanged()), this, SLOT(onTextChanged()));
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

Form_MT::~Form_MT()
{
    // Frees only the struct of pointers: le_delay is a child of the form and is deleted later by
    // the QWidget destructor.
    delete mUi;
    mUi = nullptr;
}

void Form_MT::onTextChanged()
{
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(mAction);
    if (!delay)
        return;
    // Base 10; anything that is not a 32-bit whole number gives 0. The field
    // keeps what was typed.
    delay->SetDelay(mUi->le_delay->toPlainText().toInt());
    saveProfile();
}
