#include "services/AccountMgr.h"

#include "foundation/DebugLog.h"

#include <algorithm>

ORV_DBG_MODULE("AccountMgr")

namespace {

AccountMgr* gAccountMgr = nullptr;

} // namespace

AccountMgr* AccountMgr::instance()
{
    if (!gAccountMgr)
        gAccountMgr = new AccountMgr();
    return gAccountMgr;
}

void AccountMgr::DeleteInstance()
{
    delete gAccountMgr;
    gAccountMgr = nullptr;
}

AccountMgr::~AccountMgr() = default;

QList<AccountAbstract*> AccountMgr::GetAllAccountsSorted() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    QList<AccountAbstract*> accounts;
    for (const auto& account : mAccounts)
        accounts << account.get();
    std::stable_sort(accounts.begin(), accounts.end(), [](const AccountAbstract* a, const AccountAbstract* b) {
        return a->displayName() < b->displayName();
    });
    return accounts;
}

AccountAbstract* AccountMgr::FindAccount(AccountType type, const QString& uniqueId) const
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& account : mAccounts) {
        if (account->type() == type && account->uniqueId() == uniqueId)
            return account.get();
    }
    return nullptr;
}

void AccountMgr::DoLinkNewAccount(AccountType type, const QVariant&, const QString&, AccountAbstract*)
{
    KTXLOG("Link new account %d", static_cast<int>(type));
}

void AccountMgr::RemoveAccount(AccountAbstract* account)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mAccounts.erase(
        std::remove_if(mAccounts.begin(), mAccounts.end(),
                       [account](const std::unique_ptr<AccountAbstract>& held) { return held.get() == account; }),
        mAccounts.end());
}

void AccountMgr::AddAccountForTesting(std::unique_ptr<AccountAbstract> account)
{
    if (!account)
        return;
    std::lock_guard<std::mutex> lock(mMutex);
    mAccounts.push_back(std::move(account));
}
