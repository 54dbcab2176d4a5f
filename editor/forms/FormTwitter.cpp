/*
 * Edits one tweet key: its account, message and attachment. The constructor connects the fields
 * only when the action is on a displayed page, is the tweet key and an account manager is there,
 * so later methods test mTweet or mAccounts before working. Message edits go through
 * onMsgTextChanged; the dialog, a drop and the remove button all end in setAttachment. Both write
 * into the KA_PostTweet first and then save the profile. showAttachment draws a path without
 * storing it in the action, which lets a resize call it again.
 */
#include "editor/forms/FormTwitter.h"

#include "actions/KTXAction.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/integrations/KA_PostTweet.h"
#include "editor/DetailView.h"
#include "editor/forms/AccountFormPart.h"
#include "editor/forms/FormLineDraggable.h"
#include "editor/forms/FormTextEdit.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/ClickLabel.h"
#include "gui/FileExtensions.h"
#include "gui/KTXComboBox.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScale.h"
#include "gui/StyledMessageBox.h"
#include "gui/WidgetStyles.h"
#include "services/accounts/AccountAbstract.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr char kTweetUUID[] = "com.korvain.tessalypad.twitter.tweet";
// Equals the class name, which is the context tr() uses, so texts marked with QT_TRANSLATE_NOOP
// here are found by tr() in setAttachment.
constexpr char kContext[] = "FormTwitter";
constexpr int kMax = 16777215;
// Builds the byte limits and turns them back into the number shown: 15728640 / 1048576 gives 15.
constexpr qint64 kMiB = 1048576;
constexpr qint64 kImageLimit = 5 * kMiB;
constexpr qint64 kVideoLimit = 15 * kMiB;

// The lower-cased extension (with its dot) of the path's last component.
QString lowerExtension(const QString& path)
{
    // The comparisons below use lower-case literals with the dot, so "Clip.MP4" has to come out as
    // ".mp4".
    return QString::fromStdString(OrvFile_GetExtension(OrvFile_GetFileName(path.toStdString()))).toLower();
}

// The size limit of the path's kind and the text that names it when a file
// is above it.
struct MediaKind
{
    // In bytes. A file of exactly this size is still taken.
    qint64 limit;
    // The untranslated source text with a %1 for the megabytes; setAttachment translates it when
    // it is needed.
    const char* tooBig;
};

// Decides by the extension alone, not by the content. Whatever is not a listed video or GIF gets
// the image limit and text, a ".txt" file included.
MediaKind mediaKindOf(const QString& path)
{
    const QString extension = lowerExtension(path);
    if (extension == QLatin1String(".mp4") || extension == QLatin1String(".mov"))
        return {kVideoLimit, QT_TRANSLATE_NOOP("FormTwitter", "The file size of a video can't exceed %1 MB.")};
    if (extension == QLatin1String(".gif"))
        return {kVideoLimit, QT_TRANSLATE_NOOP("FormTwitter", "The file size of a GIF can't exceed %1 MB.")};
    return {kImageLimit, QT_TRANSLATE_NOOP("FormTwitter", "The file size of an image can't exceed %1 MB.")};
}

// The picture of the attachment field for the path: "folder", "gif",
// "video", "image", "" for an existing file of another kind, and
// "attachment_missing" for a path that names nothing.
std::string attachmentIconName(const QString& path)
{
    const std::string utf8 = path.toStdString();
    // Tested before the extension, so a folder named "trip.gif" gets the folder picture.
    if (OrvFile_DirectoryExists(utf8))
        return "folder";
    // Reached for a name typed in the dialog and also for a stored path whose file has since been
    // moved or deleted.
    if (!OrvFile_FileExists(utf8))
        return "attachment_missing";
    const QString extension = lowerExtension(path);
    if (extension == QLatin1String(".gif"))
        return "gif";
    if (extension == QLatin1String(".mp4") || extension == QLatin1String(".mov"))
        return "video";
    if (extension == QLatin1String(".png") || extension == QLatin1String(".jpg") || extension == QLatin1String(".webp"))
        return "image";
    // An empty name tells showAttachment to draw the text without a picture.
    return "";
}

} // namespace

void FormTwitterUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("FormTwitter"));
    form->resize(516, 242);
    // Has to run first: the rows below are placed by looking up positions in the layouts it
    // creates.
    common.setupUi(form);

    // The account chooser, in the common content row after le_titleSpacing_3.
    cb_account = formChoiceBox(form, "cb_account");
    cb_account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    common.horizontalLayout_2->addWidget(cb_account);

    // The captions of the message and attachment rows, under "Account:"; the
    // message caption stands at the top of its field-and-counter block.
    const int captionEnd = common.verticalLayout_2->indexOf(common.captionEndSpacer);
    lb_text_status = formCaptionLabel(form, "lb_text_status");
    // The index was taken before the inserts, so the three items go in at captionEnd, +1 and +2
    // and captionEndSpacer stays behind them.
    common.verticalLayout_2->insertWidget(captionEnd, lb_text_status);
    // Takes up room beside the rest of the message block, which is 45 for the field plus 18 for
    // the counter, before the attachment caption follows.
    messageCaptionSpacer = new QSpacerItem(0, 27, QSizePolicy::Minimum, QSizePolicy::Fixed);
    common.verticalLayout_2->insertItem(captionEnd + 1, messageCaptionSpacer);
    lb_text2 = formCaptionLabel(form, "lb_text2");
    common.verticalLayout_2->insertWidget(captionEnd + 2, lb_text2);

    // The message row: the field over its counter.
    const int editorEnd = common.verticalLayout_4->indexOf(common.horizontalLayout_2) + 1;
    horizontalLayout_msg = new QHBoxLayout();
    horizontalLayout_msg->setObjectName(QStringLiteral("horizontalLayout_msg"));
    horizontalLayout_msg->setSpacing(0);
    le_titleSpacing_msg = formRowSpacer(form, "le_titleSpacing_msg");
    le_titleSpacing_msg->setFixedSize(10, 45);
    horizontalLayout_msg->addWidget(le_titleSpacing_msg, 0, Qt::AlignTop);
    verticalLayout_msg = new QVBoxLayout();
    verticalLayout_msg->setObjectName(QStringLiteral("verticalLayout_msg"));
    verticalLayout_msg->setSpacing(0);
    te_msg = new FormTextEdit(form);
    te_msg->setObjectName(QStringLiteral("te_msg"));
    te_msg->setFixedHeight(45);
    te_msg->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    te_msg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    te_msg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this, FormTextEdit would swallow Tab and the keyboard could not leave the field with
    // it.
    te_msg->setTabChangesFocus(true);
    // Pasted formatting is dropped, in keeping with the message being stored through
    // toPlainText().
    te_msg->setAcceptRichText(false);
    verticalLayout_msg->addWidget(te_msg);
    lb_charNum = new ClickLabel(form);
    lb_charNum->setObjectName(QStringLiteral("lb_charNum"));
    lb_charNum->setMinimumSize(45, 18);
    lb_charNum->setMaximumSize(kMax, 18);
    lb_charNum->setAlignment(Qt::AlignRight | Qt::AlignTop);
    verticalLayout_msg->addWidget(lb_charNum);
    horizontalLayout_msg->addLayout(verticalLayout_msg);
    common.verticalLayout_4->insertLayout(editorEnd, horizontalLayout_msg);

    // The attachment row: the field, the remove button (while an attachment
    // is set) or the browse button (while none is).
    horizontalLayout_att = new QHBoxLayout();
    horizontalLayout_att->setObjectName(QStringLiteral("horizontalLayout_att"));
    horizontalLayout_att->setSpacing(0);
    le_titleSpacing_att = formRowSpacer(form, "le_titleSpacing_att");
    horizontalLayout_att->addWidget(le_titleSpacing_att);
    le_path = new FormLineDraggable(form);
    le_path->setObjectName(QStringLiteral("le_path"));
    le_path->setFixedHeight(25);
    le_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    le_path->setAcceptDrops(true);
    le_path->setTextInteractionFlags(Qt::TextEditable);
    le_path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    le_path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    le_path->setCursorWidth(0);
    le_path->setAcceptRichText(false);
    // Keeps the name on one line; showAttachment does the fitting by shortening the text itself.
    le_path->setLineWrapMode(QTextEdit::NoWrap);
    horizontalLayout_att->addWidget(le_path);
    pb_removeAtt = new QPushButton(form);
    pb_removeAtt->setObjectName(QStringLiteral("pb_removeAtt"));
    pb_removeAtt->setFixedSize(20, 20);
    pb_removeAtt->setFocusPolicy(Qt::NoFocus);
    // Hidden at first to match an empty field. From then on showAttachment shows either this
    // button or the browse button.
    pb_removeAtt->hide();
    horizontalLayout_att->addWidget(pb_removeAtt);
    attachmentSpacer = new QSpacerItem(4, 36, QSizePolicy::Fixed, QSizePolicy::Fixed);
    horizontalLayout_att->addItem(attachmentSpacer);
    tb_browser = formBrowseButton(form);
    horizontalLayout_att->addWidget(tb_browser);
    // editorEnd is the place just after the account row, so the rows read account, message,
    // attachment from top to bottom.
    common.verticalLayout_4->insertLayout(editorEnd + 1, horizontalLayout_att);

    retranslateUi();
}

