// The property form of the multi-action routine ("multiactions.routine"):
// besides the common widgets of every form (without state buttons) it has
// one row, "Profile:", with a drop-down list of every top-level profile of
// every device and an Import button. Each click of Import appends the
// routine-capable keys of the chosen profile's page, row by row, to the
// routine's steps and saves; the button shows only while a profile is
// chosen. The steps are not listed one by one.
//
// The list is made once, at construction: "Select Profile...", a separator,
// then the profiles. A profile deleted since then adds no step.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <string>
#include <vector>

class KTXComboBox;

// The widgets of the form: the common set with "Profile:" (lb_profile) as
// the caption of the content row, which holds lb_titleSpacing, the list, a
// spacing label and the Import button.
struct Form_MAUi
{
    FormCommonUi common;
    QLabel* lb_profile = nullptr;      // the common lb_text1, named for this form
    QLabel* lb_titleSpacing = nullptr; // the common le_titleSpacing_3, named for this form
    KTXComboBox* cb_profiles = nullptr;
    QLabel* lb_buttonSpacing = nullptr;
    QPushButton* pb_import = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form_MA : public DetailViewForm
{
    Q_OBJECT

public:
    Form_MA(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form_MA() override;

    const Form_MAUi& ui() const { return *mUi; }
    // The UUIDs of the offered profiles; list entry i + 2 is UUID i.
    const std::vector<std::string>& offeredProfiles() const { return mProfileUUIDs; }

private slots:
    // A pick in the list: Import shows only for a profile entry.
    void onActionIndexChanged(int idx);
    // Imports the chosen profile's page into the routine and saves.
    void onImportClicked(bool clicked);

private:
    Form_MAUi* mUi;
    std::vector<std::string> mProfileUUIDs;
};
