/*
 * Counts a delay down on a key of its own; inside a routine it only holds the value, since both
 * key handlers return false for a step. The key's release starts mDelayTimer, which ends the
 * count, and the first animation step, which asks for a redraw and arms mAnimationTimer for the
 * next one. customImage and customTitle supply the picture and the time while mState is kRunning.
 * The state returns to idle through onDelayFired, or through kCancelled when a press interrupts
 * the count.
 */
#include "actions/KA_MultiActionsDelay.h"

#include "actions/KA_MultiActionsDelayTesting.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "actions/soundboard/KTXSoundMediaPlayer.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "gui/ResourceImages.h"

#include <QImageReader>

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

ORV_DBG_MODULE("KA_MultiActionsDelay")

namespace {

const char* const kDoneSoundSource = "qrc:/sounds/delay_done.wav";

// Shared by every delay, loaded once and never released. The done sound is
// made when a delay first starts (it loads the sound module, which a start
// of the program leaves out), so that it is ready when the delay ends; null
// without the module.
KTXSoundEffect* doneSound()
{
    // A null result is kept as well, so a failed attempt is not repeated.
    static KTXSoundEffect* const sound = KTXMakeSoundEffect(QUrl(QString::fromLatin1(kDoneSoundSource))).release();
    return sound;
}

std::vector<QPixmap> gFrames;
std::vector<int> gFrameDelays;
int gDoneSoundPlays = 0;

} // namespace

int KA_MultiActionsDelay_DoneSoundPlaysForTesting()
{
    return gDoneSoundPlays;
}

int KA_MultiActionsDelay_FrameCountForTesting()
{
    return static_cast<int>(gFrames.size());
}

QUrl KA_MultiActionsDelay_DoneSoundSourceForTesting()
{
    return QUrl(QString::fromLatin1(kDoneSoundSource));
}

KA_MultiActionsDelay::KA_MultiActionsDelay(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record)
{
    mAnimationTimer.setSingleShot(true);
    mDelayTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, 3 seconds in a minute, which would show
    // in a countdown.
    mDelayTimer.setTimerType(Qt::PreciseTimer);
    KTXSafeConnect::Connect(&mAnimationTimer, &QTimer::timeout, this, &KA_MultiActionsDelay::onAnimationNextStep);
    KTXSafeConnect::Connect(&mDelayTimer, &QTimer::timeout, this, &KA_MultiActionsDelay::onDelayFired);
}

KA_MultiActionsDelay::~KA_MultiActionsDelay()
{
    mAnimationTimer.stop();
    mDelayTimer.stop();
}

void KA_MultiActionsDelay::prepareForDisplay(KTXBridgeMask&)
{
    // Both lists grow in step, one delay per frame, because onAnimationNextStep uses one index for
    // both. A file that gave no frame is read again on the next call.
    if (gFrames.empty()) {
        QImageReader reader(QString::fromStdString(resourceImagePath("dancing-monkey", "gif", kResourceImageNormal)));
        reader.setDecideFormatFromContent(true);
        for (;;) {
            const int delay = reader.nextImageDelay();
            const QImage image = reader.read();
            if (image.isNull())
                break;
            gFrames.push_back(QPixmap::fromImage(image));
            gFrameDelays.push_back(delay);
        }
        if (gFrames.size() < 2)
            KTXLOG("the delay animation has %d frames: %s", static_cast<int>(gFrames.size()),
                   reader.errorString().toUtf8().constData());
    }
}

bool KA_MultiActionsDelay::canRunInRoutine() const
{
    return true;
}

bool KA_MultiActionsDelay::isConfigured() const
{
    if (mDelay <= 0)
        return false;
    if (isRoutineStep && canRunInRoutine())
        return true;
    // ProcessKeyUp multiplies by 1000 in int: 2147483 gives 2147483000, which fits below
    // 2147483647, while 2147484 would overflow. A routine step skips this limit and needs no
    // frames.
    return mDelay <= kMaxOwnKeySeconds && gFrames.size() > 1;
}

