#include "actions/integrations/KA_Streamlabs.h"

#include "foundation/KTXSafeConnect.h"
#include "services/base/KTXServiceInstance.h"
#include "services/streamlabs/KTXStreamlabs.h"

#include <cstring>

namespace {

const char kPrefix[] = "com.korvain.tessalypad.streamlabs.";

// The kinds by the ending of their identifier.
const char kAlert[] = "alert";
const char kPause[] = "alert.pause";
const char kMute[] = "alert.mute";
const char kMediaSharing[] = "alert.mediasharing";
const char kSkip[] = "alert.skip";
const char kCredits[] = "playcredits";
const char kJar[] = "emptyjar";
const char kWheel[] = "spinwheel";
const char kProfile[] = "changeprofile";

// The socket reports, as SIGNAL() and SLOT() write them.
const char kMutedSignal[] = "2socketAlertsMuted(bool)";
const char kMutedSlot[] = "1onSocketAlertsMuted(bool)";
const char kPausedSignal[] = "2socketAlertsPaused(bool)";
const char kPausedSlot[] = "1onSocketAlertsPaused(bool)";

KTXServiceActionConstants streamlabsConstants()
{
    KTXServiceActionConstants constants{};
    constants.type = AccountTypeStreamlabs;
    constants.className = "KA_Streamlabs";
    constants.instanceNotFound = "Can't find Streamlabs instance according account!";
    constants.freshLoginError = 0; // only 1235 relinks
    constants.relinkFreshText = nullptr;
    constants.relinkUnreachableText = "Got Streamlabs error that requires relinking (suppose network is reachable)";
    constants.errorFormat = nullptr; // other errors only show the alert
    constants.accountNotFound = "Could not find Streamlabs account";
    return constants;
}

// One request of any Streamlabs key per account and second.
const KTXServiceGap kGap{1000, "Can't nudge Streamlabs message in next %dsecs!"};

} // namespace

KA_Streamlabs::KA_Streamlabs(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mSupport(this, this, mAccountId, streamlabsConstants())
{
}

KA_Streamlabs::~KA_Streamlabs() = default;

// --- Settings and account ------------------------------------------------------

void KA_Streamlabs::setSettings(const nlohmann::json& settings)
{
    DisconnectSocketSignals();
    mAccountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    mActiveProfile = KTXServiceActionSupport::readInt(settings, "activeProfile", -1);
    mMsg = KTXServiceActionSupport::readString(settings, "msg", QString());
    ConnectSocketSignals();
}

nlohmann::json KA_Streamlabs::getSettings() const
{
    return nlohmann::json{
        {"accountId", mAccountId.toStdString()}, {"activeProfile", mActiveProfile}, {"msg", mMsg.toStdString()}};
}

void KA_Streamlabs::SetAccountId(const QString& id)
{
    DisconnectSocketSignals();
    mAccountId = id;
    ConnectSocketSignals();
}

void KA_Streamlabs::prepareForDisplay(KTXBridgeMask& mask)
{
    Q_UNUSED(mask)
    // A key with an account subscribes again: when the account was signed in
    // anew, its live instance is a new one, which knows nothing of the key.
    mSupport.prepareForDisplay([this](const QString& id) { SetAccountId(id); },
                               [this] {
                                   DisconnectSocketSignals();
                                   ConnectSocketSignals();
                               });
}

bool KA_Streamlabs::isConfigured() const
{
    if (mAccountId.isEmpty())
        return false;
    const AccountAbstract* account = mSupport.account();
    if (!account || account->displayName().isEmpty())
        return false;
    if (mSupport.isKind((std::string(kPrefix) + kAlert).c_str()))
        return !mMsg.isEmpty();
    return true;
}

KTXStreamlabs* KA_Streamlabs::streamlabs() const
{
    return qobject_cast<KTXStreamlabs*>(mSupport.instance());
}

void KA_Streamlabs::ConnectSocketSignals()
{
    if (!KTXServiceActionSupport::directory())
        return;
    KTXStreamlabs* instance = streamlabs();
    if (!instance)
        return;
    if (mSupport.isKind((std::string(kPrefix) + kMute).c_str()))
        KTXSafeConnect::Connect(instance, kMutedSignal, this, kMutedSlot);
    else if (mSupport.isKind((std::string(kPrefix) + kPause).c_str()))
        KTXSafeConnect::Connect(instance, kPausedSignal, this, kPausedSlot);
}

void KA_Streamlabs::DisconnectSocketSignals()
{
    if (!KTXServiceActionSupport::directory())
        return;
    if (KTXStreamlabs* instance = streamlabs()) {
        QObject::disconnect(instance, kMutedSignal, this, kMutedSlot);
        QObject::disconnect(instance, kPausedSignal, this, kPausedSlot);
    }
}

// --- Key press ---------------------------------------------------------------------

bool KA_Streamlabs::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    const std::string uuid = GetUUID();
    if (uuid.compare(0, std::strlen(kPrefix), kPrefix) != 0)
        return false;
    const std::string kind = uuid.substr(std::strlen(kPrefix));
    // The toggles ask for the opposite of the state they show.
    const bool on = GetCurrentStateIndex() == 0;
    if (kind == kAlert)
        queryAlerts();
    else if (kind == kPause)
        queryPauseAlerts(on);
    else if (kind == kMute)
        queryMuteAlerts(on);
    else if (kind == kMediaSharing)
        queryShowMediaSharingAlerts(on);
    else if (kind == kSkip)
        querySkipAlerts();
    else if (kind == kCredits)
        queryRollCredits();
    else if (kind == kJar)
        queryEmptyJar();
    else if (kind == kWheel)
        querySpinWheel();
    else if (kind == kProfile)
        queryProfileChange();
    else
        return false;
    return true;
}

