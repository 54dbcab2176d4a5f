/*
 * Edits what an execute key opens: a program or file when mOpenKind is set, a web address
 * otherwise. Typed text is stored as it stands by onPathTextChanged, a file from the dialog or a
 * drop goes through applyPath, which may also give the key a title and a picture, and a dropped
 * web link goes through applyAddress. In the open kind the field's display can differ from the
 * stored path, so typing is followed only during editing, between gaining and losing the focus.
 * Code that merely shows a path goes through updatePathField, which blocks the field's signals so
 * that showing never counts as typing.
 */
#include "editor/forms/Form3.h"

#include "actions/KA_Execute.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "editor/forms/PathFieldEdit.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ApplicationIcons.h"
#include "gui/FileExtensions.h"
#include "gui/WidgetStyles.h"
#include "platform/Folders.h"
#include "platform/ProgramStart.h"
#include "profiles/KTXProfile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

constexpr int kMax = 16777215;

// The first 9 characters (code points) and "." when the text is longer than
// 10 characters; the text itself otherwise.
QString shortened(const QString& text)
{
    // Counting in UCS-4 makes a character outside the basic plane count once and keeps the cut
    // from splitting its surrogate pair.
    const QVector<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= 10)
        return text;
    // "Screenshots" has 11 characters and becomes "Screensho.", which is 10 long.
    return QString::fromUcs4(codePoints.constData(), 9) + QLatin1Char('.');
}

} // namespace

// Judges by the extension alone, without regard to case, and does not open the file. A name
// without an extension is not a picture.
bool isKeyImageFile(const std::string& fileName)
{
    const QString extension = QString::fromStdString(OrvFile_GetExtension(fileName)).toLower();
    if (extension.isEmpty())
        return false;
    for (const QString& known : keyImageFileExtensions()) {
        if (known.toLower() == extension)
            return true;
    }
    return false;
}

void Form3Ui::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("Form3"));
    form->resize(518, 242);
    common.setupUi(form);
    common.spacing->setObjectName(QStringLiteral("spacing_2"));
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The path row, in the common content row after le_titleSpacing_3.
    le_path = PathFieldEdit::createFormField(form);
    common.horizontalLayout_2->addWidget(le_path);
    // Kept as a member because the constructor shrinks it to nothing for the address kind, where
    // the button beside it is hidden.
    browserSpacer = new QSpacerItem(15, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    common.horizontalLayout_2->addItem(browserSpacer);
    tb_browser = formBrowseButton(form);
    tb_browser->setText(QStringLiteral("..."));
    common.horizontalLayout_2->addWidget(tb_browser);

    // The check-box row below it.
    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    horizontalLayout_8->setSpacing(0);
    horizontalLayout_8->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    checkBoxAccessInBackground = new QCheckBox(form);
    checkBoxAccessInBackground->setObjectName(QStringLiteral("checkBoxAccessInBackground"));
    checkBoxAccessInBackground->setMinimumSize(0, 25);
    checkBoxAccessInBackground->setMaximumSize(kMax, 25);
    checkBoxAccessInBackground->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    checkBoxAccessInBackground->setChecked(false);
    horizontalLayout_8->addWidget(checkBoxAccessInBackground);
    common.verticalLayout_4->insertLayout(common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1,
                                          horizontalLayout_8);

    retranslateUi();
    // This makes the connection to on_checkBoxAccessInBackground_stateChanged, found through the
    // check box's object name. It has to run after the box is created and named, and renaming
    // either side breaks the link without a compile error.
    QMetaObject::connectSlotsByName(form);
}

void Form3Ui::retranslateUi()
{
    common.retranslateUi("Form3");
    common.lb_text1->setText(QCoreApplication::translate("Form3", "Content:"));
    checkBoxAccessInBackground->setText(QCoreApplication::translate("Form3", "Access in background"));
    checkBoxAccessInBackground->setToolTip(
        QCoreApplication::translate("Form3", "Send a web request without opening a browser window."));
}

