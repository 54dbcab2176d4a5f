/*
 * Keeps the list of streaming-service accounts, runs a live service instance for each account that
 * has an id, and passes what the instances report to a helper object as queued calls. At start the
 * accounts are read from the settings first, then the instances of each type are made and linked.
 * Signal handlers know an instance by its registry number and look it up again, so a report from a
 * retired or deleted one is dropped. One mutex guards the account list, the instance lists and the
 * registry; linking, saving and credential reads run with it released.
 */
#include "services/AccountMgr.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/AccountMgrMainThreadHelper.h"
#include "services/accounts/KTXAccountSaves.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/mixer/KTXMixer.h"
#include "services/streamlabs/KTXStreamlabs.h"
#include "services/tipeeestream/KTXTipeeeStream.h"
#include "services/twitch/KTXTwitch.h"
#include "services/twitter/KTXTwitter.h"
#include "services/youtube/KTXLiveChat.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>

#include <algorithm>

ORV_DBG_MODULE("AccountMgr")

namespace {

AccountMgr* gAccountMgr = nullptr;

// Account types are the numbers 1 to 6. Tables indexed by type use the number minus 1, so type 1
// sits in slot 0 and type 6 in slot 5.
constexpr int kFirstType = 1;
constexpr int kLastType = 6;

// Has to be asked before a type is used as an index: type 0 would give slot -1 and type 7 would
// give slot 6, both outside the tables.
bool isServiceType(AccountType type)
{
    return int(type) >= kFirstType && int(type) <= kLastType;
}

// Gives the differing constructors one common signature, so that the table below can hold plain
// function pointers. The caller receives the new instance.
template <class Service> KTXServiceInstance* makeService(bool linkingOnly)
{
    return new Service(linkingOnly);
}

// The service class of each account type, in type order (the settings-array
// keys are the account storage's).
struct ServiceClass
{
    AccountType type;
    KTXServiceInstance* (*create)(bool linkingOnly);
};
// The row is chosen by position, not by comparing the type field, so the rows must stay in type
// order. The size check below notices a missing row but not two swapped ones.
const ServiceClass kServiceClasses[] = {
    {AccountTypeTwitter, &makeService<KTXTwitter>}, {AccountTypeLiveChat, &makeService<KTXLiveChat>},
    {AccountTypeMixer, &makeService<KTXMixer>},     {AccountTypeStreamlabs, &makeService<KTXStreamlabs>},
    {AccountTypeTwitch, &makeService<KTXTwitch>},   {AccountTypeTipeeeStream, &makeService<KTXTipeeeStream>},
};
static_assert(sizeof(kServiceClasses) / sizeof(kServiceClasses[0]) == kLastType, "one class per account type");

// Accounts with equal display names may come out in either order, since std::sort does not keep
// the order of equal elements.
void sortByDisplayName(QList<AccountAbstract*>& accounts)
{
    std::sort(accounts.begin(), accounts.end(), [](const AccountAbstract* left, const AccountAbstract* right) {
        return left->displayName() < right->displayName();
    });
}

} // namespace

// --- The singleton ----------------------------------------------------------

AccountMgr* AccountMgr::instance()
{
    if (!gAccountMgr) {
        // The pointer is set before the initialization runs, so code reached from there that asks
        // for instance() gets this object instead of making a second one.
        gAccountMgr = new AccountMgr();
        gAccountMgr->InitializeAccountMgr();
    }
    return gAccountMgr;
}

void AccountMgr::DeleteInstance()
{
    // Deleting null does nothing. The destructor clears the global pointer itself, so a later
    // instance() call makes a fresh manager.
    delete gAccountMgr;
}

AccountMgr::AccountMgr()
{
    // Comes before any instance exists: Qt can carry an argument type in a queued call only once
    // that type is registered.
    KTXServiceInstance_RegisterMetaTypes();
    mThread.setObjectName(QStringLiteral("AccountMgr"));
}

