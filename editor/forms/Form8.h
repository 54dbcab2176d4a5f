// The property form of the record, stream and capture keys of OBS, Streamlabs OBS and Rekordo Vue. For now it shows the
// common widgets of every property form (header, icon, title and alignment, state dots, delete button); the key's own
// settings come with the streaming forms.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class Form8 : public DetailViewForm
{
    Q_OBJECT

public:
    Form8(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form8() override;

    const FormCommonUi& ui() const { return *mUi; }

private:
    FormCommonUi* mUi;
};
