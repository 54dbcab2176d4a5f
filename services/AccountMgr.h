// The account manager, as far as the main window uses it: the singleton and
// its report of added, changed and removed accounts. A thin form that the
// accounts subsystem replaces.
//
// GUI thread only.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"

#include <QObject>
#include <QString>

class AccountMgr : public QObject
{
    Q_OBJECT

public:
    // Created on first use.
    static AccountMgr* instance();
    // Deletes the singleton (at shutdown); the next instance() makes a new one.
    static void DeleteInstance();

signals:
    // After an account was added, changed or removed.
    void didUpdateAccounts(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                           bool inIsNewAccount);

private:
    AccountMgr() = default;
};
