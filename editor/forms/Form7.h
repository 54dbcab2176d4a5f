// The property form of the Twitch, Mixer and YouTube live-chat keys and the
// Twitter name key (eighteen identifiers). Below the common widgets it has
// the account chooser and, depending on the key, one of: a chat message or
// name with a character counter, a slow-chat, followers-only or commercial
// duration, the game and stream title, or only a note. A Mixer key's form
// notes that Mixer closed (as the Accounts tab does); its rows stay, so that
// the key's settings remain as they were made.
//
// Every change goes straight into the key's action (KA_Twitch, KA_Mixer,
// KA_LiveChat or KA_TwitterName) and the profile is saved at once. The
// message and name fields keep everything typed; the action keeps the text
// up to the key kind's limit (counted in UTF-16 code units). A duration
// stores the number or code held by the chosen entry, whatever its text
// reads in the user's language.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>

class AccountFormPart;
class ClickLabel;
class FormTextEdit;
class KA_LiveChat;
class KA_Mixer;
class KA_Twitch;
class KA_TwitterName;
class KTXComboBox;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QSpacerItem;
class QVBoxLayout;

// The widgets of the form: the common set with the account chooser in its
// content row, then the first note, the stream-title row, the message row
// (the field over its counter, or the duration with its unit) and the
// second note.
struct Form7Ui
{
    FormCommonUi common;
    KTXComboBox* cb_account = nullptr; // in the common content row, captioned by lb_text1
    QLabel* lb_warningMessage = nullptr;
    QSpacerItem* noteCaptionSpacer = nullptr; // beside lb_warningMessage in the captions, when it shows over a row
    // Stream-title row.
    QHBoxLayout* horizontalLayout_status = nullptr;
    QLabel* lb_text_status = nullptr;
    QSpacerItem* statusCaptionSpacer = nullptr;
    QHBoxLayout* horizontalLayout_te_status = nullptr;
    QLabel* le_titleSpacing_status = nullptr;
    FormTextEdit* te_status = nullptr;
    QSpacerItem* statusFieldSpacer = nullptr;
    // Message row.
    QHBoxLayout* horizontalLayout_text2 = nullptr;
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* le_titleSpacing_4 = nullptr;
    QVBoxLayout* verticalLayout_msg = nullptr;
    FormTextEdit* te_msg = nullptr;
    ClickLabel* lb_charNum = nullptr;
    KTXComboBox* cb_duration = nullptr;
    QLabel* lb_sec = nullptr;
    QSpacerItem* durationEndSpacer = nullptr;
    QLabel* lb_warningMessage2 = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form7 : public DetailViewForm
{
    Q_OBJECT

public:
    Form7(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form7() override;

    const Form7Ui& ui() const { return *mUi; }

    // 1 Twitter (the name key), 2 YouTube live chat, 3 Mixer, 5 Twitch by the
    // identifier's prefix; 0 without action or for any other identifier.
    int accountType() override;
    // Shows the first account entry of that display name as current; the
    // action and the profile stay as they are.
    void selectAccount(QString name) override;

    // The character limit of the key's message or name: 50 Twitter, 200
    // YouTube, 360 Mixer, 500 Twitch, 256 otherwise.
    int characterLimit();

    // Reads the account and the key's own value into the form again.
    void syncContent();

public slots:
    // Opens the Preferences dialog at its Accounts tab, as "Add Account" does.
    void openAccounts();

protected slots:
    // The shared state-button handling, then the form is read again.
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);

private slots:
    void onAccountIndexChanged(int idx);
    void onDurationCurrentIndexChanged(QString text);
    // Updates the counter, stores the (cut) message or name, or both titles,
    // and saves.
    void onMsgTextChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Which rows the key shows.
    void setupForAction();
    // The id of the chosen account into the action.
    void writeAccountId(const QString& id);
    bool isKind(const char* suffix) const;

    Form7Ui* mUi;
    AccountFormPart* mAccounts = nullptr; // a child of the form
    int mAccountType = 0;
    QString mUUID;
    KA_Twitch* mTwitch = nullptr;
    KA_LiveChat* mLiveChat = nullptr;
    KA_Mixer* mMixer = nullptr;
    KA_TwitterName* mTwitterName = nullptr;
};
