/*
 * Plays a sound file from a key and meanwhile shows an animation and the time left on it. A press
 * preloads the file; the release hands it to the shared KTXSoundBoardManager under playerId, which
 * stands for the key's page and position and is set in prepareForDisplay. The manager's signals
 * come back with that id: heartbeats update the time text, and the dismissal stops the animation
 * and updates the key. OnAnimationNextStep drives the redraws from a single-shot timer as long as
 * the player is playing, with customImage and customTitle supplying the content.
 */
#include "actions/KA_SoundBoard.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyImageRenderer.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundBoardManager.h"
#include "actions/soundboard/KTXSoundBoardPlayer.h"
#include "actions/soundboard/KTXSoundBoardTesting.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "foundation/orv/OrvFile.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QImageReader>
#include <QTimer>

#include <algorithm>

#include <cstdio>

ORV_DBG_MODULE("KA_SoundBoard")

namespace {

// The animation every sound key shows while its sound plays.
struct Animation
{
    bool tried = false; // a file without frames is not read again
    QList<QPixmap> frames;
    QList<int> delays; // ms, one per frame
};

Animation& animation()
{
    // Never deleted: pixmaps must not outlive the QGuiApplication and then be destroyed, which a
    // plain static object would risk at exit.
    static Animation* shared = new Animation();
    return *shared;
}

// A frame delay of 10 ms or less (0 in many GIF files) is shown for 100 ms,
// so that such a file does not redraw and send the key without pause.
constexpr int kShortestFrameDelay = 10;
constexpr int kDefaultFrameDelay = 100;
// Without frames the key keeps its plain picture and its title is redrawn at
// this pace.
constexpr int kTitleOnlyStep = 250;

void loadAnimation()
{
    Animation& shared = animation();
    shared.tried = true;
    const std::string configured = Settings::GetSoundboardPlayingGif();
    // A configured file that exists is used even if no frame can be read from it; the built-in one
    // replaces only an unset or missing file.
    const std::string file = !configured.empty() && OrvFile_FileExists(configured)
                                 ? configured
                                 : resourceImagePath("playing", "gif", kResourceImageNormal);
    // The delay stored with frame i is the one the reader gives before
    // reading it, which is frame i - 1's; a step shows frame i for the delay
    // stored with frame i + 1, which is thus its own. The reader knows no
    // delay before the first frame: the last frame's, given after reading
    // it, goes there, so that the last frame is shown for its own time too.
    auto shownFor = [](int delay) { return delay <= kShortestFrameDelay ? kDefaultFrameDelay : delay; };
    QImageReader reader(QString::fromStdString(file));
    for (;;) {
        const int delay = reader.nextImageDelay();
        const QImage frame = reader.read();
        // For frames meant to last 40, 50 and 60 ms the list ends up as 60, 40, 50: showing frame
        // 0 waits delays[1] = 40, and showing frame 2 wraps round to delays[0] = 60.
        if (frame.isNull()) {
            if (!shared.delays.isEmpty())
                shared.delays[0] = shownFor(delay);
            break;
        }
        shared.frames.append(QPixmap::fromImage(frame));
        shared.delays.append(shownFor(delay));
    }
    if (shared.frames.isEmpty())
        KTXLOG("No animation frame in %s (%s): sound keys keep their picture", file.c_str(),
               reader.errorString().toUtf8().constData());
}

int playModeOf(int actionType)
{
    switch (actionType) {
    case 1:
        return KTXSoundBoardManager::kPlayToggle;
    case 2:
        return KTXSoundBoardManager::kPlayRestart;
    // Unknown numbers from the settings end up here too, as setSettings does not check the range.
    default:
        return KTXSoundBoardManager::kPlayOverlap;
    }
}

// The key index of a position inside the model's grid; -1 outside.
int keyIndexIn(const KTXActionsGridViewModel* model, KTXKeyPosition position)
{
    const QSize grid = model->GetGridSize();
    if (position.column < 0 || position.row < 0 || position.column >= grid.width() || position.row >= grid.height())
        return -1;
    // Row by row: on a grid 5 wide, column 2 of row 1 is 2 + 1 * 5 = 7.
    return position.column + position.row * grid.width();
}

} // namespace

void KA_SoundBoard_ResetAnimationForTesting()
{
    animation() = Animation();
}

int KA_SoundBoard_AnimationFrameCountForTesting()
{
    return animation().frames.size();
}

QList<int> KA_SoundBoard_AnimationDelaysForTesting()
{
    return animation().delays;
}

