// The property form of the folder key, of the back key of a folder page and
// of every action without a form of its own (the unknown action among
// them): the common widgets only (title, alignment, icon) under a header
// naming the kind of key; a folder adds the number of keys it holds and a
// button that opens it.
//
// GUI thread only.
#pragma once

#include "editor/PropertyInspectorBase.h"
#include "editor/forms/FormCommonUi.h"

class ClickLabel;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMouseEvent;
class SelectableClickLabel;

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

class Form : public PropertyInspectorBase
{
    Q_OBJECT

public:
    Form(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form() override;

    void emitFormUpdateContent(const KTXAction* action) override;

    const FormUi& ui() const { return *mUi; }

signals:
    void FormUpdateContentSignal(const KTXAction* item);

public slots:
    // Runs the folder key's press: the keypad shows the folder's page (which
    // closes this form).
    void onOpenFolderClicked();

private slots:
    void onDragEnterIcon(SelectableClickLabel* clb, QDragEnterEvent* e);
    void onDragLeaveIcon(SelectableClickLabel* clb, QDragLeaveEvent* e);
    void onDropIntoIcon(SelectableClickLabel* clb, QDropEvent* e);
    void onDoubleClickIcon(SelectableClickLabel* clb, QMouseEvent* e);
    void onClickIcon(SelectableClickLabel* clb, QMouseEvent* e);
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);
    void onClickRefreshButton();
    void onClickDeleteButton();
    void onTitleTextChanged();
    void onClickAlignButton();

private:
    FormUi* mUi;
};