void AccountMgr::InitializeAccountMgr()
{
    KTXLOG("AccountMgr initialized");
    // Created on the calling thread and not handed to the manager as a child, so the moveToThread
    // below leaves it behind and its queued calls run on the calling thread.
    mHelper = new AccountMgrMainThreadHelper();
    // Needed before the accounts are loaded, because loading them saves them again. The saver is
    // also the context of the quit connection below, so that the lambda holding this goes away
    // with it.
    mSaves = std::make_unique<KTXAccountSaves>();
    // The event loop has ended: what is still to be saved is written now,
    // before the next instance may start and read the settings.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, mSaves.get(),
                         [this] { FinishSaves(kSaveTimeAtQuit); });
    // From here on, signals connected with the manager as receiver are delivered on mThread when
    // another thread emits them. The direct calls below still run on the calling thread, which is
    // why the shared lists need the mutex.
    moveToThread(&mThread);
    mThread.start(QThread::InheritPriority);
    // The accounts have to be listed first: the loop after it makes one instance for each listed
    // account with an id.
    ReloadAllAccountsFromPreferences();
    for (int type = kFirstType; type <= kLastType; ++type)
        RecreateServiceInstancesForType(AccountType(type));
}

AccountMgr::~AccountMgr()
{
    KTXLOG("Deleting AccountMgr");
    QHash<quint64, Registered> registry;
    {
        QMutexLocker lock(&mMutex);
        // The registry is swapped into a local one so that the loop below walks entries nobody
        // else changes, and deletes the instances with the mutex released.
        registry.swap(mRegistry);
        for (QList<KTXServiceInstance*>& list : mInstances)
            list.clear();
    }
    // The live instances, and those replaced or released whose deferred
    // deletion has not run yet: each stops its worker as it goes.
    for (const Registered& entry : registry) {
        // Without this, deleting the instance would call Unregister on a manager that is already
        // being taken down.
        QObject::disconnect(entry.destroyed);
        QObject::disconnect(entry.settings);
        QObject::disconnect(entry.signIn);
        for (const QMetaObject::Connection& connection : entry.linking)
            QObject::disconnect(connection);
        // A deferred deletion still pending for the instance does not run afterwards: Qt removes
        // the posted events of an object when it is destroyed.
        delete entry.instance;
    }
    if (mSaves) {
        // The account objects in mOwned still exist here, since members are destroyed only after
        // this body has ended.
        FinishSaves(kSaveTimeAtQuit);
        mSaves.reset();
    }
    // The thread object is a member, and Qt aborts the program when a QThread is destroyed while
    // still running. So its event loop is ended and waited for.
    mThread.quit();
    mThread.wait();
    // A change still queued for the GUI thread is dropped with the helper
    // (it would otherwise make a new manager during shutdown).
    delete mHelper;
    mHelper = nullptr;
    if (gAccountMgr == this)
        gAccountMgr = nullptr;
}

// --- Lookups ------------------------------------------------------------------

AccountAbstract* AccountMgr::FindAccount(AccountType type, const QString& uniqueId) const
{
    // The returned pointer outlives the lock: an account that is replaced or removed leaves
    // mAccounts, but mOwned goes on holding the object.
    QMutexLocker lock(&mMutex);
    for (AccountAbstract* account : mAccounts) {
        if (account->type() == type && account->uniqueId() == uniqueId)
            return account;
    }
    return nullptr;
}

KTXServiceInstance* AccountMgr::FindServiceInstance(AccountType type, const QString& uniqueId) const
{
    if (uniqueId.isEmpty() || !isServiceType(type))
        return nullptr;
    QMutexLocker lock(&mMutex);
    // Only instances made for listed accounts are found. One made by DoLinkNewAccount is in the
    // registry but not in mInstances.
    for (KTXServiceInstance* instance : mInstances[int(type) - 1]) {
        if (instance->mAccountUniqueId == uniqueId)
            return instance;
    }
    return nullptr;
}

// The caller holds mMutex. The result is a separate list in the order of mAccounts, which stays
// usable after the lock is released and while mAccounts changes.
QList<AccountAbstract*> AccountMgr::AccountsOfTypeLocked(AccountType type) const
{
    QList<AccountAbstract*> accounts;
    for (AccountAbstract* account : mAccounts) {
        if (account->type() == type)
            accounts << account;
    }
    return accounts;
}

QList<AccountAbstract*> AccountMgr::GetAccountsOfType(AccountType type) const
{
    QMutexLocker lock(&mMutex);
    return AccountsOfTypeLocked(type);
}

QList<AccountAbstract*> AccountMgr::GetSortedAccountsOfType(AccountType type) const
{
    QList<AccountAbstract*> accounts = GetAccountsOfType(type);
    sortByDisplayName(accounts);
    return accounts;
}

