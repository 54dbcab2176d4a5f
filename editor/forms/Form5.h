// The property form of the media keys ("system.multimedia") and of the key
// brightness keys ("system.keybrightness"): besides the common widgets of
// every form it has one row, "Action:", with a drop-down list of the
// action's operations. The chosen operation is the action's "actionIdx";
// since the key's picture is named after it, a pick redraws the key.
//
// Media keys list their seven operations at the position of their index.
// Brightness keys list "Brighter" and "Darker", a separator and the five
// fixed levels, each entry carrying its index as item data (so "Maximum",
// at position 3, is index 2). An index without an entry selects nothing
// and stays stored until the user picks one.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

class KTXComboBox;

// The widgets of the form: the common set with "Action:" as the caption of
// the content row, which holds the drop-down list.
struct Form5Ui
{
    FormCommonUi common;
    KTXComboBox* cb_action = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form5 : public DetailViewForm
{
    Q_OBJECT

public:
    Form5(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form5() override;

    const Form5Ui& ui() const { return *mUi; }

private slots:
    // A pick in the list (also of the entry already shown): stores the
    // index, saves the profile and redraws the key and the icon.
    void onMenuIndexChanged(int inMenuIndex);

private:
    enum Kind
    {
        kOther,
        kMultimedia,
        kBrightness,
    };

    // The index an entry stands for, written into the action.
    void setActionIndexFromMenu(int menuIndex);
    // Shows the entry of an index; none when no entry has it.
    void selectMenuIndexForActionIndex(int actionIndex);
    int* actionIndexField() const;

    Form5Ui* mUi;
    Kind mKind = kOther;
};