KA_SoundBoard::KA_SoundBoard(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), animationTimer(new QTimer(this))
{
    animationTimer->setSingleShot(true);
    KTXSafeConnect::Connect(animationTimer, &QTimer::timeout, this, &KA_SoundBoard::OnAnimationNextStep);
    KTXSoundBoardManager* manager = KTXSoundBoardManager::GetInstance();
    // The manager is shared and its signals reach every connected sound key, so both slots first
    // compare the id they get with playerId.
    KTXSafeConnect::Connect(manager, &KTXSoundBoardManager::PlayerDismissed, this, &KA_SoundBoard::OnPlayerDismissed);
    KTXSafeConnect::Connect(manager, &KTXSoundBoardManager::PlayerHeartbeat, this, &KA_SoundBoard::OnPlayerHeartbeat);
    if (record)
        setSettings(record->Settings);
}

// Stops no player; prepareForRemoval does that. A sound still playing when a new action object
// takes the same place is picked up by its prepareForDisplay through the equal id.
KA_SoundBoard::~KA_SoundBoard() = default;

void KA_SoundBoard::setSettings(const nlohmann::json& settings)
{
    // Defaults first, so that a field that is missing or of the wrong type does not keep its value
    // from earlier settings.
    path.clear();
    actionType = 1;
    volume = 50;
    if (!settings.is_object())
        return;
    auto it = settings.find("path");
    if (it != settings.end() && it->is_string())
        path = it->get<std::string>();
    it = settings.find("actionType");
    if (it != settings.end() && it->is_number_integer())
        actionType = it->get<int>();
    it = settings.find("volume");
    if (it != settings.end() && it->is_number_integer())
        volume = it->get<int>();
}

nlohmann::json KA_SoundBoard::getSettings() const
{
    return nlohmann::json{{"path", path}, {"actionType", actionType}, {"volume", volume}};
}

bool KA_SoundBoard::isConfigured() const
{
    return !path.empty();
}

QString KA_SoundBoard::BuildPlayerId() const
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model)
        return QString();
    const KTXKeyPosition position = model->GetPositionOfAction(this);
    if (position.column < 0 || position.row < 0)
        return QString();
    // Page P, column 2, row 1 gives P,2,1. Nothing of the action object itself goes in, so the
    // same place gives the same id again.
    return QStringLiteral("%1,%2").arg(QString::fromStdString(model->GetDisplayedProfileUUID()),
                                       QStringLiteral("%1,%2").arg(position.column).arg(position.row));
}

void KA_SoundBoard::prepareForDisplay(KTXBridgeMask&)
{
    if (animation().frames.isEmpty() && !animation().tried)
        loadAnimation();
    // Set before the check below, which goes by the id to resume the animation of a sound already
    // under way.
    playerId = BuildPlayerId();
    if (isConfigured())
        KTXSoundBoardManager::GetInstance()->PrepareSoundSystem();
    if (!playerId.isEmpty() && KTXSoundBoardManager::GetInstance()->IsPlaying(playerId))
        OnAnimationNextStep();
}

void KA_SoundBoard::prepareForRemoval()
{
    if (!playerId.isEmpty())
        KTXSoundBoardManager::GetInstance()->StopPlayer(playerId);
}

bool KA_SoundBoard::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    animationTimer->stop();
    return KTXSoundBoardManager::GetInstance()->PreloadSource(QString::fromStdString(path));
}

bool KA_SoundBoard::ProcessKeyUp()
{
    if (!isConfigured())
        return false;
    KTXSoundBoardManager* manager = KTXSoundBoardManager::GetInstance();
    const int mode = playModeOf(actionType);
    timeText.clear();
    // Asked before Play, which can change the answer. In toggle mode a sound already playing gets
    // no new animation; in the other cases it begins again at frame 0.
    const bool startAnimation = !(actionType == 1 && manager->IsPlaying(playerId));
    manager->Play(mode, playerId, QString::fromStdString(path), volume);
    if (startAnimation) {
        // The composites are built on baseImage, so both are dropped together; the next step
        // renders the key's picture anew.
        compositedFrames.clear();
        baseImage = QPixmap();
        frameIndex = 0;
        OnAnimationNextStep();
    }
    return true;
}