QList<AccountAbstract*> AccountMgr::GetAllAccountsSorted() const
{
    QList<AccountAbstract*> accounts;
    {
        QMutexLocker lock(&mMutex);
        // Copying the list under the lock is enough: sorting the copy detaches it from mAccounts,
        // whose own order stays as it was.
        accounts = mAccounts;
    }
    sortByDisplayName(accounts);
    return accounts;
}

// --- The type table -----------------------------------------------------------

KTXServiceInstance* AccountMgr::CreateServiceInstance(AccountType type, bool linkingOnly)
{
    if (!isServiceType(type))
        return nullptr;
    // Type 3, for example, takes row 2. The caller gets the instance unregistered and has to pass
    // it to Register, through which it is later deleted.
    const ServiceClass& entry = kServiceClasses[int(type) - 1];
    return entry.create(linkingOnly);
}

std::string AccountMgr::SettingsKeyForType(AccountType type)
{
    return accountSettingsKey(type);
}

// --- The account list -----------------------------------------------------------

bool AccountMgr::AddOrReplaceAccountLocked(AccountAbstract* account)
{
    if (!account)
        return false;
    // Ownership is taken only the first time an object is seen. Holding the same pointer twice
    // would delete it twice.
    const auto owned =
        std::find_if(mOwned.begin(), mOwned.end(), [account](const auto& held) { return held.get() == account; });
    if (owned == mOwned.end())
        mOwned.emplace_back(account);
    // The size tells whether something was replaced: with 3 accounts listed and one of the same
    // type and id, removal leaves 2 and the result is true. The account is then appended, so a
    // replaced one moves to the end.
    const int before = mAccounts.size();
    RemoveAccountFromList(account->type(), account->uniqueId());
    const bool replaced = mAccounts.size() != before;
    mAccounts.append(account);
    return replaced;
}

// The caller holds mMutex. Every entry with this type and id goes from the list; the objects
// themselves stay in mOwned, so pointers handed out earlier remain valid.
void AccountMgr::RemoveAccountFromList(AccountType type, const QString& uniqueId)
{
    mAccounts.erase(std::remove_if(mAccounts.begin(), mAccounts.end(),
                                   [&](const AccountAbstract* held) {
                                       return held->type() == type && held->uniqueId() == uniqueId;
                                   }),
                    mAccounts.end());
}

void AccountMgr::RemoveAccountsOfType(AccountType type)
{
    // Walks the copy that AccountsOfTypeLocked returns, because each removal changes mAccounts
    // itself.
    for (const AccountAbstract* account : AccountsOfTypeLocked(type))
        RemoveAccountFromList(account->type(), account->uniqueId());
}

void AccountMgr::SaveAccountsOfType(AccountType type, const QList<AccountAbstract*>& accounts,
                                    const QStringList& forgotten)
{
    // Takes the whole list of the type, not just the changed account, as one settings key stands
    // for all accounts of a type. Callers pass a list copied under the lock and call this after
    // releasing it.
    const std::string key = SettingsKeyForType(type);
    if (key.empty() || !mSaves)
        return;
    mSaves->save(key, accounts, forgotten);
}

bool AccountMgr::SavesUnderWay() const
{
    return mSaves && mSaves->busy();
}

void AccountMgr::FinishSaves(std::chrono::milliseconds limit)
{
    // Reached from aboutToQuit and again from the destructor. When the first call got everything
    // written, the second one ends here.
    if (!mSaves || !mSaves->busy())
        return;
    KTXLOG("Finishing the saves of the accounts");
    mSaves->finish(limit);
}

void AccountMgr::AddOrReplaceAccount(AccountAbstract* account)
{
    if (!account)
        return;
    QList<AccountAbstract*> ofType;
    {
        QMutexLocker lock(&mMutex);
        AddOrReplaceAccountLocked(account);
        // Copied under the same lock as the change, so the list that is saved contains exactly the
        // state this change produced.
        ofType = AccountsOfTypeLocked(account->type());
    }
    SaveAccountsOfType(account->type(), ofType);
}

