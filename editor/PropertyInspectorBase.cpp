/*
 * Shared behaviour of the property forms: the icon's context menu, choosing or resetting the
 * custom image of a key state, and saving the result. Setting and resetting an image take the same
 * route: the profile's state image changes, the action takes up the profile's settings,
 * saveProfile writes the page through the grid model, and the form's signal goes out when the
 * picture on the key can differ. mEditedState and mIconLabel are read here but never assigned.
 * Profile, action and icon label may be null; the steps that need them are then skipped.
 */
#include "editor/PropertyInspectorBase.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "editor/DetailView.h"
#include "editor/KeyItemGridView.h"
#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/FileExtensions.h"
#include "gui/HelpLink.h"
#include "gui/WidgetStyles.h"
#include "platform/WebBrowser.h"
#include "profiles/KTXProfile.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

PropertyInspectorBase::PropertyInspectorBase(KTXProfile* profile, KTXKeyPosition position, KTXAction* action,
                                             QWidget* parent)
    : QWidget(parent), mAction(action), mProfile(profile), mKeyPosition(position)
{
    // Runs this class's createIconMenu even when a form overrides it, because a virtual call in a
    // constructor doesn't reach derived classes. The initialisers above must have run, since the
    // reset entry's visibility is read from the profile here.
    createIconMenu();
}

PropertyInspectorBase::~PropertyInspectorBase()
{
    if (mImageFileDialog)
        mImageFileDialog->close();
    mImageFileDialog = nullptr;
    delete mIconMenu;
    mIconMenu = nullptr;
    // The menu owns its entries, so the reset action has died with it and its pointer must not
    // outlive it.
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
    // The Delete key reaches this too, so without a selected icon it must report false and leave
    // the key press to the grid.
    if (!mIconLabel || !mIconLabel->mSelected || !mAction)
        return false;
    if (mProfile) {
        try {
            // An empty path stands for "no custom image", the same test that
            // updateResetIconMenuItem makes. A state the profile has no entry for throws, and the
            // remaining steps still run.
            mProfile->SetStateImage(mKeyPosition, mEditedState, std::string());
        } catch (const std::out_of_range&) {
        }
        // Must come before saveProfile: that writes the page's actions back into the profile, so
        // the action has to know of the removed image first.
        mAction->CreateSettingsRecord(mProfile->GetActionSettingsAt(mKeyPosition));
        saveProfile();
    }
    // The key shows the action's current state. Resetting state 1 while state 0 is current changes
    // nothing on the key, so no signal is sent.
    if (mEditedState == mAction->GetCurrentStateIndex())
        emitFormUpdateContent(mAction);
    detailview::redrawThumbnail(this);
    detailview::setIconSelected(mIconLabel, true);
    updateResetIconMenuItem();
    return true;
}

bool PropertyInspectorBase::isObservingKeystrokes()
{
    return false;
}

void PropertyInspectorBase::createIconMenu()
{
    // An existing menu is kept and added to, so destroyIconMenu has to come first when a fresh
    // menu is wanted.
    if (!mIconMenu)
        mIconMenu = new QMenu(this);
    const QFont font(QStringLiteral("Arial"), 9);

    QAction* fromFile = mIconMenu->addAction(QCoreApplication::translate("PropertyInspectorBase", "Set from File"));
    fromFile->setFont(font);
    connect(fromFile, &QAction::triggered, this, [this] { openImageFileDialog(); });

    QAction* webTool = mIconMenu->addAction(QCoreApplication::translate("PropertyInspectorBase", "Create New Icon"));
    webTool->setFont(font);
    connect(webTool, &QAction::triggered, this, [this] { openKeyImageWebTool(); });

    // Deleting a QAction also takes it out of its menu, so there is one reset entry at most.
    delete mResetIconMenuItem;
    mResetIconMenuItem = mIconMenu->addAction(QCoreApplication::translate("PropertyInspectorBase", "Reset to Default"));
    mResetIconMenuItem->setFont(font);
    mResetIconMenuItem->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(mResetIconMenuItem, &QAction::triggered, this, [this] { resetIconToDefault(); });

    updateResetIconMenuItem();
    applyMenuStyleSheet(mIconMenu, false, false);
}

void PropertyInspectorBase::destroyIconMenu()
{
    delete mIconMenu;
    mIconMenu = nullptr;
    mResetIconMenuItem = nullptr;
}

void PropertyInspectorBase::updateResetIconMenuItem()
{
    if (!mResetIconMenuItem)
        return;
    bool custom = false;
    if (mProfile) {
        try {
            // If the edited state doesn't exist in the profile, this throws, custom stays false
            // and the entry is hidden.
            custom = !mProfile->GetStateImagePath(mKeyPosition, mEditedState).empty();
        } catch (const std::out_of_range&) {
        }
    }
    mResetIconMenuItem->setVisible(custom);
}

KTXActionsGridViewModel* PropertyInspectorBase::gridModel() const
{
    if (!mAction)
        return nullptr;
    return KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(mAction);
}

void PropertyInspectorBase::saveProfile()
{
    if (!mAction)
        return;
    if (KTXActionsGridViewModel* model = gridModel())
        model->SaveToProfile();
}

