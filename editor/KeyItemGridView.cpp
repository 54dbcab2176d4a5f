#include "editor/KeyItemGridView.h"

#include "foundation/DebugLog.h"
#include "preferences/Preference.h"

#include <QCloseEvent>

ORV_DBG_MODULE("KeyItemGridView")

KeyItemGridView::KeyItemGridView(QWidget* parent) : QWidget(parent) {}

void KeyItemGridView::forwardCloseEventToInspector(QCloseEvent* event)
{
    if (!event)
        return;
    mCalls << QStringLiteral("forwardCloseEventToInspector");
}

void KeyItemGridView::UpdateDevicesComboBox()
{
    mCalls << QStringLiteral("UpdateDevicesComboBox");
}

void KeyItemGridView::DeleteDetailViewForm()
{
    mCalls << QStringLiteral("DeleteDetailViewForm");
}

void KeyItemGridView::cancelSelectedKeyButton()
{
    mCalls << QStringLiteral("cancelSelectedKeyButton");
}

void KeyItemGridView::controller_delEvent(int keyIndex)
{
    mCalls << QStringLiteral("controller_delEvent %1").arg(keyIndex);
}

void KeyItemGridView::showPreference(bool accounts)
{
    mCalls << QStringLiteral("showPreference %1").arg(accounts ? 1 : 0);
    if (Preference* dialog = Preference::GetInstance())
        dialog->ShowAtTab(accounts ? 1 : -1);
}
