// The property form of the tweet key. For now it shows the common widgets
// of every property form (header, icon, title and alignment, state dots,
// delete button); the key's own settings come with the streaming forms.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class FormTwitter : public DetailViewForm
{
    Q_OBJECT

public:
    FormTwitter(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~FormTwitter() override;

    const FormCommonUi& ui() const { return *mUi; }

private:
    FormCommonUi* mUi;
};