// Blanks the counter as well, so a call on a filled form needs onMsgTextChanged afterwards to
// bring the figures back.
void FormTwitterUi::retranslateUi()
{
    common.retranslateUi(kContext);
    // Set after the common call, so this caption stands whatever text the common set gave the
    // label.
    common.lb_text1->setText(QCoreApplication::translate(kContext, "Account:"));
    lb_text_status->setText(QCoreApplication::translate(kContext, "Message:"));
    lb_text2->setText(QCoreApplication::translate(kContext, "Attachment:"));
    tb_browser->setText(QStringLiteral("..."));
    lb_charNum->setText(QString());
    pb_removeAtt->setText(QString());
}

FormTwitter::FormTwitter(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent)
    : DetailViewForm(profile, position, action, parent), mUi(new FormTwitterUi)
{
    setObjectName(QStringLiteral("FormTwitter"));
    mUi->setupUi(this);
    if (!gridModel())
        return; // no displayed page holds the action: the form stays bare

    mEditedState = action->GetCurrentStateIndex();
    // On either return mTweet stays null, and the slots and setAttachment then do nothing.
    if (action->GetUUID() != kTweetUUID)
        return;
    mTweet = dynamic_cast<KA_PostTweet*>(action);
    if (!mTweet)
        return;

    mUi->common.bind(this, false); // no refresh function: pb_refresh stays a bare button
    detailview::setupCommonUi(this, detailview::formHeader(action), false);

    // The callback writes the account id into the action. It uses mTweet unchecked, which holds
    // because this part is created only after the cast has succeeded.
    mAccounts = new AccountFormPart(this, mUi->cb_account, AccountTypeTwitter, kContext,
                                    [this](const QString& id) { mTweet->accountId = id; });
    if (!mAccounts->fill()) {
        delete mAccounts; // no account manager: the combo stays empty and nothing is connected
        // Must be null and not dangling: selectAccount, syncContent and onMsgTextChanged test it
        // to recognise a form without accounts.
        mAccounts = nullptr;
        return;
    }

    applyWidgetStyle(mUi->common.lb_text1, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text_status, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->lb_text2, kStyleFieldLabel, QString());
    applyWidgetStyle(mUi->te_msg, kStyleInputField, QString());
    applyWidgetStyle(mUi->lb_charNum, kStyleCounterLabel, QString());
    applyWidgetStyle(mUi->le_path, kStyleTextEdit, QString());
    applyWidgetStyle(mUi->pb_removeAtt, kStyleCloseButton, QString());
    mUi->te_msg->setPlaceholderText(tr("You can only repost this tweet every 12 hours."));

    // Fills the form before textChanged is connected. It calls onMsgTextChanged itself, so merely
    // opening the form stores the message cut to the limit and saves the profile.
    syncContent();

    // At least 25 wide, more if the font needs it: a text 12 wide gives 25, one 31 wide gives 31.
    mUi->tb_browser->setMinimumWidth(
        qMax(25, mUi->tb_browser->fontMetrics().horizontalAdvance(mUi->tb_browser->text())));
    mUi->le_path->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mUi->le_path->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mUi->le_path->setCursorWidth(0);

    // SIGNAL and SLOT are matched by text at run time, so renaming a slot still compiles but
    // breaks the connection.
    KTXSafeConnect::Connect(mUi->te_msg, SIGNAL(textChanged()), this, SLOT(onMsgTextChanged()));
    KTXSafeConnect::Connect(mUi->cb_account, SIGNAL(currentIndexChanged(int)), this, SLOT(onAccountIndexChanged(int)));

    // Uses the width the field has at this moment. The resized signal connected next repeats the
    // drawing once the layout gives it another width.
    showAttachment(mTweet->attachPatch);
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(resized()), this, SLOT(onPathFieldResized()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragEntered(QDragEnterEvent*)), this,
                            SLOT(onPathTextDragEntered(QDragEnterEvent*)));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dragLeaved()), this, SLOT(onPathTextDragLeaved()));
    KTXSafeConnect::Connect(mUi->le_path, SIGNAL(dropped(QDropEvent*)), this, SLOT(onPathTextDropped(QDropEvent*)));
    KTXSafeConnect::Connect(mUi->pb_removeAtt, SIGNAL(clicked()), this, SLOT(onCloseClicked()));
    KTXSafeConnect::Connect(mUi->tb_browser, SIGNAL(clicked(bool)), this, SLOT(onBrowserBtuPressed()));
}

