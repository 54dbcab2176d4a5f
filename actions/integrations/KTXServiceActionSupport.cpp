/*
 * Carries a service key's requests from press to outcome, for the account its key names.
 * beginRequest finds the account's instance, applies the gap and connects the result pair;
 * handleResult releases the pair and reports success, failure or a relink; resendTarget then gives
 * the instance for sending the request again. mHeld counts the awaited results by signal and slot
 * on the instance mHeldOn, and followInstance moves them when the account gets another instance.
 * The viewer polling runs beside this and must stop before the account id changes. A routine
 * step's result is neither shown nor logged and relinks nothing.
 */
#include "actions/integrations/KTXServiceActionSupport.h"

#include "actions/KTXAction.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyRequestKeeper.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/AccountMgr.h"
#include "services/base/KTXServiceInstance.h"

#include <QDateTime>
#include <QObject>

#include <cstdarg>
#include <limits>
#include <string>
#include <utility>

namespace {

const char kStampProperty[] = "timestamp";
const char kViewersRepeater[] = "viewers";
constexpr int kViewersFirstIntervalMs = 10000;

// An empty function means the system clock; SetClockForTesting fills it, and an empty one passed
// there restores the real time.
std::function<qint64()>& testClock()
{
    static std::function<qint64()> clock;
    return clock;
}

std::function<KTXServiceDirectory*()>& testDirectory()
{
    static std::function<KTXServiceDirectory*()> lookup;
    return lookup;
}

// The program's directory: the account manager.
class AccountMgrDirectory : public KTXServiceDirectory
{
public:
    AccountAbstract* FindAccount(AccountType type, const QString& uniqueId) const override
    {
        return AccountMgr::instance()->FindAccount(type, uniqueId);
    }
    KTXServiceInstance* FindServiceInstance(AccountType type, const QString& uniqueId) const override
    {
        return AccountMgr::instance()->FindServiceInstance(type, uniqueId);
    }
    QList<AccountAbstract*> GetAccountsOfType(AccountType type) const override
    {
        return AccountMgr::instance()->GetAccountsOfType(type);
    }
    void DoLinkNewAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                          AccountAbstract* account) override
    {
        AccountMgr::instance()->DoLinkNewAccount(type, lastQuery, uniqueId, account);
    }
    void DoRelinkAccount(AccountType type, const QVariant& lastQuery, const QString& uniqueId,
                         AccountAbstract* account) override
    {
        AccountMgr::instance()->DoRelinkAccount(type, lastQuery, uniqueId, account);
    }
    QMetaObject::Connection watchAccountUpdates(QObject* context,
                                                std::function<void(AccountType, const QString&)> changed) override
    {
        // Emitted on the GUI thread right before a relinked account's last
        // request is posted again: a direct call.
        return QObject::connect(
            AccountMgr::instance(), &AccountMgr::didUpdateAccounts, context,
            [changed](AccountType type, QString uniqueId, QString, bool) { changed(type, uniqueId); },
            Qt::DirectConnection);
    }
};

// The leading 2 and 1 are the codes Qt's SIGNAL and SLOT macros put before a signature. Starting
// and stopping the polling use the same two strings, so the disconnect matches the connection.
const char kViewersSignal[] = "2viewersQueried(int,QString)";
const char kViewersSlot[] = "1onViewersQueried(int,QString)";

} // namespace

KTXServiceDirectory::~KTXServiceDirectory() = default;

// A directory that reports no account updates returns an empty connection; hold then asks again
// the next time, and resendTarget still notices a changed instance by itself.
QMetaObject::Connection KTXServiceDirectory::watchAccountUpdates(QObject*,
                                                                 std::function<void(AccountType, const QString&)>)
{
    return QMetaObject::Connection();
}

KTXServiceActionSupport::KTXServiceActionSupport(KTXAction* action, QObject* receiver, const QString& accountId,
                                                 const KTXServiceActionConstants& constants)
    : mAction(action), mReceiver(receiver), mAccountId(accountId), mConstants(constants)
{
}

KTXServiceActionSupport::~KTXServiceActionSupport()
{
    // The watcher's lambda captures this, while its context object can outlive the support: in
    // KTXChatKeyAction the support is a member of the receiver and is destroyed before the QObject
    // base. Disconnecting an empty connection does nothing.
    QObject::disconnect(mUpdates);
}

// --- Clock and seams ----------------------------------------------------------

qint64 KTXServiceActionSupport::now()
{
    if (testClock())
        return testClock()();
    return QDateTime::currentMSecsSinceEpoch();
}

