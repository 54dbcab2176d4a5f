#include "actions/integrations/KA_Twitch.h"

#include "foundation/Settings.h"
#include "platform/WebBrowser.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/accounts/KTXAccounts.h"
#include "services/base/KTXServiceInstance.h"
#include "services/twitch/KTXTwitch.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const char kClassName[] = "KA_Twitch";

const char kChatMessage[] = "com.korvain.tessalypad.twitch.chatmessage";
const char kViewers[] = "com.korvain.tessalypad.twitch.viewers";
const char kCreateClip[] = "com.korvain.tessalypad.twitch.createclip";
const char kOpenLastClip[] = "com.korvain.tessalypad.twitch.openlastclip";
const char kSubChat[] = "com.korvain.tessalypad.twitch.subchat";
const char kSlowChat[] = "com.korvain.tessalypad.twitch.slowchat";
const char kFollowersChat[] = "com.korvain.tessalypad.twitch.followerschat";
const char kPlayAd[] = "com.korvain.tessalypad.twitch.playad";
const char kStreamTitle[] = "com.korvain.tessalypad.twitch.streamtitle";
const char kEmoteChat[] = "com.korvain.tessalypad.twitch.emotechat";

const char* const kChatSignal = SIGNAL(chatMsgPosted(int, QString, QString));
const char* const kChatSlot = SLOT(onChatMsgPosted(int, QString, QString));
const char* const kChannelSignal = SIGNAL(setGameAndStatusFinished(int));
const char* const kChannelSlot = SLOT(onSetGameAndStatusFinished(int));
const char* const kClipSignal = SIGNAL(createClipFinished(int, QString));
const char* const kClipSlot = SLOT(onCreateClipFinished(int, QString));
const char* const kChatModeSignal = SIGNAL(chatModeFinished(int, int, bool));
const char* const kChatModeSlot = SLOT(onChatModeFinished(int, int, bool));
const char* const kCommercialSignal = SIGNAL(commercialFinished(int));
const char* const kCommercialSlot = SLOT(onCommercialFinished(int));

// The chat is not connected yet; the service pauses before it answers again.
constexpr int kChatNotReady = 2;
constexpr qint64 kChatRetryMs = 2000;

QMap<QString, QString>& lastClipMap()
{
    static QMap<QString, QString> clips;
    return clips;
}

const KTXChatKeyRow& twitchRow()
{
    static const KTXChatKeyRow row = [] {
        KTXChatKeyRow made{};
        // clang-format off
        made.service = {AccountTypeTwitch, kClassName, "Can't find Twitch instance according account!",
                        KTXServiceResult::kNotLinked, "Got Twitch error that requires relinking",
                        "Got Twitch error that requires relinking (suppose network is reachable)",
                        "Got Twitch error %d", "Could not find Twitch account", true, true, kViewers, true};
        // clang-format on
        made.messageKind = kChatMessage;
        made.accountReady = [](const AccountAbstract& account) {
            const auto* twitch = dynamic_cast<const KTXTwitchAccount*>(&account);
            return twitch && !twitch->name.isEmpty();
        };
        made.calls = {
            {kChatMessage, true, &postChatKeyLine<KA_Twitch, &KA_Twitch::postTwitchChatMessage>},
            {kStreamTitle, false, &runChatKeyRequest<KA_Twitch, &KA_Twitch::setGameAndStatus>},
            {kCreateClip, false, &runChatKeyRequest<KA_Twitch, &KA_Twitch::CreateClip>},
            {kOpenLastClip, false, &askChatKeyRequest<KA_Twitch, &KA_Twitch::OpenLastClip>},
            {kPlayAd, false, &runChatKeyRequest<KA_Twitch, &KA_Twitch::startCommercial>},
        };
        // The four chat modes are toggles of one request.
        for (const char* mode : {kSubChat, kSlowChat, kFollowersChat, kEmoteChat})
            made.calls.push_back({mode, false, &askChatKeyRequest<KA_Twitch, &KA_Twitch::setChatMode>});
        return made;
    }();
    return row;
}

} // namespace