void AccountMgr::RemoveAccount(AccountAbstract* account)
{
    if (!account)
        return;
    const AccountType type = account->type();
    // The removal goes by type and id, not by pointer, so an object that has replaced this one in
    // the list meanwhile is removed as well.
    const QString uniqueId = account->uniqueId();
    const std::string host = account->host();
    QList<AccountAbstract*> ofType;
    QList<KTXServiceInstance*> left;
    {
        QMutexLocker lock(&mMutex);
        RemoveAccountFromList(type, uniqueId);
        ofType = AccountsOfTypeLocked(type);
        // The account's live instance stays until the type's instances are
        // made again, but nothing it reports counts any more (the slots
        // ignore a retired instance): a token it refreshes would otherwise
        // bring the account back.
        if (isServiceType(type)) {
            // The matching instances are collected first, as the registry is keyed by number and
            // can only be searched by pointer.
            for (KTXServiceInstance* instance : mInstances[int(type) - 1]) {
                if (instance->mAccountUniqueId == uniqueId)
                    left << instance;
            }
        }
        for (Registered& entry : mRegistry) {
            if (left.contains(entry.instance))
                entry.retired = true;
        }
    }
    // Called with the mutex released, because a signal emitted from here may reach slots that lock
    // it themselves.
    for (KTXServiceInstance* instance : left)
        instance->accountRemoved();
    // The list of remaining accounts does not say which one went, so the credential target of the
    // removed account is passed separately.
    SaveAccountsOfType(type, ofType, {KTXCredentialStore::makeCredentialTarget(host, uniqueId.toUtf8().toStdString())});
}

// Lists the account and takes ownership, but neither saves it nor makes a service instance.
void AccountMgr::AddAccountForTesting(std::unique_ptr<AccountAbstract> account)
{
    QMutexLocker lock(&mMutex);
    AddOrReplaceAccountLocked(account.release());
}

// Counts the registry, so linking-only instances and retired ones whose deletion is still pending
// are included.
int AccountMgr::InstanceCountForTesting() const
{
    QMutexLocker lock(&mMutex);
    return mRegistry.size();
}

void AccountMgr::ReloadAllAccountsFromPreferences()
{
    KTXLOG("Reload all accounts");
    for (int number = kFirstType; number <= kLastType; ++number) {
        const AccountType type = AccountType(number);
        {
            QMutexLocker lock(&mMutex);
            // Clearing the type first drops accounts that are no longer stored. Until the second
            // locked block below, lookups find no account of this type.
            RemoveAccountsOfType(type);
        }
        // Reading the credentials waits on the secret store: not under the lock.
        KTXAccountList loaded;
        loadAccountsWithMigration(SettingsKeyForType(type), loaded);
        // With nothing loaded, the stored array is left as it is rather than written again as an
        // empty one.
        if (loaded.isEmpty())
            continue;
        QList<AccountAbstract*> ofType;
        {
            QMutexLocker lock(&mMutex);
            for (AccountAbstract* account : loaded) {
                if (account->uniqueId().isEmpty())
                    KTXLOG("A stored account of type %d has no identity: it is listed but not linked", number);
                // If two stored accounts have the id "A", the second call removes the first from
                // the list and returns true.
                if (AddOrReplaceAccountLocked(account))
                    KTXLOG("Two stored accounts of type %d share one id: the later one is kept", number);
            }
            ofType = AccountsOfTypeLocked(type);
        }
        // Once per type: the array as it is now read (a credential that did
        // not change is not written again).
        SaveAccountsOfType(type, ofType);
    }
}

// --- Instances ------------------------------------------------------------------

quint64 AccountMgr::Register(KTXServiceInstance* instance, AccountType type, bool linkingOnly)
{
    Registered entry;
    entry.instance = instance;
    entry.type = type;
    // Copied at this moment, and reports are later handed over with this copy. So mAccountUniqueId
    // must be set before Register is called, as both callers do.
    entry.uniqueId = instance->mAccountUniqueId;
    entry.linkingOnly = linkingOnly;
    QMutexLocker lock(&mMutex);
    // Numbers count up and are not reused, so a late signal cannot be taken for one of a newer
    // instance, as could happen with a recycled address. DoRelinkAccount reads 0 as "not found",
    // so 0 must not be given out.
    const quint64 number = mNextNumber++;
    // Direct: the registry forgets the instance while it is being deleted,
    // on the GUI thread, before any of its queued signals can be handled.
    entry.destroyed = QObject::connect(instance, &QObject::destroyed, [this, number] { Unregister(number); });
    mRegistry.insert(number, entry);
    return number;
}

