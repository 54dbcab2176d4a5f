// The account manager: owns every linked streaming-service account and one
// live service instance per account. At start it loads the accounts from
// the settings (with the one-time import of older versions), makes their
// instances and links each from its stored tokens; it signs new accounts in
// through a short-lived linking-only instance, relinks an account whose
// authorisation failed, stores what linking and token refreshes produce,
// removes accounts, and reports every stored change with didUpdateAccounts.
//
// Threads: the manager object lives on its own thread "AccountMgr", where
// only the handlers of the instances' linkingSucceeded, linkingFailed and
// settingsUpdated run; each hands its work back to the GUI thread through
// AccountMgrMainThreadHelper with a queued call. Instances, their sign-ins
// and the helper live on the GUI thread, and every public operation is
// called there (the lookups may be called from any thread).
//
// One non-recursive mutex guards the account list and the six instance
// lists. The list changes under the lock; the settings array and the
// credentials are written after it is released, by KTXAccountSaves: the GUI
// thread never waits on the secret store for them, and a save goes on in
// the background in its order (credentials, then the array). When the
// program quits, once its event loop has ended, the saves still under way
// are finished before the next instance may start, waiting on the secret
// store at most kSaveTimeAtQuit.
//
// Records handed out stay valid while the manager exists: a removed or
// replaced record leaves the list but is kept until the manager is deleted.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class AccountMgrMainThreadHelper;
class KTXAccountSaves;

class AccountMgr : public QObject
{
    Q_OBJECT

public:
    // Created and initialised on the first call, which must come from the
    // GUI thread.
    static AccountMgr* instance();
    // Deletes the singleton (at shutdown, after the main window); the next
    // instance() makes a new one.
    static void DeleteInstance();

    ~AccountMgr() override;

    // First account of that type and unique id, or null.
    AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const;
    // The live instance of that type and unique id, or null (also for an
    // empty id or a type outside 1 to 6).
    KTXServiceInstance* FindServiceInstance(AccountType type, const QString& uniqueId) const;
    // That type's accounts in list order.
    QList<AccountAbstract*> GetAccountsOfType(AccountType type) const;
    // The same, sorted by display name (UTF-16 code units, case-sensitive).
    QList<AccountAbstract*> GetSortedAccountsOfType(AccountType type) const;
    // Every account, sorted by display name.
    QList<AccountAbstract*> GetAllAccountsSorted() const;

    // Signs an account of that type in, in the desktop's browser, with a
    // linking-only instance (fresh login). Success stores the account,
    // recreates the type's instances and reposts lastQuery to the account's
    // new instance.
    void DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                          AccountAbstract* account);
    // Links the live instance of that type and unique id again (stored
    // tokens first); success stores the account and reposts lastQuery.
    void DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                         AccountAbstract* account);
    // Drops the account (by type and unique id) from the list, rewrites the
    // type's settings array and then deletes its credential. Announces nothing;
    // the live instance stays until the type's instances are recreated, but
    // closes its chat and alert page, and what it reports (a refreshed
    // token) is ignored: the account stays removed unless it is linked anew.
    void RemoveAccount(AccountAbstract* account);
    // Takes the account over: replaces a listed one of the same type and
    // unique id or appends it, then rewrites the type's settings array.
    void AddOrReplaceAccount(AccountAbstract* account);

    // A new instance of the type's service class, no parent, on the calling
    // thread; null for a type outside 1 to 6.
    static KTXServiceInstance* CreateServiceInstance(AccountType type, bool linkingOnly);
    // "settings_account_<service>", "" for a type outside 1 to 6.
    static std::string SettingsKeyForType(AccountType type);

    void ReloadAllAccountsFromPreferences();
    // Replaces the type's live instances by new ones, one per account of the
    // type, each linked from the account's stored tokens.
    void RecreateServiceInstancesForType(AccountType type);

    // The thread the linking handlers run on.
    QThread* managerThread() { return &mThread; }

    // How long the end of the program waits on the secret store for the
    // saves still under way.
    static constexpr std::chrono::milliseconds kSaveTimeAtQuit{10000};
    // Whether a save of the accounts waits or runs.
    bool SavesUnderWay() const;
    // Carries the saves still under way out on the GUI thread, without its
    // event loop, waiting on the secret store at most limit: the arrays the
    // secret store held up are written as they stand (see KTXAccountSaves).
    void FinishSaves(std::chrono::milliseconds limit);

    // Places an account in the list without storing it (for tests of the
    // callers); emits nothing.
    void AddAccountForTesting(std::unique_ptr<AccountAbstract> account);
    // The instances the manager made that still exist (live, linking-only,
    // or replaced and not yet deleted).
    int InstanceCountForTesting() const;

