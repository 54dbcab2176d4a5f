#include "actions/integrations/KA_LiveChat.h"

#include "services/base/KTXServiceInstance.h"
#include "services/youtube/KTXLiveChat.h"

namespace {

const char kMessageKind[] = "com.korvain.tessalypad.livechat.message";
const char kAdKind[] = "com.korvain.tessalypad.livechat.playad";
const char kViewersKind[] = "com.korvain.tessalypad.livechat.viewers";

const char kMessageSignal[] = "2messagePosted(int,QString,QString)";
const char kMessageSlot[] = "1onLiveChatMessagePosted(int,QString,QString)";
const char kAdsSignal[] = "2adsStarted(int,QString)";
const char kAdsSlot[] = "1onAdsStarted(int,QString)";

const KTXChatKeyRow& liveChatRow()
{
    static const KTXChatKeyRow row = [] {
        KTXChatKeyRow made{};
        // clang-format off
        made.service = {AccountTypeLiveChat, "KA_LiveChat", "Can't find liveChat instance according account!",
                        KTXServiceResult::kNotLinked, "Got YouTube error that requires relinking",
                        "Got YouTube error that requires relinking (suppose network is reachable)",
                        "Got YouTube error %d", "Could not find YouTube account", true, true, kViewersKind, false};
        // clang-format on
        made.messageKind = kMessageKind;
        made.calls = {
            {kMessageKind, true, &postChatKeyLine<KA_LiveChat, &KA_LiveChat::sendLiveChatMsg>},
            {kAdKind, false, &runChatKeyRequest<KA_LiveChat, &KA_LiveChat::startAds>},
        };
        return made;
    }();
    return row;
}

} // namespace

KA_LiveChat::KA_LiveChat(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXChatKeyAction(definition, record, liveChatRow())
{
}

void KA_LiveChat::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    msg = KTXServiceActionSupport::readString(settings, "msg", QString());
    commercialLength = KTXServiceActionSupport::readInt(settings, "commercialLength", 30);
}

nlohmann::json KA_LiveChat::getSettings() const
{
    return nlohmann::json{
        {"accountId", accountId.toStdString()}, {"msg", msg.toStdString()}, {"commercialLength", commercialLength}};
}

void KA_LiveChat::sendLiveChatMsg(const QString& text)
{
    KTXServiceRequest request;
    request.operation = "sendLiveChatMsg";
    request.signal = kMessageSignal;
    request.slot = kMessageSlot;
    request.gap = {5000, "Can't post liveChat message in next %dsecs!"};
    auto* service = qobject_cast<KTXLiveChat*>(mSupport.beginRequest(request));
    if (service)
        service->postChatMessage(text);
}

void KA_LiveChat::startAds()
{
    KTXServiceRequest request;
    request.operation = "startAds";
    request.signal = kAdsSignal;
    request.slot = kAdsSlot;
    auto* service = qobject_cast<KTXLiveChat*>(mSupport.beginRequest(request));
    if (service)
        service->startAds(commercialLength);
}

void KA_LiveChat::RelinkAfterAuthenticationError(const QString& text, bool freshLogin)
{
    mSupport.relink(QVariant(text), freshLogin);
}

void KA_LiveChat::onLiveChatMessagePosted(int errNo, QString errMsg, QString lastMessage)
{
    const KTXServiceOutcome outcome = mSupport.handleResult("onLiveChatMessagePosted", errNo, QVariant(lastMessage),
                                                            kMessageSignal, kMessageSlot, true, !lastMessage.isEmpty());
    AccountAbstract* account = nullptr;
    switch (outcome) {
    case KTXServiceOutcome::Failed:
        if ((account = mSupport.account()))
            account->setLastError(errMsg);
        break;
    case KTXServiceOutcome::Succeeded:
        if ((account = mSupport.account()))
            account->setLastError(QString());
        mSupport.log("onLiveChatMessagePosted", "POSTED liveChat: %s", lastMessage.toUtf8().constData());
        mSupport.showResult(false);
        break;
    default:
        break;
    }
}

void KA_LiveChat::onAdsStarted(int numOfViewers, QString /*errMsg*/)
{
    mSupport.dropResult(kAdsSignal, kAdsSlot);
    if (mSupport.isRoutineStep())
        return;
    if (numOfViewers == 0)
        mSupport.log("onAdsStarted", "ADs at liveChat started");
    mSupport.showResult(numOfViewers != 0);
}