Form3::Form3(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new Form3Ui)
{
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    // Has to be set before updatePathField and the connections below, which all depend on it.
    mOpenKind = action->GetUUID() == kExecuteOpenUUID;
    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    mEditedState = action->GetCurrentStateIndex();
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    mUi->common.lb_text1->setText(mOpenKind ? QCoreApplication::translate("Form3", "App / File:")
                                            : QCoreApplication::translate("Form3", "URL:"));
    mUi->le_path->setAttribute(Qt::WA_MacShowFocusRect, false);
    KA_Execute* execute = executeAction();
    {
        // Filling is not an edit: the box's by-name connection stays quiet.
        const QSignalBlocker blocker(mUi->checkBoxAccessInBackground);
        // The box shows the opposite of the stored flag: checked means that no browser is opened.
        // An action of another class leaves it unchecked.
        mUi->checkBoxAccessInBackground->setChecked(execute && !execute->GetOpenInBrowser());
    }
    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->le_path, kStyleTextEdit, QString());
    applyWidgetStyle(mUi->checkBoxAccessInBackground, kStyleCheckBox, QString());
    updatePathField(execute ? execute->GetFullPath() : QString());

    if (!mOpenKind) {
        // An address is shown exactly as stored, so typing can be followed from the start, without
        // waiting for the focus.
        KTXSafeConnect::Connect(mUi->le_path, SIGNAL(textChanged()), this, SLOT(onPathTextChanged()));
        mUi->tb_browser->hide();
        mUi->browserSpacer->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
        // Qt does not notice a spacer's changeSize by itself; without this the row could keep the
        // old gap.
        mUi->common.horizontalLayout_2->invalidate();
    } else {
        KTXSafeConnect::Connect(mUi->tb_browser, SIGNAL(clicked(bool)), this, SLOT(onBrowserBtuPressed()));
        // The button is at least 25 wide and grows with the font: a text 14 wide gives 25, one 31
        // wide gives 31.
        mUi->tb_browser->setMinimumWidth(
            qMax(25, mUi->tb_browser->fontMetrics().horizontalAdvance(mUi->tb_browser->text())));
        mUi->checkBoxAccessInBackground->hide();
        KTXSafeConnect::Connect(mUi->le_path, SIGNAL(focussedIn()), this, SLOT(onFocussedInPathField()));
        KTXSafeConnect::Connect(mUi->le_path, SIGNAL(focussedOut()), this, SLOT(onFocussedOutPathField()));
        KTXSafeConnect::Connect(mUi->le_path, SIGNAL(resized()), this, SLOT(onPathFieldResized()));
    }

    mUi->le_path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mUi->le_path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragEntered()), this, SLOT(onPathTextDragEntered()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragLeaved()), this, SLOT(onPathTextDragLeaved()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dropped(QDropEvent*)), this, SLOT(onPathTextDropped(QDropEvent*)));
}

Form3::~Form3()
{
    if (mFileDialog)
        mFileDialog->close(); // it deletes itself
    mFileDialog = nullptr;
    // No signal of the field may reach the form while it goes.
    mUi->le_path->disconnect(this);
    delete mUi;
    mUi = nullptr;
}

KA_Execute* Form3::executeAction() const
{
    return dynamic_cast<KA_Execute*>(mAction);
}

// Makes a key title of at most two lines. "Calendar" stays as it is, "Visual Studio" is split at
// its blank into two lines, and "Visual Studio Code" gives an empty title because it has three
// parts. Empty parts count, so two blanks in a row in a longer name also give an empty title.
QString Form3::titleFromName(const QString& name)
{
    if (name.toUcs4().size() <= 10)
        return name;
    if (!name.contains(QLatin1Char(' ')))
        return shortened(name);
    const QStringList parts = name.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QString();
    return shortened(parts[0]) + QLatin1Char('\n') + shortened(parts[1]);
}

void Form3::setTitleFromName(const QString& name)
{
    if (!mTitleEdit)
        return;
    // Blocked so that filling in the title does not pass for typing; applyPath stores the title in
    // the action itself.
    const QSignalBlocker blocker(mTitleEdit);
    mTitleEdit->setPlainText(titleFromName(name));
}

void Form3::updatePathField(const QString& path)
{
    // Showing is not typing: a connection to onPathTextChanged stays quiet.
    const QSignalBlocker blocker(mUi->le_path);
    // The tooltip carries the full path here, since the field may show it in another form; an
    // address is shown whole and needs none.
    if (mOpenKind) {
        mUi->le_path->setToolTip(path);
        showPathInField(path, mUi->le_path);
    } else {
        mUi->le_path->setPlainText(path);
        mUi->le_path->setToolTip(QString());
    }
}

