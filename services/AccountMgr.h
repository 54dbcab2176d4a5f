// The account manager, as far as the main window and the preferences dialog
// use it: the singleton, its list of linked accounts with their lookups, the
// start of a new account's linking, the removal, and its report of added and
// changed accounts. A thin form that the accounts subsystem replaces: it
// loads nothing from the settings, and its linking only logs the request.
//
// GUI thread only.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <vector>

class AccountMgr : public QObject
{
    Q_OBJECT

public:
    // Created on first use.
    static AccountMgr* instance();
    // Deletes the singleton (at shutdown); the next instance() makes a new one.
    static void DeleteInstance();

    ~AccountMgr() override;

    // Every account, sorted by display name (UTF-16 code units). The
    // accounts stay owned by the manager.
    QList<AccountAbstract*> GetAllAccountsSorted() const;
    // The account of that type and unique id; null when there is none.
    AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const;
    // Starts linking an account of that type (a new one: empty request, empty
    // id, no account); didUpdateAccounts reports a successful link.
    void DoLinkNewAccount(AccountType type, const QVariant& lastRequest, const QString& uniqueId,
                          AccountAbstract* account);
    // Removes the account from the list and deletes it; emits nothing. An
    // account the manager does not hold is ignored.
    void RemoveAccount(AccountAbstract* account);

    // Places an account in the list, as a successful link would (for tests
    // until the manager links and loads accounts itself); emits nothing.
    void AddAccountForTesting(std::unique_ptr<AccountAbstract> account);

signals:
    // After an account was added, changed or removed.
    void didUpdateAccounts(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                           bool inIsNewAccount);

private:
    AccountMgr() = default;

    mutable std::mutex mMutex;
    std::vector<std::unique_ptr<AccountAbstract>> mAccounts;
};
