#include "actions/integrations/KA_OBS.h"
#include "actions/integrations/KA_OBSTesting.h"

#include "actions/integrations/KTXProgramActionState.h"
#include "bridges/obs/IPC_Thread.h"
#include "bridges/obs/OBS_Sync.h"
#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"

#include <QHash>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

ORV_DBG_MODULE("KA_OBS")

namespace {

constexpr char kSceneCollectionKey[] = "sceneCollectionName";
constexpr char kSceneNameKey[] = "sceneName";
constexpr char kSourceNameKey[] = "sourceName";
constexpr char kSourceIdKey[] = "sourceIdStr";

constexpr unsigned int kActiveState = 0;
constexpr unsigned int kInactiveState = 1;

// How long a look at the running processes stands for OBS running or not:
// a press asks twice and its release once, and one walk of a long process
// list costs milliseconds.
constexpr std::chrono::milliseconds kProcessCheckLifetime{500};

struct ProcessCheck
{
    std::function<bool(const std::string&, std::string*)> lookup; // the tests' stand-in, else empty
    bool cached = true;                                           // false for a stand-in that is asked each time
    bool valid = false;
    bool found = false;
    std::string path;
    std::chrono::steady_clock::time_point at;
};

ProcessCheck& processCheck()
{
    static ProcessCheck check;
    return check;
}

// Whether OBS Studio runs; its path is remembered each time it is found.
bool obsRunning()
{
    ProcessCheck& check = processCheck();
    const auto now = std::chrono::steady_clock::now();
    if (!check.cached || !check.valid || now - check.at >= kProcessCheckLifetime) {
        const std::string name = GetObs64ExeName();
        check.path.clear();
        check.found = check.lookup ? check.lookup(name, &check.path) : isOtherInstanceRunning(name, &check.path);
        check.valid = true;
        check.at = now;
    }
    if (check.found)
        Settings::SetLastKnownObsPath(QString::fromStdString(check.path));
    return check.found;
}

// A text of the settings; a missing key or a value that is no text reads as
// empty (the latter logged).
QString textField(const nlohmann::json& settings, const char* key)
{
    if (!settings.is_object())
        return QString();
    const auto found = settings.find(key);
    if (found == settings.end() || found->is_null())
        return QString();
    if (!found->is_string()) {
        KTXLOG("Setting \"%s\" is no text (%s), read as empty", key, found->type_name());
        return QString();
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

void KA_OBS_SetProcessLookupForTesting(std::function<bool(const std::string&, std::string*)> lookup, bool cached)
{
    ProcessCheck& check = processCheck();
    check.lookup = std::move(lookup);
    check.cached = cached || !check.lookup;
    check.valid = false;
}

void KA_OBS_ForgetProcessCheckForTesting()
{
    processCheck().valid = false;
}

KA_OBS::KA_OBS(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXOBSKeyAction(definition, record, "com.korvain.tessalypad.obs.")
{
    if (!obsRunning() && GetStatesCount() > 1)
        SetCurrentStateIndex(kInactiveState);

    OBS_Sync* relay = OBS_Sync::GetInstance();
    if (!relay)
        return;
    KTXSafeConnect::Connect(relay, SIGNAL(OBS_Started()), this, SLOT(onOBS_Started()));
    KTXSafeConnect::Connect(relay, SIGNAL(OBS_Terminated()), this, SLOT(onOBS_Terminated()));
    switch (mKind) {
    case Kind::Stream:
        SetCurrentStateIndex(relay->isStreaming() ? kActiveState : kInactiveState);
        KTXSafeConnect::Connect(relay, SIGNAL(streamingStateChanged(bool)), this, SLOT(onUpdateFunctionState(bool)));
        break;
    case Kind::Record:
        SetCurrentStateIndex(relay->isRecording() ? kActiveState : kInactiveState);
        KTXSafeConnect::Connect(relay, SIGNAL(recordingStateChanged(bool)), this, SLOT(onUpdateFunctionState(bool)));
        break;
    default:
        KTXSafeConnect::Connect(relay, SIGNAL(sceneChagned(QString, QString)), this,
                                SLOT(onSceneChagned(QString, QString)));
        if (mKind != Kind::Scene)
            KTXSafeConnect::Connect(relay, SIGNAL(sourceStateChagned(bool, QString, QString, QString, QString, int)),
                                    this, SLOT(onSourceStateChagned(bool, QString, QString, QString, QString, int)));
        break;
    }
}

void KA_OBS::prepareForDisplay(KTXBridgeMask& mask)
{
    mask |= kKTXBridgeOBS;
}

bool KA_OBS::isConfigured() const
{
    if (!obsRunning())
        return false;
    if (!IPC_Thread::GetInstance())
        return false;
    switch (mKind) {
    case Kind::Stream:
    case Kind::Record:
        return true;
    case Kind::MixerAudio:
        return !sceneCollectionName.isEmpty() && !sourceName.isEmpty() && !sourceIdStr.isEmpty();
    case Kind::Scene:
        return !sceneCollectionName.isEmpty() && !sceneName.isEmpty();
    case Kind::Source:
        return !sceneCollectionName.isEmpty() && !sceneName.isEmpty() && !sourceName.isEmpty() &&
               !sourceIdStr.isEmpty();
    case Kind::Other:
        break;
    }
    return false;
}

bool KA_OBS::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    IPC_Thread* channel = IPC_Thread::GetInstance();
    if (!channel)
        return false;
    switch (mKind) {
    case Kind::Scene:
        channel->selectOBSScene(sceneCollectionName, sceneName);
        return true;
    case Kind::Source:
    case Kind::MixerAudio:
        KTXLOG("shfSendRequestToggleSource");
        channel->toggleOBSSource(IsMixerAudio(), sceneCollectionName, sceneName, sourceName, sourceIdStr);
        return true;
    case Kind::Stream:
        channel->toggleOBSStream();
        return true;
    case Kind::Record:
        channel->toggleOBSRecord();
        return true;
    case Kind::Other:
        break;
    }
    return false;
}

void KA_OBS::setSettings(const nlohmann::json& settings)
{
    sceneCollectionName = textField(settings, kSceneCollectionKey);
    sceneName = textField(settings, kSceneNameKey);
    sourceName = textField(settings, kSourceNameKey);
    sourceIdStr = textField(settings, kSourceIdKey);
}

nlohmann::json KA_OBS::getSettings() const
{
    return nlohmann::json{
        {kSceneCollectionKey, sceneCollectionName.toStdString()},
        {kSceneNameKey, sceneName.toStdString()},
        {kSourceNameKey, sourceName.toStdString()},
        {kSourceIdKey, sourceIdStr.toStdString()},
    };
}

void KA_OBS::UpdateSceneActiveState(const QString& inSceneName)
{
    if (mKind != Kind::Scene)
        return;
    OBS_Sync* relay = OBS_Sync::GetInstance();
    if (!relay)
        return;
    SetActiveState(relay->currentSceneCollection() == sceneCollectionName && inSceneName == sceneName);
}

int KA_OBS::SourceKindClass(const QString& sourceType)
{
    static const QHash<QString, int> classes = {
        {QStringLiteral("wasapi_input_capture"), 1},
        {QStringLiteral("coreaudio_input_capture"), 1},
        {QStringLiteral("pulse_input_capture"), 1},
        {QStringLiteral("alsa_input_capture"), 1},
        {QStringLiteral("wasapi_output_capture"), 2},
        {QStringLiteral("coreaudio_output_capture"), 2},
        {QStringLiteral("pulse_output_capture"), 2},
        {QStringLiteral("image_source"), 3},
        {QStringLiteral("slideshow"), 3},
        {QStringLiteral("dshow_input"), 4},
        {QStringLiteral("av_capture_input"), 4},
        {QStringLiteral("game_capture"), 5},
        {QStringLiteral("syphon-input"), 5},
        {QStringLiteral("ffmpeg_source"), 6},
        {QStringLiteral("vlc_source"), 7},
        {QStringLiteral("text_gdiplus"), 8},
        {QStringLiteral("text_ft2_source"), 8},
        {QStringLiteral("window_capture"), 9},
        {QStringLiteral("display_capture"), 9},
        {QStringLiteral("monitor_capture"), 9},
        {QStringLiteral("browser_source"), 10},
        {QStringLiteral("jack_output_capture"), 11},
    };
    return classes.value(sourceType, 0);
}

void KA_OBS::FilterSourcesByKind(const QList<int>& classes, QStringList& sceneNames, QStringList& sourceNames,
                                 QStringList& sourceTypes, bool exclude)
{
    if (sceneNames.size() != sourceTypes.size() || sourceNames.size() != sourceTypes.size()) {
        KTXLOG("Err: source lists of different lengths (%d scenes, %d names, %d types), not filtered",
               int(sceneNames.size()), int(sourceNames.size()), int(sourceTypes.size()));
        return;
    }
    for (int i = sourceTypes.size() - 1; i >= 0; --i) {
        const bool listed = classes.contains(SourceKindClass(sourceTypes[i]));
        if (listed == exclude) {
            sceneNames.removeAt(i);
            sourceNames.removeAt(i);
            sourceTypes.removeAt(i);
        }
    }
}

bool KA_OBS::IsProgramRunning(const std::string& name, std::string* fullPath)
{
    const ProcessCheck& check = processCheck();
    return check.lookup ? check.lookup(name, fullPath) : isOtherInstanceRunning(name, fullPath);
}

void KA_OBS::reqSourceState()
{
    if (OBS_Sync* relay = OBS_Sync::GetInstance())
        relay->reqSourceState(IsMixerAudio(), sceneCollectionName, sceneName, sourceName, sourceIdStr);
}

void KA_OBS::onSceneChagned(QString scName, QString mSceneName)
{
    if (scName != sceneCollectionName) {
        SetActiveState(false);
        return;
    }
    if (mKind == Kind::Scene) {
        SetActiveState(mSceneName == sceneName);
        return;
    }
    // A source's visibility depends on the scene: ask again, the answer sets
    // the key.
    reqSourceState();
}

void KA_OBS::onSourceStateChagned(bool isMixerSrc, QString scName, QString mSceneName, QString mSourceName,
                                  QString mSourceIdStr, int visible)
{
    if (isMixerSrc != IsMixerAudio())
        return;
    if (sourceName.isEmpty()) {
        SetActiveState(false);
        return;
    }
    const bool matches = IsMixerAudio()
                             ? (mSourceName == sourceName && mSourceIdStr == sourceIdStr)
                             : (mSceneName == sceneName && mSourceName == sourceName && mSourceIdStr == sourceIdStr);
    if (!matches)
        return;
    SetActiveState(scName == sceneCollectionName && visible != 0);
}

void KA_OBS::onOBS_Started()
{
    // The state arrives with OBS's next reports.
}

void KA_OBS::onOBS_Terminated()
{
    KTXSetProgramActionState(this, kInactiveState);
}

void KA_OBS::onUpdateFunctionState(bool isActive)
{
    SetActiveState(isActive);
}
