/*
 * Builds and runs the property form for the sound board keys. The constructor creates the widgets
 * for both kinds of key, then either hides the sound rows or fills them from the action. File row,
 * list and slider write to the action through the slots and then save the profile.
 * soundBoardAction() is the gate in front of those writes and returns null for the stop key. The
 * signals are connected only after the fields have their first values, and later rewrites of the
 * path field block its signals, so showing a value is not mistaken for an edit.
 */
#include "editor/forms/FormSoundBoard.h"

#include "actions/KA_SoundBoard.h"
#include "actions/KTXAction.h"
#include "editor/DetailView.h"
#include "editor/forms/PathFieldEdit.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/orv/OrvFile.h"
#include "gui/KTXComboBox.h"
#include "gui/WidgetStyles.h"
#include "profiles/KTXProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpacerItem>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kMax = 16777215;
// Compared as a whole with the action's UUID; it decides whether the form shows the sound rows and
// whether the slots do anything.
constexpr char kPlayUUID[] = "com.korvain.tessalypad.soundboard.playaudio";

// The play modes in the list's order: the text and the number stored.
struct PlayMode
{
    // Only marked for translation here; the constructor translates it when it fills the list, so
    // the context must stay "FormSoundBoard".
    const char* text;
    // Kept as the item's data and written to actionType. It is independent of the row: row 0
    // stores 1 and row 1 stores 0.
    int stored;
};
// The first entry doubles as the fallback. The constructor answers an unknown stored mode with
// actionType 1 and row 0, so the entry storing 1 has to stay first, or that fallback must change
// with it.
const PlayMode kPlayModes[] = {
    {QT_TRANSLATE_NOOP("FormSoundBoard", "Play / Stop"), 1},
    {QT_TRANSLATE_NOOP("FormSoundBoard", "Play / Overlap"), 0},
    {QT_TRANSLATE_NOOP("FormSoundBoard", "Play / Restart"), 2},
};

} // namespace

