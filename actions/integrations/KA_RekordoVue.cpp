#include "actions/integrations/KA_RekordoVue.h"

#include "actions/KTXJsonFields.h"
#include "actions/integrations/KTXProgramActionState.h"
#include "bridges/capture/RekordoVueSync.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

ORV_DBG_MODULE("KA_RekordoVue")

namespace {

constexpr char kPrefix[] = "com.korvain.tessalypad.rekordovue.";

constexpr uint kBacksnapSeconds[] = {15, 30, 45, 60, 120, 300, 600, 1200, 1800};

} // namespace

KA_RekordoVue::KA_RekordoVue(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mKind(Kind::Unknown)
{
    static const std::pair<const char*, Kind> kinds[] = {
        {"scene", Kind::Scene},           {"record", Kind::Record},
        {"stream", Kind::Stream},         {"livecommentary", Kind::LiveCommentary},
        {"screenshot", Kind::Screenshot}, {"backsnaprecord", Kind::Backsnap},
    };
    mKind = KTXProgramActionKind(GetUUID(), kPrefix, kinds, Kind::Unknown);

    if (RekordoVueSync* bridge = RekordoVueSync::GetInstance()) {
        if (!bridge->isRunning() && GetStatesCount() > 1)
            SetCurrentStateIndex(1);
        switch (mKind) {
        case Kind::Scene:
            KTXSafeConnect::Connect(bridge, SIGNAL(sceneChanged(uint)), this, SLOT(onSceneChanged(uint)));
            break;
        case Kind::Record:
            KTXSafeConnect::Connect(bridge, SIGNAL(recordingStateChanged(bool)), this,
                                    SLOT(onUpdateFunctionState(bool)));
            break;
        case Kind::Stream:
            KTXSafeConnect::Connect(bridge, SIGNAL(streamingStateChanged(bool)), this,
                                    SLOT(onUpdateFunctionState(bool)));
            break;
        case Kind::LiveCommentary:
            KTXSafeConnect::Connect(bridge, SIGNAL(commentaryStateChanged(bool)), this,
                                    SLOT(onUpdateFunctionState(bool)));
            break;
        default:
            break;
        }
        KTXSafeConnect::Connect(bridge, SIGNAL(softwareClosed()), this, SLOT(onRekordoVueStopped()));
    }

    // A key loaded from a profile brings its settings; a new one keeps the
    // defaults.
    if (record && !record->Settings.is_null())
        setSettings(record->Settings);
}

void KA_RekordoVue::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeRekordoVue;
}

bool KA_RekordoVue::isConfigured() const
{
    RekordoVueSync* bridge = RekordoVueSync::GetInstance();
    return bridge && bridge->isRunning();
}

bool KA_RekordoVue::ProcessKeyDown()
{
    RekordoVueSync* bridge = RekordoVueSync::GetInstance();
    if (!bridge || !isConfigured())
        return false;
    switch (mKind) {
    case Kind::Scene: {
        if (mActionIdx < 0)
            KTXLOG("Scene index %d is negative", mActionIdx);
        // The current scene once more: all bits set, which the application
        // takes as its own matter.
        const bool current = bridge->currentScene() == mActionIdx;
        return bridge->selectScene(current ? 0xFFFFFFFFu : static_cast<uint>(mActionIdx));
    }
    case Kind::Record:
        return bridge->toggleRecording();
    case Kind::Stream:
        return bridge->toggleStreaming();
    case Kind::LiveCommentary:
        return bridge->toggleCommentary();
    case Kind::Screenshot:
        return bridge->takeScreenshot();
    case Kind::Backsnap:
        return bridge->saveBacksnapBuffer(saveBacksnapRec_actionIdx2recTimeSec(static_cast<uint>(mActionIdx)));
    case Kind::Unknown:
        break;
    }
    KTXLOG("Err: unknow action type!!");
    return false;
}

uint KA_RekordoVue::saveBacksnapRec_actionIdx2recTimeSec(uint actionIdx)
{
    if (actionIdx < sizeof(kBacksnapSeconds) / sizeof(kBacksnapSeconds[0]))
        return kBacksnapSeconds[actionIdx];
    KTXLOG("index out of range!!");
    return kBacksnapSeconds[0];
}

void KA_RekordoVue::setSettings(const nlohmann::json& settings)
{
    mActionIdx = int32Field(settings, "actionIdx", 0);
}

nlohmann::json KA_RekordoVue::getSettings() const
{
    return nlohmann::json{{"actionIdx", mActionIdx}};
}

void KA_RekordoVue::SetActiveState(bool active)
{
    KTXSetProgramActionActive(this, active);
}

void KA_RekordoVue::onSceneChanged(uint currentSceneIdx)
{
    SetActiveState(mActionIdx >= 0 && currentSceneIdx == static_cast<uint>(mActionIdx));
}

void KA_RekordoVue::onUpdateFunctionState(bool isActive)
{
    SetActiveState(isActive);
}

void KA_RekordoVue::onRekordoVueStopped()
{
    SetActiveState(false);
}