FormTwitter::~FormTwitter()
{
    if (mMediaDialog)
        mMediaDialog->close(); // it deletes itself
    mMediaDialog = nullptr;
    // No signal of the fields may reach the form while it goes.
    mUi->le_path->disconnect(this);
    mUi->te_msg->disconnect(this);
    // Frees only the struct of pointers. The widgets are children of the form and go later, in the
    // base destructor, which is why the disconnects come first: a late signal would run a slot
    // that reads mUi.
    delete mUi;
    mUi = nullptr;
}

int FormTwitter::accountType()
{
    // Goes by the UUID and not by mTweet, so the answer does not depend on how far the constructor
    // got.
    return mAction && mAction->GetUUID() == kTweetUUID ? 1 : 0;
}

void FormTwitter::selectAccount(QString name)
{
    if (mAccounts)
        mAccounts->selectAccount(name);
}

void FormTwitter::syncContent()
{
    if (!mTweet || !mAccounts)
        return; // no account manager
    const QString name = mAccounts->loadStoredAccount(mTweet->accountId);
    {
        // Plain text whatever it looks like: a tweet such as "<b>x</b>" is
        // shown and kept as typed.
        const QSignalBlocker blocker(mUi->te_msg);
        mUi->te_msg->setPlainText(mTweet->msg);
    }
    // textChanged was blocked above, so this one direct call updates the counter and the stored
    // text.
    onMsgTextChanged();
    mAccounts->selectAccount(name);
}

void FormTwitter::onMsgTextChanged()
{
    if (!mTweet || !mAccounts)
        return;
    // One call both sets the label and returns the text to keep: with 300 code units typed, the
    // field holds 300 and the action gets at most 280.
    mTweet->msg = mAccounts->updateCounter(mUi->lb_charNum, mUi->te_msg->toPlainText(), kMessageLimit);
    saveProfile();
}

void FormTwitter::onAccountIndexChanged(int idx)
{
    if (mAccounts)
        mAccounts->pick(idx);
}

void FormTwitter::openAccounts()
{
    AccountFormPart::openAccountsTab();
}

void FormTwitter::onClickFeatureButton(ClickLabel* clb, QMouseEvent* e)
{
    DetailViewForm::onClickFeatureButton(clb, e);
    // Comes last so that the form shows what the shared handling left in the action. It also
    // saves, through onMsgTextChanged.
    syncContent();
}