// Takes a file from the dialog or a drop and carries the change through to the action, the
// profile, the key's picture and the field. The numbered steps depend on their order: the path is
// brought into its stored form before it is compared, and everything that belongs to the profile
// is set before the one save.
void Form3::applyPath(const QString& chosen)
{
    KA_Execute* execute = executeAction();
    if (!execute)
        return;

    // 1. and 2. The canonical path, quoted when it holds a blank. A name that
    // leads to no existing file has none, and changes nothing.
    QString path = QDir::toNativeSeparators(QFileInfo(chosen).canonicalFilePath());
    if (path.isEmpty())
        return;
    // Quoting comes before the comparison because the stored path has the quotes too. A path such
    // as /opt/My App/run would otherwise look changed each time it is chosen.
    if (path.contains(QLatin1Char(' ')))
        path = QLatin1Char('"') + path + QLatin1Char('"');
    // 3. The stored path chosen again.
    if (path == execute->GetFullPath())
        return;

    // 4.
    execute->SetPath(path);
    // Read back without quotes, as the display name, the extension test and the picture need the
    // bare file path.
    const QString unquoted = execute->GetUnquotedPath();
    const std::string unquotedUtf8 = unquoted.toStdString();

    // 5.
    bool madeSecondState = false;
    // Without a profile the path is still set in the action, but no title, picture or save
    // follows.
    if (mProfile) {
        if (mTitleEdit && mTitleEdit->toPlainText().isEmpty())
            setTitleFromName(QString::fromStdString(GetApplicationDisplayName(unquoted)));

        std::string currentImage;
        // A position or state the profile does not know counts as having no picture, and
        // currentImage stays empty.
        try {
            currentImage = mProfile->GetStateImagePath(mKeyPosition, mEditedState);
        } catch (const std::out_of_range&) {
        }
        // A picture is taken as a picture even when it carries the execute
        // bit (as files on FAT media do); other files with it are programs.
        const std::string fileName = OrvFile_GetFileName(unquotedUtf8);
        // A state that already has a picture keeps it; one is taken from the file only when the
        // state has none.
        if (currentImage.empty() && (isKeyImageFile(fileName) || platform::isStartableProgramFile(unquoted))) {
            Settings::SetCustomActionImagesLastPath(OrvFile_GetParentFolder(unquotedUtf8));
            bool took = false;
            try {
                mProfile->SetStateImage(mKeyPosition, mEditedState, unquotedUtf8);
                // Asked back from the profile rather than assumed, so the second state is touched
                // only when the first really got a picture.
                took = !mProfile->GetStateImagePath(mKeyPosition, mEditedState).empty();
            } catch (const std::out_of_range&) {
            }
            // The inactive picture is made only while the first state is edited, for an action
            // with at least two states whose second has no picture yet.
            if (took && mEditedState == 0 && mAction->GetStatesCount() >= 2) {
                bool secondHasImage = false;
                try {
                    secondHasImage = !mProfile->GetStateImagePath(mKeyPosition, 1).empty();
                } catch (const std::out_of_range&) {
                }
                if (!secondHasImage) {
                    detailview::makeInactiveStateImage(mProfile, mKeyPosition, mAction, fileName);
                    madeSecondState = true;
                }
            }
        }

        // Settings record and title are written before saveProfile, so that one save holds path,
        // title and picture together.
        mAction->CreateSettingsRecord(mProfile->GetActionSettingsAt(mKeyPosition));
        if (mTitleEdit)
            mAction->SetTitle(mTitleEdit->toPlainText().toStdString());
        saveProfile();
    }

    // 6. to 9.
    if (mEditedState == mAction->GetCurrentStateIndex() || madeSecondState)
        emitFormUpdateContent(mAction);
    detailview::redrawThumbnail(this);
    updateResetIconMenuItem();
    updatePathField(path);
}

// Stores a dropped link without the file steps of applyPath: no canonical path, title or picture.
// An empty or unchanged address causes no save.
void Form3::applyAddress(const QString& address)
{
    KA_Execute* execute = executeAction();
    if (!execute || address.isEmpty() || address == execute->GetFullPath())
        return;
    execute->SetPath(address);
    saveProfile();
    // Shows what the action holds after SetPath, which may differ from the given text.
    updatePathField(execute->GetFullPath());
}

