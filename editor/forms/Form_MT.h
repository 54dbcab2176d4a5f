// The property form of the delay ("multiactions.delay"): besides the common
// widgets of every form (without state buttons) it has one field, "Delay:",
// a whole number the form stores as typed, with no unit and no range. Each
// change of the text stores what QString::toInt makes of it (0 for text
// that is no 32-bit number) and saves; the text itself is never rewritten.
//
// Unlike the other forms it fills and connects its field even when no grid
// model holds the action; saving then does nothing.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class FormTextEdit;

// The widgets of the form: the common set with "Delay:" as the caption of
// the content row, which holds the field.
struct Form_MTUi
{
    FormCommonUi common;
    FormTextEdit* le_delay = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form_MT : public DetailViewForm
{
    Q_OBJECT

public:
    Form_MT(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form_MT() override;

    const Form_MTUi& ui() const { return *mUi; }

private slots:
    // Stores the field's number and saves (the key's picture does not show
    // the delay, so nothing is redrawn).
    void onTextChanged();

private:
    Form_MTUi* mUi;
};
