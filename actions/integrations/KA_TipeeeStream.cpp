#include "actions/integrations/KA_TipeeeStream.h"

#include "actions/integrations/KTXProgramActionState.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "services/AccountMgr.h"
#include "services/TipeeeStreamSync.h"
#include "services/accounts/KTXAccounts.h"

#include <limits>

ORV_DBG_MODULE("KA_TipeeeStream")

namespace {

// The scene connection's report, as SIGNAL() and SLOT() write them.
const char kSceneSignal[] = "2SceneUpdated(uint,uint,bool)";
const char kSceneSlot[] = "1OnSceneUpdated(uint,uint,bool)";
const char kTriggerFailedSignal[] = "2SceneTriggerFailed(uint,uint)";
const char kTriggerFailedSlot[] = "1OnSceneTriggerFailed(uint,uint)";

// One accepted press per key and second.
const qint64 kPressGapMs = 1000;

KTXServiceActionConstants tipeeeStreamConstants()
{
    KTXServiceActionConstants constants{};
    constants.type = AccountTypeTipeeeStream;
    constants.className = "KA_TipeeeStream";
    constants.instanceNotFound = nullptr;
    constants.freshLoginError = 0;
    constants.relinkFreshText = nullptr;
    constants.relinkUnreachableText = nullptr;
    constants.errorFormat = nullptr;
    constants.accountNotFound = nullptr;
    constants.relinksUnreachable = false;
    return constants;
}

// An id of the settings: a JSON integer from 0 to 2^32 - 1; anything else
// is 0 (none chosen), logged when it is a number out of range.
uint32_t readId(const nlohmann::json& settings, const char* key)
{
    if (!settings.is_object())
        return 0;
    const auto found = settings.find(key);
    if (found == settings.end() || !found->is_number_integer())
        return 0;
    if (found->is_number_unsigned()) {
        const uint64_t value = found->get<uint64_t>();
        if (value <= std::numeric_limits<uint32_t>::max())
            return static_cast<uint32_t>(value);
        KTXLOG("The %s %llu is out of range; read as 0", key, static_cast<unsigned long long>(value));
        return 0;
    }
    return 0; // negative
}

// The TipeeeStream user of an account (its "name"); empty for another kind.
QString userNameOf(const AccountAbstract* account)
{
    const auto* tipeee = dynamic_cast<const KTXTipeeeStreamAccount*>(account);
    return tipeee ? tipeee->name : QString();
}

} // namespace

QString GetAccountApiKey(const AccountAbstract* account)
{
    if (!account)
        return QString();
    return account->credentials().value(QStringLiteral("apiKey")).toString();
}

KA_TipeeeStream::KA_TipeeeStream(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mSupport(this, this, mAccountId, tipeeeStreamConstants())
{
    KTXSafeConnect::Connect(AccountMgr::instance(), &AccountMgr::didUpdateAccounts, this,
                            &KA_TipeeeStream::onAccountsDidChange);
}

KA_TipeeeStream::~KA_TipeeeStream() = default;

// --- Settings and account ---------------------------------------------------------

void KA_TipeeeStream::setSettings(const nlohmann::json& settings)
{
    mAccountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    mSceneId = readId(settings, "sceneId");
    mSourceId = readId(settings, "sourceId");
    ConnectSceneSocket(mAccountId);
}

nlohmann::json KA_TipeeeStream::getSettings() const
{
    return nlohmann::json{{"accountId", mAccountId.toStdString()},
                          {"sceneId", static_cast<uint64_t>(mSceneId)},
                          {"sourceId", static_cast<uint64_t>(mSourceId)}};
}

void KA_TipeeeStream::SetAccountId(const QString& id)
{
    mAccountId = id;
    ConnectSceneSocket(mAccountId);
}

bool KA_TipeeeStream::ConnectSceneSocket(const QString& accountUniqueId)
{
    TipeeeStreamSync* sync = TipeeeStreamSync::instance();
    KTXServiceDirectory* directory = KTXServiceActionSupport::directory();
    if (!sync || !directory)
        return false;
    const AccountAbstract* account = directory->FindAccount(AccountTypeTipeeeStream, accountUniqueId);
    if (!account || !account->isValid())
        return false;
    const QString user = userNameOf(account);
    if (!sync->AddConnection(user, GetAccountApiKey(account), false))
        return false;
    // Once per connection and key, however often the account is announced:
    // every report would otherwise set the state, save the profile and send
    // the key once per earlier call.
    if (TipeeeStreamConnection* connection = sync->GetConnection(user)) {
        KTXSafeConnect::Reconnect(connection, kSceneSignal, this, kSceneSlot);
        KTXSafeConnect::Reconnect(connection, kTriggerFailedSignal, this, kTriggerFailedSlot);
    }
    return true;
}

void KA_TipeeeStream::prepareForDisplay(KTXBridgeMask& mask)
{
    Q_UNUSED(mask)
    mSupport.prepareForDisplay([this](const QString& id) { SetAccountId(id); });
}

void KA_TipeeeStream::onAccountsDidChange(AccountType inAccountType, QString inAccountUniqueID, QString inAccountName,
                                          bool inIsNewAccount)
{
    Q_UNUSED(inAccountName)
    Q_UNUSED(inIsNewAccount)
    if (inAccountType == AccountTypeTipeeeStream && !mAccountId.isEmpty() && inAccountUniqueID == mAccountId)
        ConnectSceneSocket(mAccountId);
}

// --- Key press --------------------------------------------------------------------

bool KA_TipeeeStream::isConfigured() const
{
    return !mAccountId.isEmpty() && mSceneId != 0 && mSourceId != 0;
}

bool KA_TipeeeStream::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    TipeeeStreamSync* sync = TipeeeStreamSync::instance();
    KTXServiceDirectory* directory = KTXServiceActionSupport::directory();
    if (!sync || !directory)
        return false;
    const AccountAbstract* account = directory->FindAccount(AccountTypeTipeeeStream, mAccountId);
    if (!account || !account->isValid())
        return false;
    const qint64 now = KTXServiceActionSupport::now();
    if (mLastPressMs != 0 && now - mLastPressMs < kPressGapMs) {
        mSupport.log("ProcessKeyDown", "Can't nudge Tipeeestream in next %d msecs!", int(kPressGapMs));
        return false;
    }
    mLastPressMs = now;
    // A hidden element is shown, a shown one hidden.
    mTriggerPending = sync->TriggerSceneRemoteEvent(userNameOf(account), QString::number(mSceneId),
                                                    QString::number(mSourceId), GetCurrentStateIndex() != 0);
    return mTriggerPending;
}

void KA_TipeeeStream::OnSceneTriggerFailed(uint sceneId, uint itemId)
{
    // Only the key whose press it was shows it; the state stays.
    if (!mTriggerPending || sceneId != mSceneId || itemId != mSourceId)
        return;
    mTriggerPending = false;
    ShowResultOnKey(true);
}

void KA_TipeeeStream::OnSceneUpdated(uint sceneId, uint itemId, bool isShown)
{
    // A key without scene or element follows nothing (an announcement whose
    // ids were unreadable comes with 0).
    if (mSceneId == 0 || mSourceId == 0 || sceneId != mSceneId || itemId != mSourceId)
        return;
    mTriggerPending = false;
    KTXSetProgramActionState(this, isShown ? 0u : 1u);
}