void KTXServiceActionSupport::SetClockForTesting(std::function<qint64()> clock)
{
    testClock() = std::move(clock);
}

KTXServiceDirectory* KTXServiceActionSupport::directory()
{
    // The lookup may return null, which is why the callers test the directory before using it.
    // While a lookup is set, the account manager's directory is not used.
    if (testDirectory())
        return testDirectory()();
    static AccountMgrDirectory accountMgr;
    return &accountMgr;
}

void KTXServiceActionSupport::SetDirectoryForTesting(std::function<KTXServiceDirectory*()> lookup)
{
    testDirectory() = std::move(lookup);
}

// --- Settings readers -----------------------------------------------------------

QString KTXServiceActionSupport::readString(const nlohmann::json& settings, const char* key, const QString& fallback)
{
    if (!settings.is_object())
        return fallback;
    const auto found = settings.find(key);
    if (found == settings.end() || !found->is_string())
        return fallback;
    return QString::fromStdString(found->get<std::string>());
}

int KTXServiceActionSupport::readInt(const nlohmann::json& settings, const char* key, int fallback)
{
    if (!settings.is_object())
        return fallback;
    const auto found = settings.find(key);
    if (found == settings.end())
        return fallback;
    // Unsigned is tested first because is_number_integer is also true for unsigned values.
    // 3000000000 exceeds the int range and gives the fallback instead of a wrapped number; -5
    // takes the signed branch and is returned; 1.5 matches neither branch and gives the fallback.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value <= std::uint64_t(std::numeric_limits<int>::max()) ? int(value) : fallback;
    }
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return fallback;
        return int(value);
    }
    return fallback;
}

// --- Lookups ------------------------------------------------------------------------

AccountAbstract* KTXServiceActionSupport::account() const
{
    // An empty id names no account (not even one listed without identity),
    // and a key without account never wakes the account manager up.
    if (mAccountId.isEmpty())
        return nullptr;
    KTXServiceDirectory* accounts = directory();
    if (!accounts)
        return nullptr;
    return accounts->FindAccount(mConstants.type, mAccountId);
}

KTXServiceInstance* KTXServiceActionSupport::instance() const
{
    if (mAccountId.isEmpty())
        return nullptr;
    KTXServiceDirectory* accounts = directory();
    if (!accounts)
        return nullptr;
    return accounts->FindServiceInstance(mConstants.type, mAccountId);
}

bool KTXServiceActionSupport::isRoutineStep() const
{
    // The flag alone is not enough: the action's kind must also be one that may run in a routine.
    return mAction->isRoutineStep && mAction->canRunInRoutine();
}

bool KTXServiceActionSupport::isKind(const char* uuid) const
{
    return uuid && mAction->GetUUID() == uuid;
}

// --- Showing --------------------------------------------------------------------------

void KTXServiceActionSupport::log(const char* operation, const char* format, ...) const
{
    const std::string function = std::string(mConstants.className) + "::" + operation;
    va_list args;
    va_start(args, format);
    // The format is a printf pattern, so ready-made texts are passed as an argument of "%s"; a
    // percent sign in them would otherwise be read as a conversion.
    vdbgprintf(kDbgLevelDebug, "TessalyPad", "", function.c_str(), format, args);
    va_end(args);
}

void KTXServiceActionSupport::showResult(bool failed) const
{
    mAction->ShowResultOnKey(failed);
}

void KTXServiceActionSupport::setState(unsigned int state) const
{
    // An action that no model shows keeps its state: unlike KTXSetProgramActionState, this has no
    // second path into the record.
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(mAction);
    if (model)
        model->SetActionState(mAction, state);
}

void KTXServiceActionSupport::refreshKey() const
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(mAction);
    if (!model)
        return;
    const int index = model->GetKeyIndexOfAction(mAction);
    if (index >= 0)
        model->RefreshKeyAtIndex(index);
}

// --- Adoption ---------------------------------------------------------------------------

bool KTXServiceActionSupport::prepareForDisplay(const std::function<void(const QString&)>& adopt,
                                                const std::function<void()>& withAccount) const
{
    // A routine step neither adopts an account nor starts anything for display.
    if (isRoutineStep())
        return false;
    KTXServiceDirectory* accounts = directory();
    if (!accounts)
        return false;
    // The result tells whether an account was adopted, so a key that already has one answers false
    // even though withAccount ran.
    if (!mAccountId.isEmpty()) {
        if (withAccount)
            withAccount();
        return false;
    }
    const QList<AccountAbstract*> ofType = accounts->GetAccountsOfType(mConstants.type);
    // Adoption needs exactly one account of the type: with none there is nothing to take, and with
    // two the choice stays open.
    if (ofType.size() != 1 || !ofType.first() || !adopt)
        return false;
    adopt(ofType.first()->uniqueId());
    return true;
}

