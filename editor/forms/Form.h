// The property form of the folder key, of the back key of a folder page and
// of every action without a form of its own (the unknown action among
// them): the common widgets only (title, alignment, icon) under a header
// naming the kind of key; a folder adds the number of keys it holds and a
// button that opens it.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

// The widgets of the form: the common set, then the content row.
struct FormUi
{
    FormCommonUi common;
    QLabel* lb_content = nullptr;
    QLabel* le_titleSpacing_between_label_and_button = nullptr;
    QPushButton* tb_OpenFolder = nullptr;
    QLabel* le_titleSpacing_edit_end = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form : public DetailViewForm
{
    Q_OBJECT

public:
    Form(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form() override;

    const FormUi& ui() const { return *mUi; }

public slots:
    // Runs the folder key's press: the keypad shows the folder's page (which
    // closes this form).
    void onOpenFolderClicked();

private:
    FormUi* mUi;
};