// --- Requests ---------------------------------------------------------------------

KTXStreamlabs* KA_Streamlabs::begin(const char* operation, const char* signal, const char* slot)
{
    KTXServiceRequest request{operation, signal, slot, kGap};
    return qobject_cast<KTXStreamlabs*>(mSupport.beginRequest(request));
}

void KA_Streamlabs::queryAlerts()
{
    if (KTXStreamlabs* instance =
            begin("queryAlerts", SIGNAL(alertTriggered(int, QVariant)), SLOT(onAlertTriggered(int, QVariant))))
        instance->triggerAlert(mMsg, QVariant());
}

void KA_Streamlabs::queryPauseAlerts(bool pause)
{
    if (KTXStreamlabs* instance = begin("queryPauseAlerts", SIGNAL(alertsPaused(int, bool, QVariant)),
                                        SLOT(onAlertsPaused(int, bool, QVariant))))
        instance->pauseAlerts(pause, QVariant());
}

void KA_Streamlabs::queryMuteAlerts(bool mute)
{
    if (KTXStreamlabs* instance = begin("queryMuteAlerts", SIGNAL(alertsMuted(int, bool, QVariant)),
                                        SLOT(onAlertsMuted(int, bool, QVariant))))
        instance->muteAlerts(mute, QVariant());
}

void KA_Streamlabs::queryShowMediaSharingAlerts(bool show)
{
    if (KTXStreamlabs* instance = begin("queryShowMediaSharingAlerts", SIGNAL(alertsMediaSharing(int, bool, QVariant)),
                                        SLOT(onAlertsMediaSharing(int, bool, QVariant))))
        instance->showMediaSharingAlerts(show, QVariant());
}

void KA_Streamlabs::querySkipAlerts()
{
    if (KTXStreamlabs* instance =
            begin("querySkipAlerts", SIGNAL(alertsSkipping(int, QVariant)), SLOT(onAlertsSkipping(int, QVariant))))
        instance->skipAlerts(QVariant());
}

void KA_Streamlabs::queryRollCredits()
{
    if (KTXStreamlabs* instance =
            begin("queryRollCredits", SIGNAL(creditRolling(int, QVariant)), SLOT(onCreditRolling(int, QVariant))))
        instance->rollCredits(QVariant());
}

void KA_Streamlabs::queryEmptyJar()
{
    if (KTXStreamlabs* instance =
            begin("queryEmptyJar", SIGNAL(jarEmptied(int, QVariant)), SLOT(onJarEmptied(int, QVariant))))
        instance->emptyJar(QVariant());
}