// --- Requests -----------------------------------------------------------------------------

bool KTXServiceActionSupport::refusedByGap(KTXServiceInstance* target, const char* operation,
                                           const KTXServiceGap& gap) const
{
    if (!target || gap.gapMs <= 0)
        return false;
    const qint64 stamped = stampOf(target);
    // A negative stamp means that nothing was stamped yet, so the request passes. With a gap of
    // 10000 ms and a stamp of 5000, a request at 14999 is refused and one at 15000 passes. The log
    // gives the gap in whole seconds, here 10.
    if (stamped < 0 || now() - stamped >= gap.gapMs)
        return false;
    if (gap.refusalFormat)
        log(operation, gap.refusalFormat, int(gap.gapMs / 1000));
    showResult(true);
    return true;
}

void KTXServiceActionSupport::stamp(KTXServiceInstance* target)
{
    // The stamp lives on the instance, not on the key, so keys that get the same instance share
    // one gap. It must be written as qlonglong, since stampOf takes any other type for no stamp.
    if (target)
        target->setProperty(kStampProperty, QVariant::fromValue<qlonglong>(now()));
}

qint64 KTXServiceActionSupport::stampOf(const KTXServiceInstance* target)
{
    if (!target)
        return -1;
    const QVariant value = target->property(kStampProperty);
    if (!value.isValid() || value.userType() != QMetaType::LongLong)
        return -1;
    return value.toLongLong();
}

// Connects the pair and returns its entry without counting a result; connectResult and
// resendTarget set the count. The pointer leads into mHeld and is good only until the list next
// changes.
KTXServiceActionSupport::Held* KTXServiceActionSupport::hold(KTXServiceInstance* target, const char* signal,
                                                             const char* slot) const
{
    if (!target || !signal || !slot)
        return nullptr;
    // Connecting comes first, so a failure leaves mHeld and mHeldOn as they were.
    if (!KTXSafeConnect::Reconnect(target, signal, mReceiver, slot))
        return nullptr;
    if (mHeldOn != target)
        mHeld.clear(); // pairs of an instance that is no longer the account's
    mHeldOn = target;
    // One watcher serves all pairs, and it is set up only once there is a result to follow.
    if (!mUpdates) {
        if (KTXServiceDirectory* accounts = directory())
            mUpdates = accounts->watchAccountUpdates(
                mReceiver, [this](AccountType type, const QString& uniqueId) { followInstance(type, uniqueId); });
    }
    // A pair already held keeps its entry and its count, so two open requests of one kind share an
    // entry with awaited at 2.
    for (Held& held : mHeld) {
        if (held.signal == signal && held.slot == slot)
            return &held;
    }
    mHeld.append(Held{QByteArray(signal), QByteArray(slot), 0});
    return &mHeld.last();
}

bool KTXServiceActionSupport::connectResult(KTXServiceInstance* target, const char* signal, const char* slot) const
{
    Held* held = hold(target, signal, slot);
    if (!held)
        return false;
    ++held->awaited;
    return true;
}

void KTXServiceActionSupport::dropResult(const char* signal, const char* slot) const
{
    // Stays true for a pair that is not in the list, so its connection is removed as well.
    bool last = true;
    if (signal && slot) {
        for (int i = 0; i < mHeld.size(); ++i) {
            Held& held = mHeld[i];
            if (held.signal != signal || held.slot != slot)
                continue;
            // Another request of the pair still awaits its result.
            if (--held.awaited > 0)
                last = false;
            else
                mHeld.removeAt(i);
            // Needed after removeAt: the reference held no longer names a valid entry, and the
            // indexes have shifted. A pair occurs only once, so nothing is missed.
            break;
        }
    }
    KTXServiceInstance* target = instance();
    // With two results awaited, the first drop lowers the count to 1 and keeps the connection; the
    // second removes the entry and disconnects. Disconnecting at the first would lose the other
    // answer.
    if (last && target && signal && slot)
        QObject::disconnect(target, signal, mReceiver, slot);
    // The keeper hears of it only when no pair of this key is left waiting, not after each result.
    if (!awaitsResult())
        KTXKeyRequestKeeper::Settled(mAction);
}

bool KTXServiceActionSupport::awaitsResult() const
{
    // Without the instance the pairs were connected on, no result comes.
    return !mHeld.isEmpty() && mHeldOn;
}