// Rebuilds the field from nothing on each call. It changes widgets and the last-folder setting but
// not the action, so it may be called with the stored path at any time after setup.
void FormTwitter::showAttachment(const QString& path)
{
    FormLineDraggable* field = mUi->le_path;
    // Keeps the rebuild from raising the field's own signals, among them resized(), whose slot
    // calls this method again.
    const QSignalBlocker blocker(field);
    if (path.isEmpty()) {
        field->clear();
        field->setToolTip(QString());
        mUi->attachmentSpacer->changeSize(4, 36, QSizePolicy::Fixed, QSizePolicy::Fixed);
        mUi->tb_browser->show();
        mUi->pb_removeAtt->hide();
        // A spacer does not tell its layout about a new size; without this the row would keep the
        // old spacing.
        mUi->horizontalLayout_att->invalidate();
        return;
    }
    mUi->attachmentSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    mUi->tb_browser->hide();
    mUi->pb_removeAtt->show();
    mUi->horizontalLayout_att->invalidate();

    // The kind's picture, at the size it stands for on the screen.
    const std::string iconName = attachmentIconName(path);
    QString resource;
    QImage icon;
    if (!iconName.empty()) {
        resource = QString::fromStdString(resourceImagePath(iconName, "png", kResourceImageForScreen));
        icon = QImage(resource);
    }
    // Turns image pixels into layout units: a picture 40 pixels wide with a ratio of 2 takes up
    // 20.
    const qreal ratio = icon.isNull() ? 1.0 : icon.devicePixelRatio();
    const QSizeF iconSize = icon.isNull() ? QSizeF() : QSizeF(icon.width() / ratio, icon.height() / ratio);

    // The name, shortened from the front until it fits.
    const QString name = QString::fromStdString(OrvFile_GetFileName(path.toStdString()));
    // Valid for the drawn text because it is inserted below with a plain format, that is, in the
    // field's font.
    const QFontMetricsF metrics(field->font());
    // What the name cannot use. With a margin of 4, two spaces of 4 each and a picture of 16 this
    // is 28, so a field 200 wide leaves less than 172 for the text.
    const qreal fixedWidth =
        field->document()->documentMargin() + metrics.horizontalAdvance(QStringLiteral("  ")) + iconSize.width();
    const qreal available = field->width();
    QString text = QLatin1Char(' ') + name;
    if (fixedWidth + metrics.horizontalAdvance(text) >= available) {
        // Cuts from the front to keep the extension visible: "holiday.png" becomes "
        // ...oliday.png", then " ...liday.png", until it fits. If nothing fits, the last round
        // leaves just " ...".
        for (int drop = 1; drop <= name.size(); ++drop) {
            // If the name starts with a two-unit character, dropping one unit would leave its
            // second half, so that step is skipped. The size test keeps at() inside the string on
            // the last round.
            if (drop < name.size() && name.at(drop).isLowSurrogate())
                continue; // never half a character
            text = QStringLiteral(" ...") + name.mid(drop);
            if (fixedWidth + metrics.horizontalAdvance(text) < available)
                break;
        }
    }

    // Stores the parent folder, also when the attachment is itself a folder: "/a/b" gives "/a". An
    // empty path has returned above and leaves the setting alone.
    Settings::SetTwitterAttachmentsLastPath(QFileInfo(path).path().toStdString());
    field->setToolTip(path);
    // The text in the field's own format (not the picture's, which the last
    // cursor position would hand on), the picture in front of it.
    QTextDocument* document = field->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.insertText(text, QTextCharFormat());
    if (!icon.isNull()) {
        // clear() has dropped the document's resources too, so the picture is registered again
        // under the name the format refers to.
        document->addResource(QTextDocument::ImageResource, QUrl(resource), icon);
        QTextImageFormat format;
        format.setName(resource);
        format.setWidth(iconSize.width());
        format.setHeight(iconSize.height());
        format.setVerticalAlignment(QTextCharFormat::AlignBaseline);
        // After insertText the cursor stands behind the name; the picture belongs in front of it.
        cursor.movePosition(QTextCursor::Start);
        cursor.insertImage(format);
    }
    // A new cursor stands at the start without a selection, which brings the picture into view and
    // removes the highlight a drag has set.
    field->setTextCursor(QTextCursor(document));
}

