/*
 * Changes the brightness of a keypad from one of its own keys. A press finds the page model that
 * shows this action, takes the device id from it and passes it to ComputeBrightness, which derives
 * the new level from the stored one and asks the device manager to set it. The reply callback
 * stores the level, and the next step starts from there. For the two stepping effects a timer
 * repeats this path until the release.
 */
#include "actions/KA_KeyBrightness.h"
#include "actions/KTXJsonFields.h"

#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXKeyboardEmulation.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "foundation/Settings.h"
#include "gui/MainWindowInterface.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QDateTime>

#include <algorithm>

ORV_DBG_MODULE("KA_KeyBrightness")

namespace {

constexpr int kActionCount = 7;
constexpr const char* kImageNames[kActionCount] = {
    "btn_keybrightness_increase", "btn_keybrightness_decrease", "btn_keybrightness_max", "btn_keybrightness_high",
    "btn_keybrightness_medium",   "btn_keybrightness_low",      "btn_keybrightness_min"};
// Indexed by actionIdx like kImageNames, so both tables must keep the same order. The zeros at 0
// and 1 are not used as levels, because NextBrightness computes those two steps; the zero at 6 is
// a real level.
constexpr int kFixedLevels[kActionCount] = {0, 0, 100, 75, 50, 25, 0};

} // namespace

KA_KeyBrightness::KA_KeyBrightness(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), mRepeatTimer(new QTimer(this))
{
    KTXSafeConnect::Connect(mRepeatTimer, &QTimer::timeout, this, &KA_KeyBrightness::sendOneKeyRepeat);
    if (record)
        setSettings(record->Settings);
}

std::string KA_KeyBrightness::stateImageName(int) const
{
    // setSettings does not limit the index, so the bound is tested at use: 7 gives an empty name
    // here and an unchanged level in NextBrightness.
    if (actionIdx < 0 || actionIdx >= kActionCount)
        return std::string();
    return kImageNames[actionIdx];
}

int KA_KeyBrightness::NextBrightness(int currentLevel, int actionIndex)
{
    switch (actionIndex) {
    case 0:
        // Steps stop at the ends of the range: 95 goes up to 100, and 5 goes down to 0.
        return std::min(currentLevel + 10, 100);
    case 1:
        return std::max(currentLevel - 10, 0);
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return kFixedLevels[actionIndex];
    default:
        return currentLevel;
    }
}

void KA_KeyBrightness::ComputeBrightness(const std::string& deviceId)
{
    // The stored level changes only on confirmation, so a repeat that comes sooner asks for the
    // same target again: from 50, two quick steps up both ask for 60. An unconfirmed change leaves
    // the next step starting from the old level.
    const int level = NextBrightness(Settings::GetDeviceBrightness(deviceId), actionIdx);
    // The callback may run after this action is gone: it holds only the
    // level and the device id.
    KTXDeviceManager::GetInstance()->SetBrightness(
        deviceId, static_cast<unsigned>(std::max(level, 0)), [level, deviceId](const QVariant& result) {
            if (!result.toBool())
                return;
            Settings::SetDeviceBrightness(deviceId, level);
            KTXSafeConnect::SafeInvoke(GetPreferenceDialog(), "onNotifyBrightnessChanged", Qt::QueuedConnection,
                                       Q_ARG(QString, QString::fromStdString(deviceId)), Q_ARG(int, level));
        });
}

bool KA_KeyBrightness::ProcessKeyDown()
{
    KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this);
    if (!model) {
        KTXLOG("The action is on no shown page");
        return false;
    }
    ComputeBrightness(model->GetDeviceId());
    // Only the steps repeat; a fixed level would just be set again to the same value.
    if (actionIdx == 0 || actionIdx == 1)
        startSendingKeyRepeats();
    return true;
}

bool KA_KeyBrightness::ProcessKeyUp()
{
    mRepeatTimer->stop();
    return true;
}

void KA_KeyBrightness::stopKeyRepeat()
{
    if (mRepeatTimer->isActive()) {
        mRepeatTimer->stop();
        ProcessKeyUp();
    }
}

void KA_KeyBrightness::sendOneKeyRepeat()
{
    // Ticks before the keyboard's repeat delay change nothing, so a short tap makes just the one
    // step from ProcessKeyDown.
    if (QDateTime::currentMSecsSinceEpoch() - mPressTimeMs < KTXKeyboardEmulation::GetKeyboardRepeatDelayMs())
        return;
    // Looked up again at each tick because the page may change during the hold. Without a model
    // the tick does nothing, and the timer runs on until it is stopped.
    if (KTXActionsGridViewModel* model = KTXMultiDevicesModelManager::GetInstance()->FindModelForAction(this))
        ComputeBrightness(model->GetDeviceId());
}

void KA_KeyBrightness::startSendingKeyRepeats()
{
    mPressTimeMs = QDateTime::currentMSecsSinceEpoch();
    mRepeatTimer->start(KTXKeyboardEmulation::GetKeyboardRepeatIntervalMs());
}

void KA_KeyBrightness::stopSendingKeyRepeats()
{
    mRepeatTimer->stop();
}

void KA_KeyBrightness::setSettings(const nlohmann::json& settings)
{
    actionIdx = int32Field(settings, "actionIdx", 0);
}

nlohmann::json KA_KeyBrightness::getSettings() const
{
    return nlohmann::json{{"actionIdx", actionIdx}};
}
