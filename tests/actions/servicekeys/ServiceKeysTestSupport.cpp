/*
 * Puts test doubles in place of the clock, account directory and service instances that the keys
 * reach through KTXServiceActionSupport. Constructing a ManualClock or FakeDirectory installs it
 * in a static hook of that helper and its destructor clears the hook, so two of one kind must not
 * overlap: the first to die would unhook the other. Calls made by the keys end up in plain lists
 * that a test reads back, while answer() and announce() send signals the other way.
 */
#include "ServiceKeysTestSupport.h"

#include <algorithm>

namespace servicekeystest {

ManualClock::ManualClock(qint64 start) : mNow(start)
{
    // Reads mNow through this at each call, so advance() and set() take effect without installing
    // the clock again.
    KTXServiceActionSupport::SetClockForTesting([this] { return mNow; });
}

ManualClock::~ManualClock()
{
    KTXServiceActionSupport::SetClockForTesting({});
}

TestAccount::TestAccount(AccountType type, const QString& uniqueId, const QString& name)
    : mType(type), mUniqueId(uniqueId)
{
    mDisplayName = name.isEmpty() ? uniqueId : name;
}

RecordingServiceInstance::RecordingServiceInstance(AccountType type, const QString& uniqueId)
    : KTXServiceInstance(false), mType(type)
{
    mAccountUniqueId = uniqueId;
}

void RecordingServiceInstance::linkAccount(const QVariant& lastQuery, KTXAccountsSettingsMap, KTXAccountsSettingsMap,
                                           bool freshLogin)
{
    links.append({lastQuery, freshLogin});
}

void RecordingServiceInstance::RepostLastMessage(const QVariant& lastMessage)
{
    reposts.append(lastMessage);
}

void RecordingServiceInstance::answer(int errNo, const QString& last, const QString& errMsg)
{
    // The signal's order differs from the parameters: answer(5, "hi") emits answered(5, "", "hi").
    emit answered(errNo, errMsg, last);
}

int RecordingServiceInstance::answeredReceivers() const
{
    // QObject::receivers() is protected, so tests can count connections only through a member like
    // this one.
    return receivers(SIGNAL(answered(int, QString, QString)));
}

int RecordingServiceInstance::viewersReceivers() const
{
    return receivers(SIGNAL(viewersQueried(int, QString)));
}

FakeDirectory::FakeDirectory()
{
    // absent is checked at each lookup, so a test can flip it at any time.
    KTXServiceActionSupport::SetDirectoryForTesting(
        [this]() -> KTXServiceDirectory* { return absent ? nullptr : this; });
}

FakeDirectory::~FakeDirectory()
{
    KTXServiceActionSupport::SetDirectoryForTesting({});
}

RecordingServiceInstance* FakeDirectory::add(AccountType type, const QString& uniqueId, bool withInstance)
{
    // Stored even without an instance, which gives the case of a known account that has no live
    // service. Duplicates are not rejected; FindAccount returns the first match.
    mAccounts.push_back(std::make_unique<TestAccount>(type, uniqueId));
    if (!withInstance)
        return nullptr;
    auto* instance = new RecordingServiceInstance(type, uniqueId);
    addInstance(type, uniqueId, instance);
    return instance;
}

void FakeDirectory::addInstance(AccountType type, const QString& uniqueId, KTXServiceInstance* instance)
{
    mInstances.push_back({type, uniqueId, std::unique_ptr<KTXServiceInstance>(instance)});
}

void FakeDirectory::removeAccount(AccountType type, const QString& uniqueId)
{
    // Destroys the account, so pointers handed out earlier, also those kept in relinks, dangle.
    // Its instance stays until removeInstance.
    mAccounts.erase(
        std::remove_if(mAccounts.begin(), mAccounts.end(),
                       [&](const auto& account) { return account->type() == type && account->uniqueId() == uniqueId; }),
        mAccounts.end());
}

void FakeDirectory::removeInstance(AccountType type, const QString& uniqueId)
{
    // Deletes the instance at once, unlike replaceInstance, so this must not run inside one of
    // that instance's own signals.
    mInstances.erase(
        std::remove_if(mInstances.begin(), mInstances.end(),
                       [&](const Entry& entry) { return entry.type == type && entry.uniqueId == uniqueId; }),
        mInstances.end());
}

AccountAbstract* FakeDirectory::FindAccount(AccountType type, const QString& uniqueId) const
{
    for (const auto& account : mAccounts) {
        if (account->type() == type && account->uniqueId() == uniqueId)
            return account.get();
    }
    return nullptr;
}

KTXServiceInstance* FakeDirectory::FindServiceInstance(AccountType type, const QString& uniqueId) const
{
    // An empty id finds nothing, even if an entry was added under one; FindAccount has no such
    // rule.
    if (uniqueId.isEmpty())
        return nullptr;
    for (const Entry& entry : mInstances) {
        if (entry.type == type && entry.uniqueId == uniqueId)
            return entry.instance.get();
    }
    return nullptr;
}

QList<AccountAbstract*> FakeDirectory::GetAccountsOfType(AccountType type) const
{
    QList<AccountAbstract*> found;
    for (const auto& account : mAccounts) {
        if (account->type() == type)
            found << account.get();
    }
    return found;
}

void FakeDirectory::DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                     AccountAbstract* account)
{
    relinks.append({true, type, lastQuery, uniqueId, account});
}

void FakeDirectory::DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                    AccountAbstract* account)
{
    relinks.append({false, type, lastQuery, uniqueId, account});
}

QMetaObject::Connection FakeDirectory::watchAccountUpdates(QObject* context,
                                                           std::function<void(AccountType, const QString&)> changed)
{
    // The direct connection runs changed before announce() returns, and the connection ends when
    // context is destroyed.
    return QObject::connect(
        &mAnnouncer, &AccountAnnouncer::updated, context,
        [changed](AccountType type, QString uniqueId) { changed(type, uniqueId); }, Qt::DirectConnection);
}

RecordingServiceInstance* FakeDirectory::replaceInstance(AccountType type, const QString& uniqueId)
{
    for (Entry& entry : mInstances) {
        if (entry.type == type && entry.uniqueId == uniqueId) {
            // Lookups find the new instance at once, while the old one lives on until the event
            // loop deletes it, so code still running in its signals can finish.
            entry.instance.release()->deleteLater();
            auto* instance = new RecordingServiceInstance(type, uniqueId);
            entry.instance.reset(instance);
            return instance;
        }
    }
    return nullptr;
}

} // namespace servicekeystest