KTXServiceInstance* KTXServiceActionSupport::resendTarget(const char* signal, const char* slot) const
{
    KTXServiceInstance* target = instance();
    if (!target)
        return nullptr;
    // Must come before hold, which clears the pairs when the target is another instance; the
    // counts of other open requests would be lost with them.
    if (target != mHeldOn)
        followInstance(mConstants.type, mAccountId);
    Held* held = hold(target, signal, slot);
    // A pair kept through the relink still has its count, and adding to it would leave the key
    // waiting for a result too many. Only a pair that was dropped, and so starts at 0 here, is
    // counted again.
    if (held && held->awaited == 0)
        held->awaited = 1; // the result of the request sent again
    return target;
}

// Answers true once per request and uses up that permission by being asked; beginRequest grants it
// anew.
bool KTXServiceActionSupport::mayRelink() const
{
    if (mRelinked)
        return false;
    mRelinked = true;
    return true;
}

void KTXServiceActionSupport::logRefusedAgain(const char* operation) const
{
    log(operation, "The request was refused again after its account was linked anew; not linked again");
}

void KTXServiceActionSupport::followInstance(AccountType type, const QString& uniqueId) const
{
    // Updates of other accounts are ignored, and without held pairs there is nothing to move.
    if (type != mConstants.type || uniqueId != mAccountId || mHeld.isEmpty())
        return;
    KTXServiceInstance* current = instance();
    if (!current || current == mHeldOn)
        return;
    // A copy, because the list is cleared and hold fills it again while the loop runs.
    const QList<Held> held = mHeld;
    if (mHeldOn) {
        for (const Held& pair : held)
            QObject::disconnect(mHeldOn, pair.signal.constData(), mReceiver, pair.slot.constData());
    }
    mHeld.clear();
    // The same results are awaited, now from the new instance.
    for (const Held& pair : held) {
        // hold starts the new entry at 0, so the old count is carried over: two results awaited
        // before are two awaited now. A pair that cannot be connected to the new instance drops
        // out of the list.
        if (Held* moved = hold(current, pair.signal.constData(), pair.slot.constData()))
            moved->awaited = pair.awaited;
    }
}

// Returns the instance to send the request to, or null when nothing may be sent. On null no result
// is awaited, so the caller has nothing to release.
KTXServiceInstance* KTXServiceActionSupport::beginRequest(const KTXServiceRequest& request) const
{
    const bool routine = isRoutineStep();
    KTXServiceInstance* target = instance();
    if (!target) {
        if (routine)
            return nullptr;
        if (mConstants.instanceNotFound)
            log(request.operation, "%s", mConstants.instanceNotFound);
        if (request.alertWhenNoInstance && mConstants.instanceNotFound)
            showResult(true);
        return nullptr;
    }
    // Routine steps are exempt from the gap and leave no stamp, so they do not delay a later press
    // either.
    if (!routine && request.gap.gapMs > 0) {
        if (refusedByGap(target, request.operation, request.gap))
            return nullptr;
        // Stamped before the request goes out, so a second press is refused while the first still
        // awaits its answer. handleResult can stamp again on success, which restarts the gap from
        // that moment.
        stamp(target);
    }
    // A new request may relink its account once.
    mRelinked = false;
    // The target is returned even if this fails; a request without signal or slot is simply not
    // awaited.
    connectResult(target, request.signal, request.slot);
    return target;
}

// --- Results --------------------------------------------------------------------------------

KTXServiceOutcome KTXServiceActionSupport::handleResult(const char* operation, int errNo, const QVariant& lastRequest,
                                                        const char* signal, const char* slot, bool stampOnSuccess,
                                                        bool keepForRelink) const
{
    const bool routine = isRoutineStep();
    // A freshLoginError of 0 means that the service has none. Without that test a success, which
    // is also 0, would start a relink.
    const bool fresh = mConstants.freshLoginError != 0 && errNo == mConstants.freshLoginError;
    const bool unreachable = mConstants.relinksUnreachable && errNo == KTXServiceResult::kUnreachableAtLink;
    // mayRelink stands last because asking it spends the request's one relink; a routine step or
    // an ordinary error must not use it up.
    const bool relinks = !routine && (fresh || unreachable) && mayRelink();
    // Released before the outcome is decided, so the early returns below cannot leave the key
    // waiting. Only a relink that keeps its pair holds on to it, and awaitsResult then stays true
    // until the repeated request is answered.
    if (!relinks || !keepForRelink)
        dropResult(signal, slot);
    if (routine)
        return KTXServiceOutcome::RoutineStep;
    // The second refusal ends here: the first one relinked, resendTarget did not renew the
    // permission, and the same error now counts as a failure. This keeps a refused login from
    // relinking in a loop.
    if ((fresh || unreachable) && !relinks) {
        logRefusedAgain(operation);
        showResult(true);
        return KTXServiceOutcome::Failed;
    }
    if (fresh) {
        if (mConstants.relinkFreshText)
            log(operation, "%s", mConstants.relinkFreshText);
        relink(lastRequest, true);
        return KTXServiceOutcome::Relinking;
    }
    if (unreachable) {
        if (mConstants.relinkUnreachableText)
            log(operation, "%s", mConstants.relinkUnreachableText);
        relink(lastRequest, false);
        return KTXServiceOutcome::Relinking;
    }
    if (errNo != 0) {
        if (mConstants.errorFormat)
            log(operation, mConstants.errorFormat, errNo);
        showResult(true);
        return KTXServiceOutcome::Failed;
    }
    // The instance is looked up again; stamp ignores null if the account has none by now.
    if (stampOnSuccess)
        stamp(instance());
    return KTXServiceOutcome::Succeeded;
}