signals:
    // On the GUI thread, after a linking result or a token refresh was
    // handled: the type, the unique id (the stored record's, else the one
    // the change came with), the stored record's display name ("" when none
    // was stored) and whether a record was stored.
    void didUpdateAccounts(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                           bool inIsNewAccount);

private slots:
    // On the manager's thread. An instance is known by the number it was
    // registered under, never by the signal's sender: a sender deleted
    // before its queued signal arrived is gone from the registry, and its
    // address may already belong to another object.
    void onAccountLinkingFailed(quint64 instanceNumber);
    void onAccountLinkingSucceeded(quint64 instanceNumber, QVariant lastQuery,
                                   KTXAccountsSettingsMap inNewAccountSettings);
    void onAccountSettingsUpdated(quint64 instanceNumber, KTXAccountsSettingsMap inNewAccountSettings);
    void onAccountSignInNeeded(quint64 instanceNumber);

private:
    friend class AccountMgrMainThreadHelper;

    // What the manager knows of an instance it made, fixed when it was made
    // (the handlers on the manager's thread read nothing of the instance).
    struct Registered
    {
        KTXServiceInstance* instance = nullptr;
        AccountType type = AccountType(0);
        QString uniqueId;
        bool linkingOnly = false;
        bool retired = false; // replaced, released or its account removed: its signals are ignored
        QList<QMetaObject::Connection> linking;
        QMetaObject::Connection settings;
        QMetaObject::Connection signIn;
        QMetaObject::Connection destroyed;
    };

    AccountMgr();
    void InitializeAccountMgr();

    // Lock-free bodies (the caller holds the mutex).
    bool AddOrReplaceAccountLocked(AccountAbstract* account);
    void RemoveAccountFromList(AccountType type, const QString& uniqueId);
    void RemoveAccountsOfType(AccountType type);
    QList<AccountAbstract*> AccountsOfTypeLocked(AccountType type) const;
    // Saves the settings array (and the credentials) of a list of one type,
    // and removes the forgotten credentials after it; called without the
    // mutex, on the GUI thread.
    void SaveAccountsOfType(AccountType type, const QList<AccountAbstract*>& accounts,
                            const QStringList& forgotten = QStringList());

    quint64 Register(KTXServiceInstance* instance, AccountType type, bool linkingOnly);
    void ConnectLinking(quint64 number);
    void ConnectSettings(quint64 number);
    // On the manager's thread: the instance's record without its linking
    // connections, or false for an unknown or retired instance.
    bool TakeLinkingResult(quint64 number, const char* what, Registered* out);
    void HandOver(const Registered& from, const KTXAccountsSettingsMap& settings, const QVariant& lastMessage,
                  bool recreate);
    // On the GUI thread: shuts a registered instance down and releases it
    // with deleteLater.
    void Release(quint64 number);
    void Unregister(quint64 number);

    mutable QMutex mMutex;
    QThread mThread;
    QList<AccountAbstract*> mAccounts;
    QList<KTXServiceInstance*> mInstances[6];
    QHash<quint64, Registered> mRegistry;
    quint64 mNextNumber = 1;
    // Every record the manager took over, listed or not.
    std::vector<std::unique_ptr<AccountAbstract>> mOwned;
    AccountMgrMainThreadHelper* mHelper = nullptr;
    // On the GUI thread.
    std::unique_ptr<KTXAccountSaves> mSaves;
};
