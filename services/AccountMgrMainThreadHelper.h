// The account manager's hand back to the GUI thread: its handlers on the
// manager's thread queue their work here, where the account is stored,
// didUpdateAccounts is emitted and a pending request is reposted.
#pragma once

#include "services/accounts/AccountAbstract.h"
#include "services/base/KTXServiceInstance.h"

#include <QObject>
#include <QString>
#include <QVariant>

class AccountMgrMainThreadHelper : public QObject
{
    Q_OBJECT

public:
    AccountMgrMainThreadHelper() = default;

public slots:
    // Stores a record built from the settings (when the map is not empty and
    // names the account), recreates the type's instances when asked,
    // announces the change and reposts a non-empty last message to the
    // account's live instance. A change from a live instance (no recreate)
    // whose account is no longer listed is dropped: a removed account stays
    // removed.
    void notifyAccountChanged(AccountType at, QString inAccountUniqueIdentifier,
                              KTXAccountsSettingsMap inNewAccountSettings, QVariant inLastMessage,
                              bool inRecreateInstances);
    // Shuts the instance the manager registered under that number down and
    // releases it (deleteLater), when it still exists.
    void releaseInstance(quint64 instanceNumber);
    // A link of a listed account needed a sign-in that was not opened: the
    // account shows it as its last error (unless it has one already), and
    // the change is announced (not stored).
    void reportSignInNeeded(AccountType at, QString inAccountUniqueIdentifier);
};