void AccountMgr::Unregister(quint64 number)
{
    QMutexLocker lock(&mMutex);
    const auto found = mRegistry.find(number);
    if (found == mRegistry.end())
        return;
    // Copied because the erase ends the entry. The instance is already being destroyed here, so
    // its pointer is only compared, not followed. If the type's instances were made again, it has
    // left the list before and removeAll finds nothing.
    const Registered entry = found.value();
    mRegistry.erase(found);
    if (isServiceType(entry.type))
        mInstances[int(entry.type) - 1].removeAll(entry.instance);
}

void AccountMgr::ConnectLinking(quint64 number)
{
    KTXServiceInstance* instance = nullptr;
    QList<QMetaObject::Connection> old;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.find(number);
        if (found == mRegistry.end())
            return;
        instance = found->instance;
        old = found->linking;
        found->linking.clear();
    }
    // Never twice: a link asked for again replaces the waiting connections.
    for (const QMetaObject::Connection& connection : old)
        QObject::disconnect(connection);
    QList<QMetaObject::Connection> made;
    // The slots capture the number instead of the pointer, so a signal handled late leads to a
    // registry lookup and not to a deleted object.
    made << KTXSafeConnect::Connect(
        instance, &KTXServiceInstance::linkingFailed, this, [this, number] { onAccountLinkingFailed(number); },
        Qt::AutoConnection);
    made << KTXSafeConnect::Connect(
        instance, &KTXServiceInstance::linkingSucceeded, this,
        [this, number](QVariant lastQuery, KTXAccountsSettingsMap settings) {
            onAccountLinkingSucceeded(number, lastQuery, settings);
        },
        Qt::AutoConnection);
    QMutexLocker lock(&mMutex);
    // Looked up again, as the entry may have gone while the lock was released. In that case Qt has
    // ended the connections together with the instance.
    const auto found = mRegistry.find(number);
    if (found != mRegistry.end())
        found->linking = made;
}

void AccountMgr::ConnectSettings(quint64 number)
{
    KTXServiceInstance* instance = nullptr;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.find(number);
        if (found == mRegistry.end())
            return;
        instance = found->instance;
    }
    // Unlike the linking connections, these two stay after a report, since a live instance can
    // refresh its settings repeatedly. Linking-only instances do not get them.
    const QMetaObject::Connection made = KTXSafeConnect::Connect(
        instance, &KTXServiceInstance::settingsUpdated, this,
        [this, number](KTXAccountsSettingsMap settings) { onAccountSettingsUpdated(number, settings); },
        Qt::AutoConnection);
    const QMetaObject::Connection signIn = KTXSafeConnect::Connect(
        instance, &KTXServiceInstance::signInNeeded, this, [this, number] { onAccountSignInNeeded(number); },
        Qt::AutoConnection);
    QMutexLocker lock(&mMutex);
    const auto found = mRegistry.find(number);
    if (found != mRegistry.end()) {
        found->settings = made;
        found->signIn = signIn;
    }
}

