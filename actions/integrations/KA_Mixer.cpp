#include "actions/integrations/KA_Mixer.h"

#include "foundation/DebugLog.h"
#include "services/mixer/KTXMixer.h"

ORV_DBG_MODULE("KA_Mixer")

namespace {

const char kMessageKind[] = "com.korvain.tessalypad.mixer.message";
const char kClearKind[] = "com.korvain.tessalypad.mixer.clear";
const char kSlowChatKind[] = "com.korvain.tessalypad.mixer.slowchat";
const char kViewersKind[] = "com.korvain.tessalypad.mixer.viewers";

// The shared key never runs these: KA_Mixer answers every press itself.
bool refuse(KTXChatKeyAction& /*key*/)
{
    return false;
}

// The Mixer kinds: the message and clear kinds may still stand in a
// routine. No kind is the viewers kind of the shared key, so none polls.
const KTXChatKeyRow& mixerRow()
{
    static const KTXChatKeyRow row = [] {
        KTXChatKeyRow made{};
        made.service = {AccountTypeMixer, "KA_Mixer", nullptr, 0,     nullptr, nullptr,
                        nullptr,          nullptr,    true,    false, nullptr, false};
        made.messageKind = kMessageKind;
        made.calls = {
            {kMessageKind, true, &refuse},
            {kClearKind, true, &refuse},
            {kSlowChatKind, false, &refuse},
            {kViewersKind, false, &refuse},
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

void KA_Mixer::prepareForDisplay(KTXBridgeMask& /*mask*/) {}

bool KA_Mixer::ProcessKeyDown()
{
    KTXLOG("%s: the key sends nothing", KTXMixer::kClosedReason);
    return false;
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
