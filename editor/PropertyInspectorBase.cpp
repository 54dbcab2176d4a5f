#include "editor/PropertyInspectorBase.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/KeyItemGridView.h"

#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>

PropertyInspectorBase::PropertyInspectorBase(KTXProfile* profile, KTXKeyPosition position, KTXAction* action,
                                             QWidget* parent)
    : QWidget(parent), mAction(action), mProfile(profile), mKeyPosition(position)
{
    createIconMenu();
}

PropertyInspectorBase::~PropertyInspectorBase()
{
    if (mImageFileDialog)
        mImageFileDialog->close();
    delete mIconMenu;
    mIconMenu = nullptr;
    mResetIconMenuItem = nullptr;
}

KTXAction* PropertyInspectorBase::action()
{
    return mAction;
}

int PropertyInspectorBase::accountType()
{
    return 0;
}

void PropertyInspectorBase::selectAccount(QString) {}

bool PropertyInspectorBase::resetIconToDefault()
{
    return false;
}

bool PropertyInspectorBase::isObservingKeystrokes()
{
    return false;
}

void PropertyInspectorBase::createIconMenu() {}

void PropertyInspectorBase::destroyIconMenu()
{
    delete mIconMenu;
    mIconMenu = nullptr;
    mResetIconMenuItem = nullptr;
}

void PropertyInspectorBase::updateResetIconMenuItem() {}

KTXActionsGridViewModel* PropertyInspectorBase::gridModel() const
{
    if (!mAction)
        return nullptr;
    return KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(mAction);
}

void PropertyInspectorBase::saveProfile()
{
    if (KTXActionsGridViewModel* model = gridModel())
        model->SaveToProfile();
}

QString PropertyInspectorBase::lastImageFolder() const
{
    return QString();
}

void PropertyInspectorBase::openImageFileDialog() {}

void PropertyInspectorBase::applyImageFile(QString) {}

void PropertyInspectorBase::openKeyImageWebTool() {}

void PropertyInspectorBase::showIconMenu(QPoint) {}

QString PropertyInspectorBase::keyImageWebToolUrl()
{
    return QString();
}

void PropertyInspectorBase::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void PropertyInspectorBase::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

void createPropertyInspector(KeyItemGridView*, KTXProfile*, KTXKeyPosition, KTXAction*) {}
