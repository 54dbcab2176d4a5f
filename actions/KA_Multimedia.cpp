/*
 * Turns a keypad press into a media key event, repeats it from a timer while the key is held, and
 * sends the matching release. A successful press is recorded in mHeld and mHeldIndex; release,
 * repeats and destructor go by that record, so a change of actionIdx in between does not leave the
 * pressed key down.
 */
#include "actions/KA_Multimedia.h"
#include "actions/KTXJsonFields.h"

#include "actions/KTXKeyboardEmulation.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QDateTime>

namespace {

constexpr const char* kImageNames[KTXKeyboardEmulation::kMediaKeyCount] = {
    "btn_media_prev_track", "btn_media_play_pause", "btn_media_next_track", "btn_media_stop",
    "btn_media_mute",       "btn_media_volume_up",  "btn_media_volume_down"};

} // namespace

KA_Multimedia::KA_Multimedia(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mRepeatTimer(new QTimer(this))
{
    KTXSafeConnect::Connect(mRepeatTimer, &QTimer::timeout, this, &KA_Multimedia::sendOneKeyRepeat);
    if (record)
        setSettings(record->Settings);
}

KA_Multimedia::~KA_Multimedia()
{
    mRepeatTimer->stop();
    if (mHeld)
        KTXKeyboardEmulation::sendMultimediaKeyEvent(mHeldIndex, KTXKeyboardEmulation::kRelease);
}

std::string KA_Multimedia::stateImageName(int) const
{
    if (actionIdx < 0 || actionIdx >= KTXKeyboardEmulation::kMediaKeyCount)
        return std::string();
    return kImageNames[actionIdx];
}

bool KA_Multimedia::ProcessKeyDown()
{
    // A second press without a release in between would overwrite mHeldIndex and leave the first
    // key down.
    if (mHeld)
        ProcessKeyUp();
    const bool sent = KTXKeyboardEmulation::sendMultimediaKeyEvent(actionIdx, KTXKeyboardEmulation::kPress);
    mHeld = sent;
    mHeldIndex = actionIdx;
    startSendingKeyRepeats();
    return sent;
}

bool KA_Multimedia::ProcessKeyUp()
{
    mRepeatTimer->stop();
    // Read before mHeld is cleared. With nothing held, the release goes out for actionIdx.
    const int index = mHeld ? mHeldIndex : actionIdx;
    mHeld = false;
    return KTXKeyboardEmulation::sendMultimediaKeyEvent(index, KTXKeyboardEmulation::kRelease);
}

void KA_Multimedia::stopKeyRepeat()
{
    // An idle key is left alone here, as ProcessKeyUp sends a release even when nothing is held.
    if (mRepeatTimer->isActive() || mHeld) {
        mRepeatTimer->stop();
        ProcessKeyUp();
    }
}

void KA_Multimedia::sendOneKeyRepeat()
{
    // The timer ticks at the repeat interval from the press on, and ticks within the initial delay
    // are dropped. With a delay of 500 ms and an interval of 33 ms, the tick at 495 ms sends
    // nothing and the one at 528 ms is the first repeat.
    if (QDateTime::currentMSecsSinceEpoch() - mPressTimeMs < KTXKeyboardEmulation::GetKeyboardRepeatDelayMs())
        return;
    KTXKeyboardEmulation::sendMultimediaKeyEvent(mHeld ? mHeldIndex : actionIdx, KTXKeyboardEmulation::kRepeat);
}

void KA_Multimedia::startSendingKeyRepeats()
{
    mPressTimeMs = QDateTime::currentMSecsSinceEpoch();
    mRepeatTimer->start(KTXKeyboardEmulation::GetKeyboardRepeatIntervalMs());
}

void KA_Multimedia::stopSendingKeyRepeats()
{
    mRepeatTimer->stop();
}

void KA_Multimedia::setSettings(const nlohmann::json& settings)
{
    actionIdx = int32Field(settings, "actionIdx", 0);
}

nlohmann::json KA_Multimedia::getSettings() const
{
    return nlohmann::json{{"actionIdx", actionIdx}};
}
