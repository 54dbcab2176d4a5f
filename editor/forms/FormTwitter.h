// The property form of the tweet key ("twitter.tweet"). Below the common
// widgets it has the account chooser, the message with its character
// counter (280 UTF-16 code units; the field keeps everything typed, the key
// stores the text cut to the limit), and the attachment: one picture, GIF
// or video file, or a folder the service picks a media file from.
//
// The attachment is chosen in a file dialog (any name, even of a file that
// does not exist) or dropped onto the attachment field (only the first item
// of a drag, and only a folder or a file with a media extension). A file
// above the size limit of its kind (5 MiB for pictures and any other file,
// 15 MiB for GIFs and videos) is refused with a message. The field shows an
// icon of the kind and the name, shortened from the front to the field's
// width, with the whole path as tooltip; the remove button clears it.
//
// Every change goes straight into the key's KA_PostTweet and the profile is
// saved at once; a new attachment also redraws the key, whose picture shows
// whether it carries one.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>

class AccountFormPart;
class ClickLabel;
class FormLineDraggable;
class FormTextEdit;
class KA_PostTweet;
class KTXComboBox;
class QDragEnterEvent;
class QDropEvent;
class QFileDialog;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

// The widgets of the form: the common set with the account chooser in its
// content row, then the message row (the field over its counter) and the
// attachment row.
struct FormTwitterUi
{
    FormCommonUi common;
    KTXComboBox* cb_account = nullptr; // in the common content row, captioned by lb_text1
    // Message row.
    QLabel* lb_text_status = nullptr;
    QSpacerItem* messageCaptionSpacer = nullptr;
    QHBoxLayout* horizontalLayout_msg = nullptr;
    QLabel* le_titleSpacing_msg = nullptr;
    QVBoxLayout* verticalLayout_msg = nullptr;
    FormTextEdit* te_msg = nullptr;
    ClickLabel* lb_charNum = nullptr;
    // Attachment row.
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayout_att = nullptr;
    QLabel* le_titleSpacing_att = nullptr;
    FormLineDraggable* le_path = nullptr;
    QPushButton* pb_removeAtt = nullptr;
    QSpacerItem* attachmentSpacer = nullptr; // 4 x 36 without attachment, 0 x 0 with one
    QToolButton* tb_browser = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class FormTwitter : public DetailViewForm
{
    Q_OBJECT

public:
    // The most UTF-16 code units a tweet keeps.
    static constexpr int kMessageLimit = 280;

    FormTwitter(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    // Closes a media dialog that is still open.
    ~FormTwitter() override;

    const FormTwitterUi& ui() const { return *mUi; }
    // The open media dialog; null when none.
    QFileDialog* mediaDialog() const { return mMediaDialog; }

    // 1 (Twitter) for the tweet key, else 0.
    int accountType() override;
    void selectAccount(QString name) override;

private slots:
    void onCloseClicked();
    void onAccountIndexChanged(int idx);
    void onMsgTextChanged();
    void openAccounts();
    void onPathTextDragEntered(QDragEnterEvent* e);
    void onPathTextDragLeaved();
    void onPathTextDropped(QDropEvent* e);
    void onPathFieldResized();
    void onBrowserBtuPressed();
    // The shared handling, then the account and message read again.
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);

private:
    // The account and the message into the form.
    void syncContent();
    // Shows the path in the attachment field (see the header comment) and
    // remembers its folder as the start of the media dialog.
    void showAttachment(const QString& path);
    // Takes a chosen or dropped path: refused above its kind's size limit,
    // else shown, stored, saved and the key redrawn. The stored path again
    // changes nothing.
    void setAttachment(const QString& path);
    // The local path of the first item of a drag when it is a folder or a
    // file with a media extension; empty otherwise.
    static QString droppablePath(const QMimeData* data);

    FormTwitterUi* mUi = nullptr;
    KA_PostTweet* mTweet = nullptr;       // set only for the tweet key
    AccountFormPart* mAccounts = nullptr; // a child of the form
    QFileDialog* mMediaDialog = nullptr;  // while open; deletes itself on close
};