// The common set must be built first, because the form's own rows are placed relative to its
// layouts. The captions and the editors live in two separate columns, so a new row needs an entry
// in both, in the same order.
void FormSoundBoardUi::setupUi(QWidget* form)
{
    // A name already given by the creator is kept.
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("FormSoundBoard"));
    form->resize(518, 242);
    common.setupUi(form);
    common.verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_3"));
    common.spacing->setObjectName(QStringLiteral("spacing_2"));
    // The common spacer asks for a height of 120; asking for 40 leaves room for the two extra rows
    // while it still takes up spare height.
    common.editorEndSpacer->changeSize(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);

    // The captions of the play-mode and volume rows, below "File:".
    int captionIndex = common.verticalLayout_2->indexOf(common.horizontalLayout_7) + 1;
    horizontalLayout_AudioActionType = new QHBoxLayout();
    horizontalLayout_AudioActionType->setObjectName(QStringLiteral("horizontalLayout_AudioActionType"));
    lb_AudioActionType = formCaptionLabel(form, "lb_AudioActionType");
    horizontalLayout_AudioActionType->addWidget(lb_AudioActionType);
    // Captions go in directly after the "File:" row. If that row sat at index 3, the play-mode
    // caption would land at 4 and the volume caption at 5, with the closing spacer pushed down
    // behind them.
    common.verticalLayout_2->insertLayout(captionIndex++, horizontalLayout_AudioActionType);
    horizontalLayout_AudioVolume = new QHBoxLayout();
    horizontalLayout_AudioVolume->setObjectName(QStringLiteral("horizontalLayout_AudioVolume"));
    lb_AudioVolume = formCaptionLabel(form, "lb_AudioVolume");
    horizontalLayout_AudioVolume->addWidget(lb_AudioVolume);
    common.verticalLayout_2->insertLayout(captionIndex, horizontalLayout_AudioVolume);

    // The file row, in the common content row after le_titleSpacing_3.
    le_path = PathFieldEdit::createFormField(form);
    common.horizontalLayout_2->addWidget(le_path);
    common.horizontalLayout_2->addItem(new QSpacerItem(15, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    tb_browser = formBrowseButton(form);
    tb_browser->setText(QStringLiteral("..."));
    common.horizontalLayout_2->addWidget(tb_browser);

    // The same counting as in the caption column, taken from the file row, keeps the list and the
    // slider level with their captions.
    int rowIndex = common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1;
    // The play-mode row.
    horizontalLayout_EffectSelection = new QHBoxLayout();
    horizontalLayout_EffectSelection->setObjectName(QStringLiteral("horizontalLayout_EffectSelection"));
    horizontalLayout_EffectSelection->setSpacing(0);
    le_titleSpacing_EffectSelection = formRowSpacer(form, "le_titleSpacing_EffectSelection");
    horizontalLayout_EffectSelection->addWidget(le_titleSpacing_EffectSelection);
    cb_Effects = new KTXComboBox(form);
    cb_Effects->setObjectName(QStringLiteral("cb_Effects"));
    cb_Effects->setMinimumSize(0, 25);
    cb_Effects->setMaximumSize(kMax, 25);
    horizontalLayout_EffectSelection->addWidget(cb_Effects);
    common.verticalLayout_4->insertLayout(rowIndex++, horizontalLayout_EffectSelection);

    // The volume row.
    horizontalLayout_AudioVolumeSlider = new QHBoxLayout();
    horizontalLayout_AudioVolumeSlider->setObjectName(QStringLiteral("horizontalLayout_AudioVolumeSlider"));
    horizontalLayout_AudioVolumeSlider->setSpacing(0);
    le_titleSpacing_AudioVolumeSlider = formRowSpacer(form, "le_titleSpacing_AudioVolumeSlider");
    horizontalLayout_AudioVolumeSlider->addWidget(le_titleSpacing_AudioVolumeSlider);
    sl_AudioVolume = new QSlider(Qt::Horizontal, form);
    sl_AudioVolume->setObjectName(QStringLiteral("sl_AudioVolume"));
    sl_AudioVolume->setMinimumSize(0, 20);
    sl_AudioVolume->setMaximumSize(363, 20);
    // The slider holds its value within 0 to 100, so onVolumeChanged receives no number outside
    // that range.
    sl_AudioVolume->setRange(0, 100);
    horizontalLayout_AudioVolumeSlider->addWidget(sl_AudioVolume);
    common.verticalLayout_4->insertLayout(rowIndex++, horizontalLayout_AudioVolumeSlider);

    horizontalLayout_8 = new QHBoxLayout();
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    horizontalLayout_8->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    common.verticalLayout_4->insertLayout(rowIndex, horizontalLayout_8);

    retranslateUi();
}

// Blanks the captions as well as the gaps. The constructor writes "File:", "Action:" and "Volume:"
// afterwards and only for the play key, so a later call here would need those texts set again.
void FormSoundBoardUi::retranslateUi()
{
    common.retranslateUi("FormSoundBoard");
    for (QLabel* label : {common.lb_text1, lb_AudioActionType, lb_AudioVolume, le_titleSpacing_EffectSelection,
                          le_titleSpacing_AudioVolumeSlider})
        label->setText(QString());
}

// There are three outcomes: a bare form without a grid model, the common widgets alone for the
// stop key, and the full form for the play key. setupUi runs before the first return, so the
// destructor can rely on le_path in each case.
FormSoundBoard::FormSoundBoard(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormSoundBoardUi)
{
    mFileDialog = nullptr;
    // Written without dots; supportedFormatsText() adds the "*." that the dialog filter needs.
    mSupportedExtensions =
        QStringList{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"), QStringLiteral("m4b"),
                    QStringLiteral("m4p"), QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("aiff")};
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    // Remembers the state the form was opened on; applyAudioFile() compares it with the action's
    // current state later.
    mEditedState = action->GetCurrentStateIndex();
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    KA_SoundBoard* sound = soundBoardAction();
    if (!sound) {
        // The stop key: the common widgets alone.
        for (QWidget* widget :
             std::initializer_list<QWidget*>{mUi->common.lb_text1, mUi->lb_AudioActionType, mUi->lb_AudioVolume,
                                             mUi->le_path, mUi->sl_AudioVolume, mUi->tb_browser, mUi->cb_Effects})
            widget->hide();
        return;
    }

    mUi->common.lb_text1->setText(QCoreApplication::translate("FormSoundBoard", "File:"));
    mUi->lb_AudioActionType->setText(QCoreApplication::translate("FormSoundBoard", "Action:"));
    mUi->lb_AudioVolume->setText(QCoreApplication::translate("FormSoundBoard", "Volume:"));
    mUi->le_path->setAttribute(Qt::WA_MacShowFocusRect, false);
    for (QLabel* caption : {mUi->common.lb_text1, mUi->lb_AudioActionType, mUi->lb_AudioVolume})
        applyWidgetStyle(caption, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->le_path, kStyleTextEdit, QString());
    applyWidgetStyle(mUi->sl_AudioVolume, kStyleSlider, QString());

    // Shown before the field's signals are connected, so the first display does not reach a slot.
    showPathInField(QString::fromStdString(sound->path), mUi->le_path);

    KTXSafeConnect::Connect(mUi->tb_browser, SIGNAL(clicked(bool)), this, SLOT(SelectFile()));
    // At least 25 wide, and wider when the button's text needs more in the current font.
    mUi->tb_browser->setMinimumWidth(
        qMax(25, mUi->tb_browser->fontMetrics().horizontalAdvance(mUi->tb_browser->text())));

    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(focussedIn()), this, SLOT(onFocussedInPathField()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(focussedOut()), this, SLOT(onFocussedOutPathField()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(resized()), this, SLOT(onPathFieldResized()));

    // Filled and selected before currentIndexChanged is connected. Adding the first item already
    // changes the index, which would otherwise store a mode and save the profile just by opening
    // the form.
    for (const PlayMode& mode : kPlayModes)
        mUi->cb_Effects->addItem(QCoreApplication::translate("FormSoundBoard", mode.text), mode.stored);
    // Looks up the row by stored number, not by position: a stored 0 selects row 1, a stored 2
    // selects row 2, and an unknown number gives -1.
    const int current = mUi->cb_Effects->findData(sound->actionType);
    if (current < 0) {
        sound->actionType = 1; // in the action only; the page keeps its value until its next save
        mUi->cb_Effects->setCurrentIndex(0);
    } else {
        mUi->cb_Effects->setCurrentIndex(current);
    }
    KTXSafeConnect::Connect(mUi->cb_Effects, SIGNAL(currentIndexChanged(int)), this,
                            SLOT(onEffectSelectionChanged(int)));

    mUi->le_path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mUi->le_path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragEntered()), this, SLOT(onPathTextDragEntered()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragLeaved()), this, SLOT(onPathTextDragLeaved()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dropped(QDropEvent*)), this, SLOT(onPathTextDropped(QDropEvent*)));

    // Set before valueChanged is connected, for the same reason as the list. A stored volume
    // outside the range is shown clamped, while the action keeps its number until the slider
    // moves.
    mUi->sl_AudioVolume->setValue(sound->volume);
    KTXSafeConnect::Connect(mUi->sl_AudioVolume, SIGNAL(valueChanged(int)), this, SLOT(onVolumeChanged(int)));

    mUi->le_path->setToolTip(
        QCoreApplication::translate("FormSoundBoard", "Supported Formats: %1").arg(supportedFormatsText(true)));
}