void KTXServiceActionSupport::relink(const QVariant& lastRequest, bool freshLogin) const
{
    KTXServiceDirectory* accounts = directory();
    if (!accounts) {
        if (mConstants.logsMissingAccountMgr)
            log("RelinkAfterAuthenticationError", "Did not get accountMgr");
        return;
    }
    // An empty id is stopped here, as in account(), so that it cannot match an account listed
    // without identity.
    AccountAbstract* found = mAccountId.isEmpty() ? nullptr : accounts->FindAccount(mConstants.type, mAccountId);
    if (!found) {
        if (mConstants.accountNotFound)
            log("RelinkAfterAuthenticationError", "%s", mConstants.accountNotFound);
        showResult(true);
        return;
    }
    // Both calls carry the last request along, so that it can be posted again once the account is
    // linked; freshLogin chooses a new link over a relink.
    if (freshLogin)
        accounts->DoLinkNewAccount(mConstants.type, lastRequest, found->uniqueId(), found);
    else
        accounts->DoRelinkAccount(mConstants.type, lastRequest, found->uniqueId(), found);
}

// --- Viewer count ----------------------------------------------------------------------------

bool KTXServiceActionSupport::isViewersKind() const
{
    return isKind(mConstants.viewersKind);
}

void KTXServiceActionSupport::startViewersPolling() const
{
    if (!isViewersKind())
        return;
    KTXServiceInstance* target = instance();
    if (!target)
        return;
    // Stays an invalid QVariant unless the service polls by account id; in that case a missing
    // account means no polling at all.
    QVariant data;
    if (mConstants.viewersUseAccountId) {
        AccountAbstract* found = account();
        if (!found)
            return;
        data = found->uniqueId();
    }
    // Connected before the repeater starts, so that the slot is in place for its first report.
    KTXSafeConnect::Reconnect(target, kViewersSignal, mReceiver, kViewersSlot);
    target->startRepeater(QString::fromLatin1(kViewersRepeater), mReceiver, kViewersFirstIntervalMs, data);
}

void KTXServiceActionSupport::stopViewersPolling() const
{
    if (!isViewersKind())
        return;
    // Finds the instance by the current account id, so this has to run while the id still names
    // the account being polled.
    KTXServiceInstance* target = instance();
    if (!target)
        return;
    target->stopRepeater(QString::fromLatin1(kViewersRepeater), mReceiver);
    QObject::disconnect(target, kViewersSignal, mReceiver, kViewersSlot);
}

void KTXServiceActionSupport::viewersQueried(int numOfViewers)
{
    // Stored before the refresh, because the key's title is made from it in customTitle.
    mViewers = numOfViewers;
    refreshKey();
}

bool KTXServiceActionSupport::customTitle(std::string& title, bool forDevice) const
{
    // A negative count leaves the usual title, while 0 is a real count and shows as "0".
    if (!forDevice || !isViewersKind() || mViewers < 0)
        return false;
    title = std::to_string(mViewers);
    return true;
}

bool KTXServiceActionSupport::changeAccount(const QString& id, const std::function<void(const QString&)>& assign) const
{
    if (id == mAccountId)
        return false;
    // The order matters: stop under the old id, assign, start under the new one. Assigning first
    // would leave the old account's repeater running with nothing to stop it. An empty new id ends
    // the polling, since starting then finds no instance.
    stopViewersPolling();
    if (assign)
        assign(id);
    startViewersPolling();
    return true;
}