void AccountMgr::RecreateServiceInstancesForType(AccountType type)
{
    KTXLOG("Recreate service instances for %d", int(type));
    if (!isServiceType(type))
        return;

    // Carries each instance from the first loop below to the second. The QPointer turns null if
    // the instance is deleted before its turn comes.
    struct Kept
    {
        quint64 number;
        QPointer<KTXServiceInstance> instance;
        KTXAccountsSettingsMap settings;
        QVariantMap credentials;
    };
    QList<Kept> kept;
    QList<KTXServiceInstance*> replaced;
    QList<QMetaObject::Connection> dropped;
    QList<AccountAbstract*> accounts;
    {
        QMutexLocker lock(&mMutex);
        // The list is emptied, the entries are retired and their connections are taken out under
        // one lock, so a report is either looked up before all of it or finds its instance
        // retired.
        replaced = mInstances[int(type) - 1];
        mInstances[int(type) - 1].clear();
        for (Registered& entry : mRegistry) {
            if (!replaced.contains(entry.instance))
                continue;
            // Disconnecting alone would not do: a signal already queued is still delivered
            // afterwards, and this flag makes its slot ignore it.
            entry.retired = true;
            dropped << entry.linking << entry.settings << entry.signIn;
            entry.linking.clear();
            entry.settings = QMetaObject::Connection();
            entry.signIn = QMetaObject::Connection();
        }
        accounts = AccountsOfTypeLocked(type);
    }
    for (const QMetaObject::Connection& connection : dropped)
        QObject::disconnect(connection);
    // Released, not deleted at once: a caller further up the stack may still
    // be inside one of them.
    for (KTXServiceInstance* instance : replaced) {
        // The registry entry remains until the deferred deletion runs Unregister. Should the
        // manager be destroyed earlier, its destructor finds the instance there and deletes it.
        instance->shutdown();
        instance->deleteLater();
    }

    for (AccountAbstract* account : accounts) {
        // Without an id neither FindServiceInstance nor a report could match an instance to its
        // account, so none is made.
        if (account->uniqueId().isEmpty())
            continue;
        KTXServiceInstance* instance = CreateServiceInstance(type, false);
        if (!instance)
            continue;
        instance->mAccountUniqueId = account->uniqueId();
        Kept entry;
        entry.number = Register(instance, type, false);
        entry.instance = instance;
        account->saveToMap(entry.settings, entry.credentials);
        {
            QMutexLocker lock(&mMutex);
            mInstances[int(type) - 1].append(instance);
        }
        kept << entry;
    }

    // A second pass, so that all instances of the type are registered and listed before the first
    // link starts and can report back.
    for (const Kept& entry : kept) {
        // An earlier link may have brought a change that replaced this one
        // meanwhile.
        if (!entry.instance)
            continue;
        {
            QMutexLocker lock(&mMutex);
            // The null check above covers only instances already deleted. One that was replaced
            // but still waits for its deletion shows up here as retired.
            const auto found = mRegistry.constFind(entry.number);
            if (found == mRegistry.constEnd() || found->retired)
                continue;
        }
        // Connected before the link starts, so that a result reported from within linkAccount is
        // not missed.
        ConnectLinking(entry.number);
        ConnectSettings(entry.number);
        // Nobody asked for this link: a sign-in it would need is reported,
        // never opened.
        entry.instance->setSignInAllowed(false);
        entry.instance->linkAccount(QVariant(QString()), entry.settings, entry.credentials, false);
    }
}

void AccountMgr::Release(quint64 number)
{
    KTXServiceInstance* instance = nullptr;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.find(number);
        if (found == mRegistry.end())
            return;
        // Retired first, so that a report caused by the shutdown, or still queued from before, is
        // ignored.
        found->retired = true;
        instance = found->instance;
    }
    instance->shutdown();
    instance->deleteLater();
}

// --- Linking ------------------------------------------------------------------------

namespace {

// Without an account both maps stay empty, and the link starts with no stored settings or
// credentials.
void fillMaps(const AccountAbstract* account, KTXAccountsSettingsMap* settings, QVariantMap* credentials)
{
    if (account)
        account->saveToMap(*settings, *credentials);
}

} // namespace

void AccountMgr::DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                  AccountAbstract* account)
{
    KTXLOG("Link new account %d", int(type));
    // A linking-only instance serves this one attempt: it is registered but not put into
    // mInstances, and the result slots queue its release whether the link succeeds or fails.
    KTXServiceInstance* instance = CreateServiceInstance(type, true);
    if (!instance)
        return;
    instance->mAccountUniqueId = uniqueId;
    const quint64 number = Register(instance, type, true);
    ConnectLinking(number);
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    fillMaps(account, &settings, &credentials);
    instance->linkAccount(lastQuery, settings, credentials, true);
}

void AccountMgr::DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                                 AccountAbstract* account)
{
    KTXLOG("Relink account %d", int(type));
    // Uses the existing live instance again and makes no new one. Without one for this id, nothing
    // happens.
    KTXServiceInstance* instance = FindServiceInstance(type, uniqueId);
    if (!instance)
        return;
    quint64 number = 0;
    {
        QMutexLocker lock(&mMutex);
        for (auto it = mRegistry.constBegin(); it != mRegistry.constEnd(); ++it) {
            // After RemoveAccount the instance is still in mInstances but retired, so it can be
            // found above and yet must not be linked again. The number then stays 0 and the
            // function returns.
            if (it->instance == instance && !it->retired)
                number = it.key();
        }
    }
    if (number == 0)
        return;
    // Replaces connections still waiting from an earlier link, so one result is not handled twice.
    ConnectLinking(number);
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    fillMaps(account, &settings, &credentials);
    // A key of the account asked for it: a sign-in may open.
    instance->setSignInAllowed(true);
    instance->linkAccount(lastQuery, settings, credentials, false);
}

