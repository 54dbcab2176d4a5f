#include "services/AccountMgrMainThreadHelper.h"

#include "foundation/DebugLog.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"

#include <QCoreApplication>

#include <memory>

ORV_DBG_MODULE("AccountMgrMainThreadHelper")

void AccountMgrMainThreadHelper::notifyAccountChanged(AccountType at, QString inAccountUniqueIdentifier,
                                                      KTXAccountsSettingsMap inNewAccountSettings,
                                                      QVariant inLastMessage, bool inRecreateInstances)
{
    KTXLOG("Notify account changed %d (%s) (%d)", int(at), inAccountUniqueIdentifier.toUtf8().constData(),
           int(inRecreateInstances));
    AccountMgr* manager = AccountMgr::instance();
    if (!inRecreateInstances && !manager->FindAccount(at, inAccountUniqueIdentifier)) {
        KTXLOG("The account of type %d is no longer listed: its update is dropped", int(at));
        return;
    }
    QString name;
    QString uniqueId = inAccountUniqueIdentifier;
    bool stored = false;

    if (!inNewAccountSettings.isEmpty()) {
        std::unique_ptr<AccountAbstract> record(createAccountForSettingsKey(AccountMgr::SettingsKeyForType(at)));
        if (record) {
            KTXAccountsSettingsMap settings(inNewAccountSettings);
            record->setLastError(settings[QStringLiteral("diagnosis")].toString());
            record->loadFromMap(settings);
            if (record->uniqueId().isEmpty()) {
                // Stored, it could never be found, linked or told apart.
                KTXLOG("The account of type %d came without its identity: nothing is stored", int(at));
            } else {
                name = record->displayName();
                uniqueId = record->uniqueId();
                manager->AddOrReplaceAccount(record.release());
                stored = true;
            }
        }
        if (inRecreateInstances)
            manager->RecreateServiceInstancesForType(at);
    }

    emit manager->didUpdateAccounts(at, uniqueId, name, stored);

    if (!inLastMessage.isNull() && (!inLastMessage.toMap().isEmpty() || !inLastMessage.toString().isEmpty())) {
        if (KTXServiceInstance* instance = manager->FindServiceInstance(at, uniqueId))
            instance->RepostLastMessage(inLastMessage);
    }
}

void AccountMgrMainThreadHelper::releaseInstance(quint64 instanceNumber)
{
    if (AccountMgr* manager = AccountMgr::instance())
        manager->Release(instanceNumber);
}

void AccountMgrMainThreadHelper::reportSignInNeeded(AccountType at, QString inAccountUniqueIdentifier)
{
    AccountMgr* manager = AccountMgr::instance();
    AccountAbstract* account = manager->FindAccount(at, inAccountUniqueIdentifier);
    if (!account)
        return;
    KTXLOG("The account of type %d is not signed in", int(at));
    if (account->lastError().isEmpty())
        account->setLastError(
            QCoreApplication::translate("AccountMgr", "Not signed in. Press one of its keys to sign in again."));
    emit manager->didUpdateAccounts(at, account->uniqueId(), account->displayName(), false);
}
