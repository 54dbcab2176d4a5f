// The property form of the TipeeeStream scene-element key. For now it shows the common widgets
// of every property form (header, icon, title and alignment, state dots,
// delete button); the key's own settings come with the streaming forms.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class Form9 : public DetailViewForm
{
    Q_OBJECT

public:
    Form9(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form9() override;

    const FormCommonUi& ui() const { return *mUi; }

private:
    FormCommonUi* mUi;
};