KA_Twitch::KA_Twitch(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXChatKeyAction(definition, record, twitchRow())
{
    if (record && !record->Settings.is_null())
        setSettings(record->Settings);
}

QMap<QString, QString> KA_Twitch::LastClips()
{
    return lastClipMap();
}

bool KA_Twitch::followersMinutes(const QString& text, int* minutes)
{
    static const QRegularExpression part(QStringLiteral("\\G\\s*(\\d{1,9})\\s*(mo|m|h|d|w)\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    qint64 total = 0;
    int at = 0;
    while (at < text.size()) {
        const QRegularExpressionMatch match =
            part.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
        if (!match.hasMatch() || match.capturedLength() == 0)
            return false;
        const QString unit = match.captured(2).toLower();
        const qint64 perUnit = unit == QLatin1String("mo")  ? 43200
                               : unit == QLatin1String("w") ? 10080
                               : unit == QLatin1String("d") ? 1440
                               : unit == QLatin1String("h") ? 60
                                                            : 1;
        total += match.captured(1).toLongLong() * perUnit;
        if (total > KTXTwitch::kFollowersMaxMinutes)
            return false;
        at = match.capturedEnd();
    }
    if (at == 0)
        return false;
    *minutes = int(total);
    return true;
}

// --- Settings ------------------------------------------------------------------

void KA_Twitch::setSettings(const nlohmann::json& settings)
{
    accountId = KTXServiceActionSupport::readString(settings, "accountId", QString());
    msg = KTXServiceActionSupport::readString(settings, "msg", QString());
    slowSec = KTXServiceActionSupport::readInt(settings, "slowSec", 1);
    followersMin = KTXServiceActionSupport::readString(settings, "followersMin", QStringLiteral("10m"));
    // A key stored without a length asks for the service's shortest
    // commercial (the length a new key starts with).
    commercialLength = KTXServiceActionSupport::readInt(settings, "commercialLength", 30);
    ChannelGameTitle = KTXServiceActionSupport::readString(settings, "ChannelGameTitle", QString());
    ChannelStatus = KTXServiceActionSupport::readString(settings, "ChannelStatus", QString());
    LastClip = KTXServiceActionSupport::readString(settings, "LastClip", QString());
    lastClipMap() = Settings::GetActionGlobalData(kClassName);
}

nlohmann::json KA_Twitch::getSettings() const
{
    return {
        {"accountId", accountId.toStdString()},
        {"msg", msg.toStdString()},
        {"slowSec", slowSec},
        {"followersMin", followersMin.toStdString()},
        {"commercialLength", commercialLength},
        {"ChannelGameTitle", ChannelGameTitle.toStdString()},
        {"ChannelStatus", ChannelStatus.toStdString()},
        {"LastClip", LastClip.toStdString()},
    };
}

// --- The key ---------------------------------------------------------------------

int KA_Twitch::chatMode() const
{
    if (mSupport.isKind(kSubChat))
        return ChatModeSubscribers;
    if (mSupport.isKind(kSlowChat))
        return ChatModeSlow;
    if (mSupport.isKind(kFollowersChat))
        return ChatModeFollowers;
    if (mSupport.isKind(kEmoteChat))
        return ChatModeEmote;
    return -1;
}

void KA_Twitch::StartViewersPolling()
{
    mSupport.startViewersPolling();
}

void KA_Twitch::StopViewersPolling()
{
    mSupport.stopViewersPolling();
}

// --- Requests -----------------------------------------------------------------------

void KA_Twitch::postTwitchChatMessage(const QString& text)
{
    KTXServiceInstance* instance = mSupport.beginRequest({"postTwitchChatMessage", kChatSignal, kChatSlot});
    if (auto* twitch = qobject_cast<KTXTwitch*>(instance))
        twitch->postChatMessage(text);
}

void KA_Twitch::setGameAndStatus()
{
    KTXServiceInstance* instance = mSupport.beginRequest({"setGameAndStatus", kChannelSignal, kChannelSlot});
    if (auto* twitch = qobject_cast<KTXTwitch*>(instance))
        twitch->setGameAndStatus(ChannelGameTitle, ChannelStatus);
}

void KA_Twitch::CreateClip()
{
    KTXServiceInstance* instance = mSupport.beginRequest({"CreateClip", kClipSignal, kClipSlot});
    if (auto* twitch = qobject_cast<KTXTwitch*>(instance))
        twitch->createClip();
}

namespace {

// What a chat-mode key asks for in its state: on from state 0 (the slow
// chat with its wait, the followers-only chat with its follow time), off
// otherwise; false when the follow time is no duration.
struct ChatModeRequest
{
    int mode = -1;
    bool on = false;
    int value = 0;
};

} // namespace

bool KA_Twitch::setChatMode()
{
    ChatModeRequest request;
    request.mode = chatMode();
    const bool off = GetCurrentStateIndex() != 0;
    switch (request.mode) {
    case ChatModeSlow:
        request.on = !off && slowSec > 0;
        request.value = slowSec;
        break;
    case ChatModeFollowers:
        request.on = !off && !followersMin.isEmpty();
        if (request.on && !followersMinutes(followersMin, &request.value)) {
            mSupport.log("setChatMode", "The follow time \"%s\" is no duration Twitch takes (0m to 3mo); nothing sent",
                         followersMin.left(64).toUtf8().constData());
            return false;
        }
        break;
    default:
        request.on = !off;
        break;
    }
    KTXServiceInstance* instance = mSupport.beginRequest({"setChatMode", kChatModeSignal, kChatModeSlot});
    if (auto* twitch = qobject_cast<KTXTwitch*>(instance))
        twitch->setChatMode(request.mode, request.on, request.value);
    return true;
}

void KA_Twitch::startCommercial()
{
    KTXServiceInstance* instance = mSupport.beginRequest({"startCommercial", kCommercialSignal, kCommercialSlot});
    if (auto* twitch = qobject_cast<KTXTwitch*>(instance))
        twitch->startCommercial(commercialLength);
}

bool KA_Twitch::OpenLastClip()
{
    if (accountId.isEmpty())
        return false;
    const QString address = lastClipMap().value(accountId);
    if (address.isEmpty())
        return false;
    // The address comes from a service reply and the settings: only a web
    // address is opened, never a file or another program's scheme.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        mSupport.log("OpenLastClip", "The last clip is no web address; not opened: %s",
                     address.left(200).toUtf8().constData());
        return false;
    }
    return platform::openAddress(url);
}

void KA_Twitch::RelinkAfterAuthenticationError(const QVariant& lastQuery, bool freshLogin)
{
    mSupport.relink(lastQuery, freshLogin);
}

// --- Results ----------------------------------------------------------------------

void KA_Twitch::onChatMsgPosted(int errNo, QString, QString lastMessage)
{
    const bool routine = mSupport.isRoutineStep();
    const bool retrying = mRetryStart != 0;
    const qint64 now = KTXServiceActionSupport::now();
    const bool timedOut = retrying && now - mRetryStart > kChatRetryMs;
    const bool relinkError = errNo == KTXServiceResult::kNotLinked || errNo == KTXServiceResult::kUnreachableAtLink;
    const bool relinks = !routine && relinkError && mSupport.mayRelink();
    const bool keep = !routine && !lastMessage.isEmpty() && (relinks || (errNo == kChatNotReady && !timedOut));
    if (!keep)
        mSupport.dropResult(kChatSignal, kChatSlot);
    if (errNo != kChatNotReady)
        mRetryStart = 0;
    if (routine)
        return;

    if (relinkError && !relinks) {
        mSupport.logRefusedAgain("onChatMsgPosted");
        mSupport.showResult(true);
        return;
    }
    if (errNo == KTXServiceResult::kNotLinked) {
        mSupport.log("onChatMsgPosted", "Got Twitch error that requires relinking");
        RelinkAfterAuthenticationError(lastMessage, true);
        return;
    }
    if (errNo == KTXServiceResult::kUnreachableAtLink) {
        mSupport.log("onChatMsgPosted", "Got Twitch error that requires relinking (suppose network is reachable)");
        RelinkAfterAuthenticationError(lastMessage, false);
        return;
    }
    if (errNo == kChatNotReady) {
        if (timedOut) {
            mSupport.log("onChatMsgPosted", "Got Twitch error NO IRC YET - Timeout");
            mRetryStart = 0;
            mSupport.showResult(true);
            return;
        }
        mSupport.log("onChatMsgPosted", "Got Twitch error NO IRC YET - Retry");
        if (!retrying)
            mRetryStart = now;
        // The same press's line again: no new request of the key.
        auto* twitch = qobject_cast<KTXTwitch*>(mSupport.resendTarget(kChatSignal, kChatSlot));
        if (!twitch) {
            mSupport.log("onChatMsgPosted", "%s", twitchRow().service.instanceNotFound);
            mRetryStart = 0;
            mSupport.dropResult(kChatSignal, kChatSlot);
            mSupport.showResult(true);
            return;
        }
        twitch->postChatMessage(lastMessage);
        return;
    }
    if (errNo != 0) {
        mSupport.log("onChatMsgPosted", "Got Twitch error %d", errNo);
        mSupport.showResult(true);
        return;
    }

    mSupport.log("onChatMsgPosted", "POSTED Twitch: %s", lastMessage.toUtf8().constData());
    mSupport.showResult(false);
}

void KA_Twitch::onChatModeFinished(int errNo, int mode, bool on)
{
    // The answer of another chat-mode key of the account.
    if (mode != chatMode())
        return;
    QVariantMap last;
    last.insert(QStringLiteral("RepostTypeKey"), int(RepostChatMode));
    last.insert(QStringLiteral("ChatModeKey"), mode);
    last.insert(QStringLiteral("ChatModeOnKey"), on);
    int value = mode == ChatModeSlow ? slowSec : 0;
    if (mode == ChatModeFollowers)
        followersMinutes(followersMin, &value);
    last.insert(QStringLiteral("ChatModeValueKey"), value);
    const KTXServiceOutcome outcome =
        mSupport.handleResult("onChatModeFinished", errNo, last, kChatModeSignal, kChatModeSlot, false);
    // The state the service reports, without a mark.
    if (outcome == KTXServiceOutcome::Succeeded)
        mSupport.setState(on ? 1 : 0);
}

void KA_Twitch::onCommercialFinished(int errNo)
{
    QVariantMap last;
    last.insert(QStringLiteral("RepostTypeKey"), int(RepostCommercial));
    last.insert(QStringLiteral("CommercialLengthKey"), commercialLength);
    const KTXServiceOutcome outcome =
        mSupport.handleResult("onCommercialFinished", errNo, last, kCommercialSignal, kCommercialSlot, false);
    if (outcome == KTXServiceOutcome::Succeeded)
        mSupport.showResult(false);
}

void KA_Twitch::onSetGameAndStatusFinished(int errNo)
{
    TwitchAnswerCleanUp(errNo, true);
}

void KA_Twitch::onCreateClipFinished(int errNo, QString createdClip)
{
    if (errNo == 0) {
        LastClip = createdClip;
        if (!createdClip.isEmpty()) {
            lastClipMap().insert(accountId, createdClip);
            Settings::SetActionGlobalData(kClassName, lastClipMap());
        }
    }
    TwitchAnswerCleanUp(errNo, false);
}

void KA_Twitch::TwitchAnswerCleanUp(int errNo, bool channelRequest)
{
    QVariantMap last;
    if (channelRequest) {
        last.insert(QStringLiteral("RepostTypeKey"), int(RepostGameAndStatus));
        last.insert(QStringLiteral("GameNameKey"), ChannelGameTitle);
        last.insert(QStringLiteral("StatusKey"), ChannelStatus);
    } else {
        last.insert(QStringLiteral("RepostTypeKey"), int(RepostClip));
    }
    const KTXServiceOutcome outcome =
        mSupport.handleResult("TwitchAnswerCleanUp", errNo, last, channelRequest ? kChannelSignal : kClipSignal,
                              channelRequest ? kChannelSlot : kClipSlot, false);
    if (outcome == KTXServiceOutcome::Succeeded)
        mSupport.showResult(false);
}