void KA_Streamlabs::querySpinWheel()
{
    if (KTXStreamlabs* instance =
            begin("querySpinWheel", SIGNAL(spinWheel(int, QVariant)), SLOT(onSpinWheel(int, QVariant))))
        instance->spinWheel(QVariant());
}

void KA_Streamlabs::queryProfileChange()
{
    if (KTXStreamlabs* instance = begin("queryProfileChange", SIGNAL(alertProfileActivated(int, QVariant)),
                                        SLOT(onAlertProfileActivated(int, QVariant))))
        instance->activateAlertProfile(mActiveProfile, QVariant());
}

void KA_Streamlabs::RelinkAfterAuthenticationError(const QVariant& lastQuery, bool freshLogin)
{
    mSupport.relink(lastQuery, freshLogin);
}

// --- Results ------------------------------------------------------------------------

bool KA_Streamlabs::finish(const char* operation, int errNo, const QVariant& lastQuery, const char* signal,
                           const char* slot)
{
    // The connection is never kept: nothing is reposted after a relink.
    return mSupport.handleResult(operation, errNo, lastQuery, signal, slot, true, false) ==
           KTXServiceOutcome::Succeeded;
}

void KA_Streamlabs::followToggle(bool on)
{
    mSupport.setState(on ? 1u : 0u);
}

void KA_Streamlabs::onAlertTriggered(int errNo, QVariant lastQuery)
{
    if (finish("onAlertTriggered", errNo, lastQuery, SIGNAL(alertTriggered(int, QVariant)),
               SLOT(onAlertTriggered(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onAlertsSkipping(int errNo, QVariant lastQuery)
{
    if (finish("onAlertsSkipping", errNo, lastQuery, SIGNAL(alertsSkipping(int, QVariant)),
               SLOT(onAlertsSkipping(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onAlertsMuted(int errNo, bool muted, QVariant lastQuery)
{
    if (finish("onAlertsMuted", errNo, lastQuery, SIGNAL(alertsMuted(int, bool, QVariant)),
               SLOT(onAlertsMuted(int, bool, QVariant)))) {
        followToggle(muted);
    }
}

void KA_Streamlabs::onAlertsPaused(int errNo, bool paused, QVariant lastQuery)
{
    if (finish("onAlertsPaused", errNo, lastQuery, SIGNAL(alertsPaused(int, bool, QVariant)),
               SLOT(onAlertsPaused(int, bool, QVariant)))) {
        followToggle(paused);
    }
}

void KA_Streamlabs::onAlertsMediaSharing(int errNo, bool shown, QVariant lastQuery)
{
    if (finish("onAlertsMediaSharing", errNo, lastQuery, SIGNAL(alertsMediaSharing(int, bool, QVariant)),
               SLOT(onAlertsMediaSharing(int, bool, QVariant)))) {
        followToggle(shown);
    }
}

void KA_Streamlabs::onCreditRolling(int errNo, QVariant lastQuery)
{
    if (finish("onCreditRolling", errNo, lastQuery, SIGNAL(creditRolling(int, QVariant)),
               SLOT(onCreditRolling(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onJarEmptied(int errNo, QVariant lastQuery)
{
    if (finish("onJarEmptied", errNo, lastQuery, SIGNAL(jarEmptied(int, QVariant)),
               SLOT(onJarEmptied(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onSpinWheel(int errNo, QVariant lastQuery)
{
    if (finish("onSpinWheel", errNo, lastQuery, SIGNAL(spinWheel(int, QVariant)), SLOT(onSpinWheel(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onAlertProfileActivated(int errNo, QVariant lastQuery)
{
    if (finish("onAlertProfileActivated", errNo, lastQuery, SIGNAL(alertProfileActivated(int, QVariant)),
               SLOT(onAlertProfileActivated(int, QVariant)))) {
        mSupport.showResult(false);
    }
}

void KA_Streamlabs::onSocketAlertsMuted(bool muted)
{
    if (streamlabs())
        followToggle(muted);
}

void KA_Streamlabs::onSocketAlertsPaused(bool paused)
{
    if (streamlabs())
        followToggle(paused);
}