// The dialog's callback holds a pointer to this form, so an open dialog has to be closed before
// the form is gone.
FormSoundBoard::~FormSoundBoard()
{
    if (mFileDialog)
        mFileDialog->close(); // it deletes itself
    mFileDialog = nullptr;
    // No signal of the field may reach the form while it goes.
    mUi->le_path->disconnect(this);
    // Frees only the struct of pointers; the widgets are children of the form and are deleted
    // later by the QWidget destructor. Any use of mUi has to come before this.
    delete mUi;
    mUi = nullptr;
}

// Requires both the play key's UUID and the matching class. The slots that change the sound call
// this first and do nothing on null.
KA_SoundBoard* FormSoundBoard::soundBoardAction() const
{
    if (!mAction || mAction->GetUUID() != kPlayUUID)
        return nullptr;
    return dynamic_cast<KA_SoundBoard*>(mAction);
}

// The tooltip form gives " mp3, wav, m4a" and so on; the filter form gives "(*.mp3 *.wav ...
// *.aiff )", with a space before the closing bracket.
QString FormSoundBoard::supportedFormatsText(bool forTooltip) const
{
    QString text;
    for (const QString& extension : mSupportedExtensions) {
        if (forTooltip)
            text += QCoreApplication::translate("FormSoundBoard", " %1,").arg(extension);
        else
            text += QStringLiteral("*.") + extension + QLatin1Char(' ');
    }
    if (forTooltip) {
        // Removes the comma after the last entry. This takes one character, so a translation of "
        // %1," has to end in a single separator.
        text.chop(1);
        return text;
    }
    return QLatin1Char('(') + text + QLatin1Char(')');
}