void Form3::onBrowserBtuPressed()
{
    KA_Execute* execute = executeAction();
    // The last test keeps a second press from opening another dialog while one is open.
    if (!execute || !mOpenKind || mFileDialog)
        return;

    // The start folder.
    const QString unquoted = execute->GetUnquotedPath();
    QString start;
    // An empty path starts in the programs folder, an existing /opt/tool/run starts in /opt/tool,
    // and a path that does not exist is passed on as it is.
    if (unquoted.isEmpty())
        start = QString::fromStdString(platform::programFilesFolder());
    else if (QFileInfo::exists(unquoted))
        start = QFileInfo(unquoted).absolutePath();
    else
        start = unquoted;

    QFileDialog* dialog = makeFormFileDialog(this, &mFileDialog, QString(), QString(), QString(),
                                             [this](const QString& file) { applyPath(file); });
    dialog->setDirectory(start);
    // This mode also lets a name be entered that does not exist; applyPath then finds no canonical
    // path and changes nothing.
    dialog->setFileMode(QFileDialog::AnyFile);
    // show() returns at once; the chosen file arrives later through the callback given above.
    dialog->show();
}

void Form3::onFocussedInPathField()
{
    KA_Execute* execute = executeAction();
    if (!execute)
        return;
    // The full stored path is handed over because the field may be showing another form of it, and
    // typing has to work on the real text.
    mUi->le_path->beginEditing(execute->GetFullPath(), this, SLOT(onPathTextChanged()));
}

void Form3::onFocussedOutPathField()
{
    mUi->le_path->stopFollowingTyping(this, SLOT(onPathTextChanged()));
    // The text is taken from the field, which during editing holds the full path, and is then put
    // back into its display form.
    updatePathField(mUi->le_path->toPlainText());
}

void Form3::onPathFieldResized()
{
    // While the user edits, the field keeps the whole path.
    KA_Execute* execute = executeAction();
    // Refitting the display during editing would replace the text being typed, and the next key
    // press would store it.
    if (!execute || mUi->le_path->hasFocus())
        return;
    updatePathField(execute->GetFullPath());
}

void Form3::onPathTextChanged()
{
    KA_Execute* execute = executeAction();
    if (!execute)
        return;
    // Read before storing and saving, so that it tells how things stood when the text changed.
    const bool hadFocus = mUi->le_path->hasFocus();
    execute->SetPath(mUi->le_path->toPlainText()); // the website kind drops line feeds here
    saveProfile();
    if (!hadFocus)
        mUi->le_path->setFocus(Qt::OtherFocusReason);
}

void Form3::onPathTextDragEntered()
{
    mUi->le_path->markDragOver(this, SLOT(onPathTextChanged()));
}

void Form3::onPathTextDragLeaved()
{
    mUi->le_path->clearDragMark();
    followTypingAfterDrag();
}

void Form3::onPathTextDropped(QDropEvent* e)
{
    const QMimeData* data = e ? e->mimeData() : nullptr;
    if (data && data->hasUrls() && !data->urls().isEmpty()) {
        const QUrl url = data->urls().first();
        // Of several dropped items only the first counts. A web link dropped on the open kind has
        // no local file, so applyPath gets an empty name and returns without a change.
        if (!mOpenKind && !url.isLocalFile())
            applyAddress(url.toString()); // a web link on the address field
        else
            applyPath(url.toLocalFile());
    }
    followTypingAfterDrag();
}

void Form3::followTypingAfterDrag()
{
    // An address follows typing at any time. The open kind resumes only if the field has the
    // focus, and does so by loading the stored path again; otherwise the display form could be
    // stored as the path.
    if (!mOpenKind) {
        KTXSafeConnect::Connect(mUi->le_path, SIGNAL(textChanged()), this, SLOT(onPathTextChanged()),
                                Qt::AutoConnection, true);
    } else if (mUi->le_path->hasFocus()) {
        onFocussedInPathField();
    }
}

void Form3::on_checkBoxAccessInBackground_stateChanged(int state)
{
    KA_Execute* execute = executeAction();
    // The by-name connection exists on a bare form too, so the grid model is tested here to keep
    // such a form from storing anything.
    if (!execute || !gridModel())
        return;
    // Any state other than Unchecked turns the browser off.
    execute->SetOpenInBrowser(state == Qt::Unchecked);
    saveProfile();
}
