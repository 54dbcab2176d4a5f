// The linked accounts in the settings store: one settings array per service
// ("settings_account_<service>"), one element per account holding its
// identity keys; the credentials lie in the credential store. Also the
// one-time import of the Twitter, Twitch and TipeeeStream accounts of older
// versions from their store (organisation "korvain", application
// "TessalyPad"), recorded by the flags "KVXDidImportOld<Service>AccountsKeys".
//
// Account lists hold accounts they do not own: the caller owns them.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/credentials/KTXCredentialStore.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QSettings;

typedef QList<AccountAbstract*> KTXAccountList;

// What a save writes of one account, copied from it on the thread that
// owns it: a save that goes on later works on the copy.
struct KTXStoredAccount
{
    KTXAccountsSettingsMap element; // the keys of its array element
    std::string host;
    std::string uniqueId;
    QByteArray credentials; // credentialsText()
    bool credentialsUnreadable = false;
};
KTXStoredAccount storedAccountOf(const AccountAbstract& account);

// One save of a service's array in steps (see KTXCredentialSteps): each
// account's credentials, then the array, then the removal of the
// credentials of the service that no listed account names: those whose
// ciphertext the settings hold (a sign-in cut short before its account was
// listed leaves one behind) and those the caller forgot (a removed
// account's). Nothing is removed when the array did not reach the disk:
// the array there may still name them.
class KTXAccountListSave final : public KTXCredentialSteps
{
public:
    KTXAccountListSave(const std::string& key, const QList<KTXStoredAccount>& accounts,
                       const QStringList& forgotten = QStringList());
    ~KTXAccountListSave() override;

    std::optional<KTXKeyringRequest> next() override;
    void answer(const SecretStore::Result& result) override;

    const std::string& key() const { return mKey; }
    // The accounts of a later save take the place of those of this one,
    // which must not have begun; the credentials forgotten add up.
    void replace(const QList<KTXStoredAccount>& accounts, const QStringList& forgotten);
    // Writes the array now unless it was written, without the credentials
    // still to be stored and without removing any.
    void writeArrayNow();

private:
    bool writeArray();
    QStringList credentialsNamedByNoAccount() const;

    const std::string mKey;
    QList<KTXStoredAccount> mAccounts;
    QStringList mForgotten;
    int mNextAccount = 0;
    bool mArrayDone = false;
    QStringList mRemovals;
    std::unique_ptr<KTXCredentialSteps> mStep;
};

// The settings array of a service ("" for a number that is no service).
std::string accountSettingsKey(AccountType type);

// A new, empty account of the array's class, owned by the caller; null for a
// key that is no account array.
AccountAbstract* createAccountForSettingsKey(const std::string& key);

// Empties the list (without deleting what it held) and fills it with one
// account per element of the array in the settings object, valid or not,
// sorted by display name (code-unit order).
void loadAccountsFromSettings(const std::string& key, QSettings* settings, KTXAccountList& list);

// Writes each account's credentials into the credential store, then the
// array from the list into the process-wide settings store, and saves the
// settings file; then removes the service's credentials that no listed
// account names (see KTXAccountListSave). The array is rewritten whole:
// nothing an older array held stays behind. The file on the disk holds a
// whole array at every moment, the old one until the new one takes its
// place, so a kill at any moment of a save (a token refresh, while the
// keyring asks for its password) loses no account; an account whose
// credential could not be stored is listed all the same. Waits on the
// Secret Service on the calling thread: the account manager saves through
// KTXAccountSaves instead.
void saveAccountsToSettings(const std::string& key, const KTXAccountList& list);

// Loads the array from the process-wide store; for the three services of
// older versions, imports their accounts once while the array is empty, and
// once all three were handled, removes those three arrays from the old store
// (and its file when nothing else is left in it).
void loadAccountsWithMigration(const std::string& key, KTXAccountList& list);

bool isLegacyImportKey(const std::string& key);
bool didImportOldAccounts(const std::string& key);
void setDidImportOldAccounts(const std::string& key, bool didImport);
bool didImportAllOldAccounts();
