// The property form of the OBS audio-mixer key. For now it shows the common widgets
// of every property form (header, icon, title and alignment, state dots,
// delete button); the key's own settings come with the streaming forms.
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

class Form10 : public PropertyInspectorBase
{
    Q_OBJECT

public:
    Form10(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form10() override;

    void emitFormUpdateContent(const KTXAction* action) override;

    const FormCommonUi& ui() const { return *mUi; }

signals:
    void FormUpdateContentSignal(const KTXAction* item);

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
    FormCommonUi* mUi;
};
