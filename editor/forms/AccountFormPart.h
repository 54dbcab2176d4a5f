// The account chooser of the service-key forms (Streamlabs, Twitch, Mixer,
// YouTube live chat, Twitter, TipeeeStream): one object per form that owns
// what every such form does with its account combo, and the character
// counter of their message fields.
//
// The combo lists the linked accounts of the form's type in the account
// manager's order (sorted by display name): text = display name, data =
// unique id; then a separator and "Add Account" (invalid data). Without an
// account of the type it reads "No Accounts", a separator, "Add Account".
// Both texts are translated in the form's own context (its class name).
//
// How a form uses it (the order matters: the changes made while the form is
// built must reach none of its slots):
//
//   mAccounts = new AccountFormPart(this, ui->cb_account, AccountTypeTwitch, "Form7",
//                                   [this](const QString& id) { mTwitch->SetAccountId(id); });
//   ...shared widgets, header, setupCommonUi, own rows...
//   if (!mAccounts->fill())             // no account manager: stop here
//       return;
//   syncContent();                      // see below
//   connect cb_account currentIndexChanged(int) to the form's onAccountIndexChanged, then its own slots
//
//   void FormX::syncContent() {
//       const QString name = mAccounts->loadStoredAccount(storedAccountId);  // adopts the first one, saves
//       ...load the form's other fields...
//       mAccounts->selectAccount(name);
//   }
//   int FormX::accountType() override { return mAccounts ? mAccounts->accountType() : 0; }
//   void FormX::selectAccount(QString name) override { if (mAccounts) mAccounts->selectAccount(name); }
//   void FormX::onAccountIndexChanged(int idx) {
//       if (mAccounts->pick(idx) == AccountFormPart::Chosen) { ...per-form follow-up... }
//   }
//   void FormX::openAccounts() { AccountFormPart::openAccountsTab(); }
//
// A form whose action has no account (or that shows no combo) can still use
// the static counter functions. The part is a child of the form and keeps no
// pointer to an account or a service instance: it looks them up at every
// step. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class AccountAbstract;
class KTXComboBox;
class PropertyInspectorBase;
class QLabel;

class AccountFormPart : public QObject
{
    Q_OBJECT

public:
    // Writes the chosen account's unique id into the form's action.
    using IdWriter = std::function<void(const QString& uniqueId)>;
    // Called once per listed account while the combo is filled.
    using AccountVisitor = std::function<void(AccountAbstract* account)>;

    // What a pick in the combo did.
    enum PickResult
    {
        Ignored,    // no manager, "No Accounts", a separator, an unknown account, an index outside the list
        AddAccount, // "Add Account": the preferences' Accounts tab is up, the combo is back, the action unchanged
        Chosen,     // the account's id is written into the action and the profile saved
    };

    // form: the form (also the part's parent); combo: its cb_account; type:
    // the AccountType of the edited action (0: the form lists nothing);
    // context: the form's translation context (its class name, kept as
    // given: pass a string literal); writeId: stores an id in the action.
    AccountFormPart(PropertyInspectorBase* form, KTXComboBox* combo, int type, const char* context, IdWriter writeId);
    ~AccountFormPart() override;

    int accountType() const { return mType; }
    KTXComboBox* combo() const { return mCombo; }

    // Whether a pick must name an existing account of the type before it is
    // written (default true; the TipeeeStream form writes the id unchecked).
    void setChecksPickedAccount(bool check) { mCheckPick = check; }

    // Fills the combo (it must be empty): the accounts, the separator, "Add
    // Account", and "No Accounts" in front, current, when no account is
    // listed. eachAccount, when given, sees every listed account in order.
    // False, with the combo left empty, when there is no account manager.
    bool fill(const AccountVisitor& eachAccount = AccountVisitor());

    // The stored account of the action: its display name when the id names
    // an account of the type. An empty id adopts the first listed account
    // that still exists (written through the IdWriter, its name returned)
    // and saves the profile, also when there is none to adopt. Empty
    // without a manager, for an id of no account, or with nothing to adopt.
    QString loadStoredAccount(const QString& storedId);

    // Makes current the first non-separator entry of that text; emits
    // nothing and changes nothing else (an empty or unknown name: nothing).
    void selectAccount(const QString& name);

    // The body of a form's onAccountIndexChanged(int). chosenId, when given,
    // receives the written id for Chosen.
    PickResult pick(int index, QString* chosenId = nullptr);

    // The preferences dialog at its Accounts tab (through the main window's
    // key grid; nothing without one), the property form left open.
    static void openAccountsTab();

    // --- Character counter ----------------------------------------------------

    // "%1 / %2" with the length and the limit, the length in red rich text
    // ("<font color=\"red\">%1</font> / %2") when it is above the limit; the
    // patterns translated in the context given.
    static QString counterText(const char* context, int length, int limit);
    // The counter for the text (length in UTF-16 code units) shown on the
    // label (when given), and the value to store: the text cut to the limit.
    // The field itself is never touched.
    QString updateCounter(QLabel* counter, const QString& text, int limit) const;

private:
    // The unique id the entry names when it is an account of the type that
    // still exists; empty otherwise.
    QString existingAccountIdAt(int index) const;

    PropertyInspectorBase* mForm;
    KTXComboBox* mCombo;
    int mType;
    const char* mContext;
    IdWriter mWriteId;
    bool mCheckPick = true;
};