void FormTwitter::setAttachment(const QString& chosen)
{
    if (!mTweet)
        return;
    // Done before the comparison, so on Windows "C:/a.png" from the dialog equals a stored
    // "C:\a.png".
    const QString path = QDir::toNativeSeparators(chosen);
    if (path == mTweet->attachPatch)
        return;

    const QFileInfo info(path);
    // Folders, missing files and the empty path count as 0 and so pass the size check.
    const qint64 size = !path.isEmpty() && info.isFile() ? info.size() : 0;
    const MediaKind kind = mediaKindOf(path);
    // A picture of 5242880 bytes passes, one byte more is refused. Nothing has been changed yet,
    // so a refusal leaves the former attachment in place.
    if (size > kind.limit) {
        showStyledMessageBox(tr("The file \"%1\" cannot be uploaded to Twitter")
                                 .arg(QString::fromStdString(OrvFile_GetFileName(path.toStdString()))),
                             tr(kind.tooBig).arg(kind.limit / kMiB), tr("OK"), QString(), false, QString(), nullptr,
                             false);
        return;
    }

    showAttachment(path);
    // Must precede the save and the redraw below, which both work from the action.
    mTweet->attachPatch = path;
    saveProfile();
    emitFormUpdateContent(mAction);
    // The key's picture shows whether it carries an attachment.
    detailview::setIconPixmap(
        mIconLabel, renderActionKeyImageForCurrentState(mProfile, mKeyPosition, mAction, isHighDpiScreen(), false),
        mIconLabel && mIconLabel->mSelected);
}

QString FormTwitter::droppablePath(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    // Empty for an address that is not a local file, such as a picture dragged from a web page.
    const QString path = data->urls().first().toLocalFile();
    if (path.isEmpty())
        return QString();
    if (OrvFile_DirectoryExists(path.toStdString()))
        return path;
    // The test needs the lower-cased extension. It does not check that the file exists;
    // setAttachment and showAttachment cope with a missing one.
    return twitterMediaFileExtensions().contains(lowerExtension(path)) ? path : QString();
}

void FormTwitter::onPathTextDragEntered(QDragEnterEvent* e)
{
    if (!e || droppablePath(e->mimeData()).isEmpty())
        return; // left unaccepted: the drop is refused
    e->acceptProposedAction();
    // The highlight marks the field as a target; onPathTextDragLeaved takes it away when the drag
    // moves off.
    mUi->le_path->selectAll();
}

void FormTwitter::onPathTextDragLeaved()
{
    QTextCursor cursor = mUi->le_path->textCursor();
    cursor.clearSelection();
    mUi->le_path->setTextCursor(cursor);
}

void FormTwitter::onPathTextDropped(QDropEvent* e)
{
    const QString path = e ? droppablePath(e->mimeData()) : QString();
    if (path.isEmpty())
        return;
    // Accepted before setAttachment, which may still turn the file down for its size and show a
    // message.
    e->acceptProposedAction();
    setAttachment(path);
}

void FormTwitter::onPathFieldResized()
{
    // The shortening is fixed at drawing time, so a wider field shows more of the name only after
    // a new drawing.
    if (mTweet)
        showAttachment(mTweet->attachPatch);
}

void FormTwitter::onBrowserBtuPressed()
{
    // One dialog at a time: a further click while it is open does nothing.
    if (!mTweet || mMediaDialog)
        return;

    QStringList patterns;
    // Each entry starts with its dot, so ".mp4" gives "*.mp4", and the joined list reads like
    // "*.mp4 *.gif" inside the filter's brackets.
    for (const QString& extension : twitterMediaFileExtensions())
        patterns << QLatin1Char('*') + extension;
    const QString filter = tr("Twitter Media (%1)").arg(patterns.join(QLatin1Char(' ')));
    const std::string last = Settings::GetTwitterAttachmentsLastPath();
    // The remembered folder may be gone by now, in which case the dialog starts in the pictures
    // folder.
    const QString start =
        !last.empty() && OrvFile_DirectoryExists(last) ? QString::fromStdString(last) : picturesStartFolder();

    // mMediaDialog is handed over by address because the guard above and the destructor depend on
    // it being null once the dialog is gone.
    QFileDialog* dialog = makeFormFileDialog(this, &mMediaDialog, tr("Select Twitter Media"), start, filter,
                                             [this](const QString& file) { setAttachment(file); });
    // Lets the user enter a name that does not exist; setAttachment then counts its size as 0 and
    // the field shows the missing picture.
    dialog->setFileMode(QFileDialog::AnyFile);
    // Returns at once. The chosen file arrives later through the callback.
    dialog->show();
}

void FormTwitter::onCloseClicked()
{
    // Removal takes the same way as a choice: the empty path passes the size check, clears the
    // field, is stored and saved, and the key is redrawn.
    setAttachment(QString());
}