bool AccountMgr::TakeLinkingResult(quint64 number, const char* what, Registered* out)
{
    QList<QMetaObject::Connection> linking;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.find(number);
        if (found == mRegistry.end() || found->retired) {
            KTXLOG("%s from a service instance that is gone: ignored", what);
            return false;
        }
        linking = found->linking;
        // The first result takes both connections, success and failure, so a link counts once. The
        // next attempt needs ConnectLinking again. The entry is copied out after this, so the copy
        // holds no linking connections.
        found->linking.clear();
        *out = found.value();
    }
    for (const QMetaObject::Connection& connection : linking)
        QObject::disconnect(connection);
    return true;
}

void AccountMgr::HandOver(const Registered& from, const KTXAccountsSettingsMap& settings, const QVariant& lastMessage,
                          bool recreate)
{
    // The method is found by name at run time, so the name, the argument types and their order
    // must match the helper's declaration exactly; the compiler does not check them. The call is
    // queued, so the change is handled on the helper's thread after this function has returned.
    KTXSafeConnect::SafeInvoke(mHelper, "notifyAccountChanged", Qt::QueuedConnection, Q_ARG(AccountType, from.type),
                               Q_ARG(QString, from.uniqueId), Q_ARG(KTXAccountsSettingsMap, settings),
                               Q_ARG(QVariant, lastMessage), Q_ARG(bool, recreate));
}

void AccountMgr::onAccountLinkingSucceeded(quint64 instanceNumber, QVariant lastQuery,
                                           KTXAccountsSettingsMap inNewAccountSettings)
{
    Registered from;
    if (!TakeLinkingResult(instanceNumber, "A link", &from))
        return;
    // A new account's link is the user's; the live instances that follow it
    // (one per account of the type) and those of a start link from the
    // stored tokens.
    if (from.linkingOnly)
        KTXLOG("Account linked successfully");
    else
        KTXLOG("Account %d (%s) ready: its live instance is linked", int(from.type),
               from.uniqueId.toUtf8().constData());
    // Queued ahead of the release below. Both go to the same helper, and Qt delivers such calls in
    // the order they were posted, so the change is handled before the instance is released. A live
    // instance passes false for recreate and stays in use.
    HandOver(from, inNewAccountSettings, lastQuery, from.linkingOnly);
    if (from.linkingOnly)
        KTXSafeConnect::SafeInvoke(mHelper, "releaseInstance", Qt::QueuedConnection, Q_ARG(quint64, instanceNumber));
}

void AccountMgr::onAccountLinkingFailed(quint64 instanceNumber)
{
    KTXLOG("Failed to link account");
    Registered from;
    if (!TakeLinkingResult(instanceNumber, "A failed link", &from))
        return;
    // A failure hands over no change. A live instance is kept, so DoRelinkAccount can try again
    // with it; only a linking-only one is released.
    if (from.linkingOnly)
        KTXSafeConnect::SafeInvoke(mHelper, "releaseInstance", Qt::QueuedConnection, Q_ARG(quint64, instanceNumber));
}

void AccountMgr::onAccountSettingsUpdated(quint64 instanceNumber, KTXAccountsSettingsMap inNewAccountSettings)
{
    KTXLOG("Account updated settings");
    Registered from;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.constFind(instanceNumber);
        if (found == mRegistry.constEnd() || found->retired) {
            KTXLOG("%s from a service instance that is gone: ignored", "A settings update");
            return;
        }
        // The entry is copied so that the hand-over runs without the lock. The connection is left
        // in place, as further updates may follow.
        from = found.value();
    }
    // There is no query to answer here, hence the null QVariant, and recreate is false because the
    // reporting instance simply goes on.
    HandOver(from, inNewAccountSettings, QVariant(), false);
}

void AccountMgr::onAccountSignInNeeded(quint64 instanceNumber)
{
    Registered from;
    {
        QMutexLocker lock(&mMutex);
        const auto found = mRegistry.constFind(instanceNumber);
        if (found == mRegistry.constEnd() || found->retired)
            return;
        // Only the type and the id are passed on, so the report stays usable even if the instance
        // is gone by the time the helper handles it.
        from = found.value();
    }
    KTXSafeConnect::SafeInvoke(mHelper, "reportSignInNeeded", Qt::QueuedConnection, Q_ARG(AccountType, from.type),
                               Q_ARG(QString, from.uniqueId));
}
