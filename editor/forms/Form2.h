// The property form of the profile rotation key ("profile.rotate"):
// besides the common widgets of every form (without state buttons) it has
// one row, "Profile:", with a drop-down list of "Next Profile" and the
// device's other top-level profiles, and below it a grey explanation shown
// while "Next Profile" is chosen. A pick stores the chosen profile's UUID
// ("" for the next profile) as the action's "ProfileUUID" and saves.
//
// The list is made once, at construction: the device's top-level profiles
// in the device's order, without the one that holds the displayed page (a
// key cannot rotate to its own profile). A stored target that is not in
// the list (its own profile, a deleted one, another device's) shows "Next
// Profile" and stays stored until the user picks an entry.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <string>
#include <vector>

class KTXComboBox;
class QHBoxLayout;

// The widgets of the form: the common set with "Profile:" (lb_profile) as
// the caption of the content row, which holds the list after
// lb_titleSpacing, and the explanation in the row below.
struct Form2Ui
{
    FormCommonUi common;
    QLabel* lb_profile = nullptr; // the common lb_text1, named for this form
    QLabel* lb_titleSpacing = nullptr;
    KTXComboBox* cb_profiles = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* nextProfileExplanationLabel = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form2 : public DetailViewForm
{
    Q_OBJECT

public:
    Form2(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form2() override;

    const Form2Ui& ui() const { return *mUi; }
    // The UUIDs of the offered profiles; list entry i + 2 is UUID i.
    const std::vector<std::string>& offeredProfiles() const { return mProfileUUIDs; }

private slots:
    // A pick in the list: stores the target and saves (the key's picture
    // does not show the target, so nothing is redrawn).
    void onActionIndexChanged(int idx);

private:
    Form2Ui* mUi;
    std::vector<std::string> mProfileUUIDs;
};
