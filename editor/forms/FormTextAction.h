// The property form of the text key ("system.text"): besides the common
// widgets of every form (without state buttons) it has a multi-line text
// field with a character counter under it and the check box "Press Enter
// after message".
//
// The text the key types is limited to the larger of the setting
// "text_characters_limit" and 200, counted in UTF-16 code units and read
// anew at every change. The field keeps everything typed; the counter shows
// "length / limit", the length in red above the limit, and the action keeps
// the text up to the limit, never half of a character made of two code
// units. Every change saves the profile; opening the form stores the (cut)
// text and saves once. The field takes plain text only; Tab in it moves the
// focus on.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class ClickLabel;
class FormTextEdit;
class KA_Text;
class QCheckBox;
class QHBoxLayout;
class QVBoxLayout;

// The widgets of the form: the common set with "Text:" (lb_text_status)
// below "Title:", the text row (spacing, then the field over the counter)
// and the check-box row below the title row.
struct FormTextActionUi
{
    FormCommonUi common;
    QHBoxLayout* horizontalLayout_lb_text_status = nullptr; // the common horizontalLayout_7
    QLabel* lb_text_status = nullptr;                       // the common lb_text1
    QHBoxLayout* horizontalLayout_8 = nullptr;              // the common content row
    QVBoxLayout* verticalLayout_8 = nullptr;
    FormTextEdit* te_msg = nullptr;
    ClickLabel* lb_charNum = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* le_titleSpacing_4 = nullptr;
    QCheckBox* chB_withReturn = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class FormTextAction : public DetailViewForm
{
    Q_OBJECT

public:
    FormTextAction(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~FormTextAction() override;

    const FormTextActionUi& ui() const { return *mUi; }

    // Fills the check box and the field from the action and runs
    // onMsgTextChanged once.
    void loadFromAction();

    // The effective limit: max("text_characters_limit", 200).
    static int characterLimit();

private slots:
    // Updates the counter, stores the text up to the limit and saves.
    void onMsgTextChanged();
    // Stores whether Enter follows the text and saves.
    void onWithReturnChanged(int state);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FormTextActionUi* mUi;
    KA_Text* mTextAction = nullptr;
};