void KA_SoundBoard::OnAnimationNextStep()
{
    // Returning without starting the timer again is what ends the chain of steps. It is also why
    // ProcessKeyUp calls Play first.
    if (!KTXSoundBoardManager::GetInstance()->IsPlaying(playerId))
        return;
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    const KTXKeyPosition position = model ? model->GetPositionOfAction(this) : KTXKeyPosition{-1, -1};
    const bool onKey = model && position.column >= 0 && position.row >= 0;
    // Rendered once per run rather than at each step, since customImage lays every frame over this
    // same picture.
    if (baseImage.isNull() && onKey)
        baseImage = renderDefaultKeyImageWithoutTitle(
            model->GetDisplayedProfile(), position, this, 0,
            KTXDeviceManager::GetInstance()->IsHighResolutionDevice(model->GetDeviceId()), true);
    if (onKey)
        model->RefreshKeyAtIndex(keyIndexIn(model, position));
    const Animation& shared = animation();
    int delay = kTitleOnlyStep;
    if (!shared.frames.isEmpty()) {
        frameIndex = (frameIndex + 1) % shared.frames.size();
        delay = shared.delays[frameIndex];
    }
    animationTimer->start(delay);
}

bool KA_SoundBoard::customImage(QPixmap& image, bool forDevice) const
{
    if (!forDevice || !KTXSoundBoardManager::GetInstance()->IsPlaying(playerId))
        return false;
    const Animation& shared = animation();
    if (baseImage.isNull() || frameIndex >= shared.frames.size())
        return false;
    // Fills the cache up to the wanted frame: with 1 composite held and frameIndex 3, it adds
    // those of frames 1, 2 and 3. Later rounds of the animation reuse them.
    while (compositedFrames.size() <= frameIndex)
        compositedFrames.append(overlayPixmap(baseImage, shared.frames[compositedFrames.size()]));
    image = compositedFrames[frameIndex];
    return true;
}

bool KA_SoundBoard::customTitle(std::string& title, bool forDevice) const
{
    if (!forDevice || !KTXSoundBoardManager::GetInstance()->IsPlaying(playerId))
        return false;
    title = timeText;
    return true;
}

void KA_SoundBoard::OnPlayerHeartbeat(QString inPlayerId, QVariant progress)
{
    if (inPlayerId.isEmpty() || inPlayerId != playerId)
        return;
    qint64 position = 0;
    qint64 duration = 0;
    if (progress.canConvert<KTXSoundProgress>()) {
        const KTXSoundProgress pair = progress.value<KTXSoundProgress>();
        position = pair.first;
        duration = pair.second;
    }
    // A negative position or duration gives no time to show, so the text is emptied. Progress of
    // another type leaves both at 0 and reads 0:00.
    if (position < 0 || duration < 0) {
        timeText.clear();
        return;
    }
    // A position reported past the end counts as the end.
    const long long remaining = std::max<long long>(duration - position, 0);
    char text[64];
    if (remaining >= 3600000) {
        const long long hours = remaining / 3600000;
        // 5025000 ms gives 1 hour and 5025 - 3600 = 1425 seconds, shown as 1:23:45. The branch
        // below turns 125000 ms into 2:05.
        const long long seconds = remaining / 1000 - hours * 3600;
        std::snprintf(text, sizeof text, "%lld:%2lld:%02lld", hours, seconds / 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", remaining / 60000, remaining / 1000 - (remaining / 60000) * 60);
    }
    // Only stored here; the redraw asked for by the next animation step picks it up.
    timeText = text;
}

void KA_SoundBoard::OnPlayerDismissed(QString inPlayerId, int dismissType)
{
    if (inPlayerId.isEmpty() || inPlayerId != playerId)
        return;
    animationTimer->stop();
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    const KTXKeyPosition position = model ? model->GetPositionOfAction(this) : KTXKeyPosition{-1, -1};
    int keyIndex = -1;
    if (model && position.column >= 0 && position.row >= 0) {
        keyIndex = keyIndexIn(model, position);
        // Animation frames still waiting for upload could otherwise reach the device after the
        // final picture.
        KTXDeviceManager::GetInstance()->CancelIconUploads(model->GetDeviceId(), keyIndex);
    }
    // Compared by order, so the place of a dismiss type in its enum decides: those above
    // kDismissStopped show the result, the rest only redraw the key. keyIndex is 0 or more only
    // with a model, so the last branch needs no null check.
    if (dismissType > KTXSoundBoardManager::kDismissStopped)
        ShowResultOnKey(true);
    else if (keyIndex >= 0)
        model->RefreshKeyAtIndex(keyIndex);
}

void KA_SoundBoard::SetPath(const std::string& newPath)
{
    // The player under this id runs on the old file, so it is ended when the key gets another.
    if (!playerId.isEmpty())
        KTXSoundBoardManager::GetInstance()->StopPlayer(playerId);
    path = newPath;
}

bool KA_SoundBoard::SetVolume(int newVolume)
{
    volume = newVolume;
    // The stored value serves the next Play; this call is for the player of this key, and the
    // result is the manager's.
    return KTXSoundBoardManager::GetInstance()->SetVolume(playerId, newVolume);
}
