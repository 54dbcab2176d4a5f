// The property form of the OBS and Streamlabs OBS scene, source and Streamlabs OBS audio-mixer keys. For now it shows
// the common widgets of every property form (header, icon, title and alignment, state dots, delete button); the key's
// own settings come with the streaming forms.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class Form6 : public DetailViewForm
{
    Q_OBJECT

public:
    Form6(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form6() override;

    const FormCommonUi& ui() const { return *mUi; }

private:
    FormCommonUi* mUi;
};
