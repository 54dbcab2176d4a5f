// The property form of the nine Streamlabs keys (test alert, pause, mute,
// media sharing, skip, credits, tip jar, wheel, alert profile). Below the
// common widgets it has the account chooser of the service-key forms
// (AccountFormPart: the linked Streamlabs accounts, "Add Account"), and per
// key:
// - the test alert: "Message:" with a multi-line field (Tab typed into the
//   text, no limit); every change is stored in the key and the profile is
//   saved, so a typed message is never lost;
// - the credits: the note "Only works when you're live";
// - the alert profile: "Profile:" with the account's alert profiles and the
//   header's Refresh button, which asks the service for the list again. A
//   list that arrives (queued, from any Streamlabs account's service; only
//   the key's own account counts) shows the stored profile, else the one
//   active on the service, else the first, and writes that choice into the
//   key without saving; a pick by the user saves.
// The pause, mute and media-sharing keys offer their two states; the form
// always opens on the first.
//
// GUI thread only.
#pragma once

#include "editor/forms/DetailViewForm.h"
#include "editor/forms/FormCommonUi.h"

#include <QString>
#include <QVariantList>

class AccountFormPart;
class FormTextEdit;
class KA_Streamlabs;
class KTXComboBox;
class QHBoxLayout;
class QLabel;

// The widgets of the form: the common set with "Account:" and the account
// combo in its content row, then the note row, the profile row and the
// message row, each with its caption in the caption column.
struct Form4Ui
{
    FormCommonUi common;
    QLabel* lb_text1 = nullptr; // the common lb_text1: "Account:"
    KTXComboBox* cb_account = nullptr;
    QHBoxLayout* horizontalLayout_note = nullptr;
    QLabel* onlyWorkForLiveLabel = nullptr;
    // Profile row: caption, indent, combo.
    QHBoxLayout* horizontalLayout_profileCaption = nullptr;
    QLabel* lb_text2 = nullptr;
    QHBoxLayout* horizontalLayout_profile = nullptr;
    QLabel* le_titleSpacing_profile = nullptr;
    KTXComboBox* cb_profile = nullptr;
    // Message row: caption, indent, field.
    QHBoxLayout* horizontalLayout_msgCaption = nullptr;
    QLabel* lb_text3 = nullptr;
    QHBoxLayout* horizontalLayout_msg = nullptr;
    QLabel* le_titleSpacing_msg = nullptr;
    FormTextEdit* te_msg = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi();
};

class Form4 : public DetailViewForm
{
    Q_OBJECT

public:
    Form4(KTXProfile* profile, KTXKeyPosition position, KTXAction* action, QWidget* parent = nullptr);
    ~Form4() override;

    const Form4Ui& ui() const { return *mUi; }
    // The account chooser; null while the form is bare.
    AccountFormPart* accountPart() const { return mAccounts; }

    // Always Streamlabs (4).
    int accountType() override;
    void selectAccount(QString name) override;

    // Shows the stored account (adopting the first listed one), asks for the
    // alert profiles or loads the message, per key.
    void syncContent();

protected slots:
    // The shared state-button handling, then syncContent.
    void onClickFeatureButton(ClickLabel* clb, QMouseEvent* e);
    // Asks the account's service for the alert profiles again (no
    // re-creation of the form).
    void onClickRefreshButton();

private slots:
    void onProfileListUpdated(QString accountId, QVariantList profiles);
    void onAccountIndexChanged(int idx);
    void onProfileIndexChanged(int idx);
    void onMsgTextChanged();

private:
    // Asks the service of the key's account for its alert profiles; nothing
    // without a service instance.
    void requestProfiles(bool force);

    Form4Ui* mUi;
    KA_Streamlabs* mStreamlabs = nullptr;
    AccountFormPart* mAccounts = nullptr;
    bool mChangeProfile = false;
    bool mAlert = false;
};
