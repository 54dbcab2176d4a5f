#include "actions/integrations/KA_Mixer.h"

#include "services/base/KTXServiceInstance.h"
#include "services/mixer/KTXMixer.h"

#include <QDebug>

namespace {

const char kMessageKind[] = "com.korvain.tessalypad.mixer.message";
const char kClearKind[] = "com.korvain.tessalypad.mixer.clear";
const char kSlowChatKind[] = "com.korvain.tessalypad.mixer.slowchat";
const char kViewersKind[] = "com.korvain.tessalypad.mixer.viewers";

const char kMessageSignal[] = "2messagePosted(int,QString,QString)";
const char kMessageSlot[] = "1onMixerMessagePosted(int,QString,QString)";
const char kClearSignal[] = "2chatCleared(int,QString)";
const char kClearSlot[] = "1onMixerChatCleared(int,QString)";
const char kPrefsSignal[] = "2channelPrefsUpdated(int,QString)";
const char kPrefsSlot[] = "1onMixerSlowMode(int,QString)";

const char kRepostTypeKey[] = "RepostTypeKey";
const char kChatMessageKey[] = "ChatMessageKey";
const char kSlowModeSecKey[] = "SlowModeSecKey";

// Not authorised: the account must sign in again.
constexpr int kMixerNotAuthorized = 1234;

const KTXServiceGap kMessageGap = {2000, "Can't post Mixer message in next %dsecs!"};
const KTXServiceGap kSlowChatGap = {2000, "Can't affect Mixer chat in next %dsecs!"};

const KTXChatKeyRow& mixerRow()
{
    static const KTXChatKeyRow row = [] {
        KTXChatKeyRow made{};
        // clang-format off
        made.service = {AccountTypeMixer, "KA_Mixer", "Can't find Mixer instance according account!",
                        kMixerNotAuthorized, "Got Mixer error that requires relinking",
                        "Got Mixer error that requires relinking (suppose network is reachable)", "Got Mixer error %d",
                        "Mixer account could not be found", true, true, kViewersKind, false};
        // clang-format on
        made.messageKind = kMessageKind;
        made.calls = {
            {kMessageKind, true, &postChatKeyLine<KA_Mixer, &KA_Mixer::sendMixerMsg>},
            {kClearKind, true, &runChatKeyRequest<KA_Mixer, &KA_Mixer::clearMixerChat>},
            {kSlowChatKind, false,
             [](KTXChatKeyAction& key) {
                 auto& mixer = static_cast<KA_Mixer&>(key);
                 mixer.slowMode(mixer.GetCurrentStateIndex() == 0 && mixer.slowSec >= 1 ? mixer.slowSec : 0);
                 return true;
             }},
        };
        return made;
    }();
    return row;
}

} // namespace

KA_Mixer::KA_Mixer(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXChatKeyAction(definition, record, mixerRow())
{
}

void KA_Mixer::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    msg = KTXServiceActionSupport::readString(settings, "msg", QString());
    slowSec = KTXServiceActionSupport::readInt(settings, "slowSec", 120);
}

nlohmann::json KA_Mixer::getSettings() const
{
    return nlohmann::json{{"accountId", accountId.toStdString()}, {"msg", msg.toStdString()}, {"slowSec", slowSec}};
}

void KA_Mixer::sendMixerMsg(const QString& text)
{
    KTXServiceRequest request;
    request.operation = "sendMixerMsg";
    request.signal = kMessageSignal;
    request.slot = kMessageSlot;
    request.gap = kMessageGap;
    auto* service = qobject_cast<KTXMixer*>(mSupport.beginRequest(request));
    if (!service)
        return;
    mRepost = QVariantMap{{kRepostTypeKey, int(MixerRepostChatMessage)}, {kChatMessageKey, text}};
    service->postChatMessage(text);
}

void KA_Mixer::clearMixerChat()
{
    KTXServiceRequest request;
    request.operation = "clearMixerChat";
    request.signal = kClearSignal;
    request.slot = kClearSlot;
    request.gap = kMessageGap;
    auto* service = qobject_cast<KTXMixer*>(mSupport.beginRequest(request));
    if (!service)
        return;
    mRepost = QVariantMap{{kRepostTypeKey, int(MixerRepostClearChat)}};
    service->clearChat();
}

void KA_Mixer::slowMode(int seconds)
{
    KTXServiceRequest request;
    request.operation = "slowMode";
    request.signal = kPrefsSignal;
    request.slot = kPrefsSlot;
    request.gap = kSlowChatGap;
    request.alertWhenNoInstance = false;
    auto* service = qobject_cast<KTXMixer*>(mSupport.beginRequest(request));
    if (!service)
        return;
    mRepost = QVariantMap{{kRepostTypeKey, int(MixerRepostSlowChat)}, {kSlowModeSecKey, seconds}};
    service->setSlowChat(seconds);
}

void KA_Mixer::RelinkAfterAuthenticationError(const QString& text, bool freshLogin)
{
    mSupport.relink(text.isEmpty() ? QVariant(mRepost) : QVariant(text), freshLogin);
}

void KA_Mixer::onMixerMessagePosted(int errNo, QString /*errMsg*/, QString lastMessage)
{
    // An empty text relinks with the repost map, as RelinkAfterAuthenticationError does.
    const QVariant last = lastMessage.isEmpty() ? QVariant(mRepost) : QVariant(lastMessage);
    const KTXServiceOutcome outcome = mSupport.handleResult("onMixerMessagePosted", errNo, last, kMessageSignal,
                                                            kMessageSlot, true, !lastMessage.isEmpty());
    if (outcome == KTXServiceOutcome::Succeeded) {
        qDebug().noquote() << "## POSTED Mixer: " + lastMessage;
        mSupport.showResult(false);
    }
    mRepost.clear();
}

bool KA_Mixer::takeResult(const char* slotName, int errNo, const char* signal, const char* slot)
{
    mSupport.dropResult(signal, slot);
    if (mSupport.isRoutineStep())
        return false;
    if (errNo == kMixerNotAuthorized || errNo == KTXServiceResult::kUnreachableAtLink) {
        const bool fresh = errNo == kMixerNotAuthorized;
        mSupport.log(slotName, "%s",
                     fresh ? mSupport.constants().relinkFreshText : mSupport.constants().relinkUnreachableText);
        RelinkAfterAuthenticationError(QString(), fresh);
        return false;
    }
    if (errNo != 0) {
        mSupport.showResult(true);
        return false;
    }
    return true;
}

void KA_Mixer::onMixerChatCleared(int errNo, QString /*errMsg*/)
{
    if (!takeResult("onMixerChatCleared", errNo, kClearSignal, kClearSlot))
        return;
    KTXServiceActionSupport::stamp(mSupport.instance());
    qDebug().noquote() << "## CLEARED Mixer";
    mSupport.showResult(false);
}

void KA_Mixer::onMixerSlowMode(int errNo, QString /*errMsg*/)
{
    if (!takeResult("onMixerSlowMode", errNo, kPrefsSignal, kPrefsSlot))
        return;
    auto* service = qobject_cast<KTXMixer*>(mSupport.instance());
    const int seconds = service ? service->slowChatSeconds() : -1;
    KTXServiceActionSupport::stamp(service);
    if (seconds > 0)
        mSupport.setState(1);
    else if (seconds == 0)
        mSupport.setState(0);
    else
        mSupport.setState(static_cast<unsigned int>(GetCurrentStateIndex() + 1));
    qDebug().noquote() << "## UPDATED PREFS Mixer";
}
