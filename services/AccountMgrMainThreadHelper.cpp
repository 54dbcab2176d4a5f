#include "services/AccountMgrMainThreadHelper.h"

#include "foundation/DebugLog.h"
#include "services/AccountMgr.h"
#include "services/accounts/KTXAccountStorage.h"

#include <memory>

ORV_DBG_MODULE("AccountMgrMainThreadHelper")

void AccountMgrMainThreadHelper::notifyAccountChanged(AccountType at, QString inAccountUniqueIdentifier,
                                                      KTXAccountsSettingsMap inNewAccountSettings,
                                                      QVariant inLastMessage, bool inRecreateInstances)
{
    KTXLOG("Notify account changed %d (%s) (%d)", int(at), inAccountUniqueIdentifier.toUtf8().constData(),
           int(inRecreateInstances));
    AccountMgr* manager = AccountMgr::instance();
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