QString PropertyInspectorBase::lastImageFolder() const
{
    const std::string last = Settings::GetCustomActionImagesLastPath();
    if (!last.empty() && OrvFile_DirectoryExists(last))
        return QString::fromStdString(last);
    return picturesStartFolder();
}

void PropertyInspectorBase::openImageFileDialog()
{
    if (mIconLabel)
        mIconLabel->setStyleSheet(QString());
    detailview::redrawThumbnail(this, mIconLabel && mIconLabel->mSelected);
    if (mImageFileDialog)
        return; // one dialog at a time

    const QString title = QCoreApplication::translate("PropertyInspectorBase", "Select Image File");
    QString filter = QCoreApplication::translate("PropertyInspectorBase", "Images (");
    for (const QString& extension : keyImageFileExtensions())
        filter += QLatin1Char('*') + extension + QLatin1Char(' ');
    // Drops the space after the last pattern: the extensions ".png" and ".jpg" give "Images (*.png
    // *.jpg)".
    filter.chop(1);
    filter += QLatin1Char(')');

    // The helper gets the address of mImageFileDialog, the field that the check above uses to keep
    // a second dialog from opening.
    QFileDialog* dialog = makeFormFileDialog(this, &mImageFileDialog, title, lastImageFolder(), filter,
                                             [this](const QString& path) { applyImageFile(path); });
    // The path arrives as the user chose it; applyImageFile resolves links itself and needs the
    // unresolved path for the remembered folder.
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    connect(dialog, &QFileDialog::finished, this, [this](int) {
        if (mIconLabel)
            mIconLabel->setStyleSheet(QString());
    });
    dialog->show();
}

void PropertyInspectorBase::applyImageFile(QString path)
{
    const QFileInfo info(path);
    // canonicalFilePath follows links and is empty for a file that doesn't exist, which the check
    // below catches. A ".url" file is blanked to leave by the same exit, before any setting or
    // profile is touched.
    std::string resolved = QDir::toNativeSeparators(info.canonicalFilePath()).toStdString();
    if (OrvFile_GetExtension(resolved) == ".url")
        resolved.clear();
    if (resolved.empty() || !OrvFile_FileExists(resolved))
        return;
    // Takes the folder from the path as chosen, not as resolved: for a link in /a to a picture in
    // /b, the profile gets the file in /b while the dialog next opens in /a.
    Settings::SetCustomActionImagesLastPath(OrvFile_GetParentFolder(path.toStdString()));

    bool madeSecondState = false;
    if (mProfile) {
        try {
            mProfile->SetStateImage(mKeyPosition, mEditedState, resolved);
        } catch (const std::out_of_range&) {
        }
        // A first image for state 0 also supplies state 1 of an action with two or more states,
        // but only when state 1 has no image of its own, so a picture chosen for it is never
        // replaced. A failed lookup counts as no image.
        if (mEditedState == 0 && mAction && mAction->GetStatesCount() >= 2) {
            bool secondHasImage = false;
            try {
                secondHasImage = !mProfile->GetStateImagePath(mKeyPosition, 1).empty();
            } catch (const std::out_of_range&) {
            }
            if (!secondHasImage) {
                detailview::makeInactiveStateImage(mProfile, mKeyPosition, mAction, OrvFile_GetFileName(resolved));
                madeSecondState = true;
            }
        }
        if (mAction)
            mAction->CreateSettingsRecord(mProfile->GetActionSettingsAt(mKeyPosition));
        saveProfile();
    }
    // The made second image counts as well: when state 0 is edited while state 1 is current, the
    // key on show has changed only if that image was made.
    if (mAction && (mEditedState == mAction->GetCurrentStateIndex() || madeSecondState))
        emitFormUpdateContent(mAction);
    detailview::redrawThumbnail(this, mIconLabel && mIconLabel->mSelected);
    updateResetIconMenuItem();
}

QString PropertyInspectorBase::keyImageWebToolUrl()
{
    return QStringLiteral("https://") + QString::fromLatin1(kHelpLinkHost) + QStringLiteral("/tools/iconsmith");
}

void PropertyInspectorBase::openKeyImageWebTool()
{
    platform::openAddress(QUrl(keyImageWebToolUrl()));
}

void PropertyInspectorBase::showIconMenu(QPoint globalPos)
{
    if (!mIconMenu)
        return;
    // The edited state or its image may have changed since the menu was last open, so visibility
    // is settled at each opening.
    updateResetIconMenuItem();
    mIconMenu->exec(globalPos);
}

void PropertyInspectorBase::mousePressEvent(QMouseEvent* event)
{
    if (mIconLabel) {
        // The label's edges count as inside.
        const QRect area = mIconLabel->geometry().adjusted(0, 0, 1, 1);
        // geometry() is relative to the label's parent, while the event's position is relative to
        // the form. The point is mapped into the parent's coordinates first, or a label nested in
        // another widget would be compared at the wrong place.
        const QPoint point =
            mIconLabel->parentWidget() ? mIconLabel->parentWidget()->mapFrom(this, event->pos()) : event->pos();
        if (!area.contains(point))
            detailview::setIconSelected(mIconLabel, false);
    }
    QWidget::mousePressEvent(event);
}

void PropertyInspectorBase::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}