void KA_MultiActionsDelay::setSettings(const nlohmann::json& settings)
{
    mDelay = 0;
    if (!settings.is_object())
        return;
    const auto delay = settings.find("delay");
    if (delay == settings.end() || !delay->is_number_integer())
        return;
    // Read as 64 bits first, so that a value such as 3000000000 is seen as out of range rather
    // than cut down to an int.
    const int64_t value = delay->get<int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        KTXLOG("delay %lld is out of range; taken as 0", static_cast<long long>(value));
        return;
    }
    mDelay = static_cast<int>(value);
    if (mDelay < 0)
        KTXLOG("negative delay %d", mDelay);
    else if (mDelay > kMaxOwnKeySeconds && !isRoutineStep)
        KTXLOG("delay %d is too long for a key of its own (at most %d seconds)", mDelay, kMaxOwnKeySeconds);
}

nlohmann::json KA_MultiActionsDelay::getSettings() const
{
    return nlohmann::json{{"delay", mDelay}};
}

bool KA_MultiActionsDelay::isRunningOnOwnKey() const
{
    return !isRoutineStep && mState == kRunning;
}

bool KA_MultiActionsDelay::ProcessKeyDown()
{
    if (!isConfigured() || isRoutineStep)
        return false;
    if (mState == kRunning) {
        mAnimationTimer.stop();
        // The release of this same press still follows; kCancelled makes it end in idle, where
        // kIdle would start a new count.
        mState = kCancelled;
        mDelayTimer.stop();
    }
    return true;
}

bool KA_MultiActionsDelay::ProcessKeyUp()
{
    if (!isConfigured() || isRoutineStep)
        return false;
    if (mState == kIdle) {
        doneSound();
        mDelayTimer.start(mDelay * 1000);
        // Set before the call below, which returns at once in any other state.
        mState = kRunning;
        mFrameIndex = 0;
        onAnimationNextStep();
    } else if (mState == kCancelled) {
        mState = kIdle;
    }
    return true;
}

void KA_MultiActionsDelay::onAnimationNextStep()
{
    if (mState != kRunning || gFrames.empty())
        return;
    if (KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this)) {
        const int keyIndex = model->GetKeyIndexOfAction(this);
        if (keyIndex >= 0)
            model->RefreshKeyAtIndex(keyIndex);
    }
    mFrameIndex = (mFrameIndex + 1) % static_cast<int>(gFrames.size());
    mAnimationTimer.start(gFrameDelays[static_cast<size_t>(mFrameIndex)]);
}

bool KA_MultiActionsDelay::customImage(QPixmap& image, bool forDevice) const
{
    if (!forDevice || !isRunningOnOwnKey() || gFrames.empty())
        return false;
    image = gFrames[static_cast<size_t>(mFrameIndex) % gFrames.size()];
    return true;
}

bool KA_MultiActionsDelay::customTitle(std::string& title, bool forDevice) const
{
    if (!forDevice || !isRunningOnOwnKey())
        return false;
    // remainingTime is -1 for a stopped timer, hence the floor of 0. With 125999 ms left the title
    // is 2:05: 2 full minutes, then 125 - 120 seconds, fractions dropped. There is no hour field,
    // so an hour reads 60:00.
    const int remaining = std::max(0, mDelayTimer.remainingTime());
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", remaining / 60000, remaining / 1000 - (remaining / 60000) * 60);
    title = text;
    return true;
}

void KA_MultiActionsDelay::onDelayFired()
{
    mAnimationTimer.stop();
    // Idle before the result is shown, so that customImage and customTitle no longer supply the
    // countdown to a redraw it causes.
    mState = kIdle;
    if (KTXSoundEffect* sound = doneSound()) {
        ++gDoneSoundPlays;
        sound->play();
    }
    ShowResultOnKey(false);
}