// A dialog that is still open blocks a second one. show() returns at once, and the chosen file
// arrives later in applyAudioFile() through the callback.
void FormSoundBoard::SelectFile()
{
    if (!soundBoardAction() || mFileDialog)
        return;
    const QString filter = QCoreApplication::translate("FormSoundBoard", "Sounds %1").arg(supportedFormatsText(false));
    QFileDialog* dialog = makeFormFileDialog(this, &mFileDialog, QString(), QString(), QString(),
                                             [this](const QString& file) { applyAudioFile(file); });
    dialog->setDirectory(QString());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(filter);
    dialog->show();
}

// Shared by the dialog and the drop. The action gets the path first, then the title is settled,
// then the profile is saved, and only after that are the views refreshed.
void FormSoundBoard::applyAudioFile(const QString& chosen)
{
    KA_SoundBoard* sound = soundBoardAction();
    if (!sound)
        return;
    // An empty path (a dropped web link) keeps the key's sound, and its
    // playback.
    const QString path = QDir::toNativeSeparators(chosen);
    if (path.isEmpty())
        return;
    const std::string pathUtf8 = path.toStdString();
    // Compared after the separators are converted, so choosing the current file again neither
    // stops its playback nor saves.
    if (pathUtf8 == sound->GetPath())
        return;

    sound->SetPath(pathUtf8);
    // Without a profile the action and the display still change, but no title is derived and
    // nothing is saved.
    if (mProfile) {
        const std::string fileName = OrvFile_GetFileName(pathUtf8);
        if (mTitleEdit && mTitleEdit->toPlainText().isEmpty())
            setTitleFromFileName(fileName);
        mAction->CreateSettingsRecord(mProfile->GetActionSettingsAt(mKeyPosition));
        // setTitleFromFileName() fills the field with its signals blocked, so the title has to be
        // handed to the action here, before the save.
        if (mTitleEdit)
            mAction->SetTitle(mTitleEdit->toPlainText().toStdString());
        saveProfile();
    }
    // The key may have switched state since the form opened; the update is sent only while the
    // edited state is the current one.
    if (mEditedState == mAction->GetCurrentStateIndex())
        emitFormUpdateContent(mAction);
    detailview::redrawThumbnail(this);
    updateResetIconMenuItem();
    // Without the blocker, a field being edited would report the displayed text as typed, and
    // onPathTextChanged() would store it and save again.
    const QSignalBlocker blocker(mUi->le_path);
    showPathInField(path, mUi->le_path);
}

void FormSoundBoard::setTitleFromFileName(const std::string& fileName)
{
    if (!mTitleEdit)
        return;
    std::string base = fileName;
    const std::string extension = OrvFile_GetExtension(fileName);
    if (!extension.empty()) {
        // Searches from the end, so the same letters earlier in the name are left alone.
        const size_t at = fileName.rfind(extension);
        if (at != std::string::npos)
            base = fileName.substr(0, at);
    }
    QString title = QString::fromStdString(base);
    const QVector<uint> codePoints = title.toUcs4();
    // Counts code points, so a character outside the basic plane is not split. "Thunderstorm" has
    // 12 and becomes "Thunderst.", while a name of exactly 10 stays whole.
    if (codePoints.size() > 10)
        title = QString::fromUcs4(codePoints.constData(), 9) + QLatin1Char('.');
    const QSignalBlocker blocker(mTitleEdit);
    mTitleEdit->setPlainText(title);
}

void FormSoundBoard::onPathFieldResized()
{
    KA_SoundBoard* sound = soundBoardAction();
    // While the user edits, the field keeps the whole path.
    if (!sound || mUi->le_path->hasFocus())
        return;
    // The text is rebuilt from the action's path, not from the field, whose displayed text need
    // not be the whole path.
    const QSignalBlocker blocker(mUi->le_path);
    showPathInField(QString::fromStdString(sound->path), mUi->le_path);
}

// Gives the field the whole path to edit and the slot that follows the typing;
// onFocussedOutPathField() ends this again.
void FormSoundBoard::onFocussedInPathField()
{
    KA_SoundBoard* sound = soundBoardAction();
    if (!sound)
        return;
    mUi->le_path->beginEditing(QString::fromStdString(sound->path), this, SLOT(onPathTextChanged()));
}

void FormSoundBoard::onFocussedOutPathField()
{
    // Stops following first, so that rewriting the field for display is not stored as a typed
    // path. The text read below is still the one the user edited.
    mUi->le_path->stopFollowingTyping(this, SLOT(onPathTextChanged()));
    const QSignalBlocker blocker(mUi->le_path);
    showPathInField(mUi->le_path->toPlainText(), mUi->le_path);
}

// Runs for each change of the text. Unlike applyAudioFile() it converts no separators and accepts
// an empty text, so clearing the field clears the key's path.
void FormSoundBoard::onPathTextChanged()
{
    KA_SoundBoard* sound = soundBoardAction();
    if (!sound)
        return;
    const QString text = mUi->le_path->toPlainText();
    // Read before the save. A change that came in without the focus then gives the field the
    // focus.
    const bool hadFocus = mUi->le_path->hasFocus();
    sound->SetPath(text.toStdString()); // exactly as typed
    saveProfile();
    if (!hadFocus)
        mUi->le_path->setFocus(Qt::OtherFocusReason);
}

void FormSoundBoard::onPathTextDragEntered()
{
    mUi->le_path->markDragOver(this, SLOT(onPathTextChanged()));
}

void FormSoundBoard::onPathTextDragLeaved()
{
    mUi->le_path->clearDragMark();
    // A drag over the field being edited does not end the editing.
    if (mUi->le_path->hasFocus())
        onFocussedInPathField();
}

void FormSoundBoard::onPathTextDropped(QDropEvent* e)
{
    const QMimeData* data = e ? e->mimeData() : nullptr;
    // Only the first of several dropped files counts. For a web address toLocalFile() returns an
    // empty string, which applyAudioFile() ignores.
    if (data && data->hasUrls() && !data->urls().isEmpty())
        applyAudioFile(data->urls().first().toLocalFile());
    // Resumes editing with the action's path, which by now is the dropped file if it was accepted.
    if (mUi->le_path->hasFocus())
        onFocussedInPathField();
}

void FormSoundBoard::onEffectSelectionChanged(int inIndex)
{
    KA_SoundBoard* sound = soundBoardAction();
    if (!sound)
        return;
    sound->actionType = mUi->cb_Effects->itemData(inIndex).toInt(); // 0 for no item
    saveProfile();
}

// Called for each value the slider reports, so dragging from 50 to 53 can save up to three times.
void FormSoundBoard::onVolumeChanged(int inNewVolume)
{
    KA_SoundBoard* sound = soundBoardAction();
    if (!sound)
        return;
    sound->SetVolume(inNewVolume);
    saveProfile();
}
