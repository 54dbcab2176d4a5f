/*
 * Presses, repeats and releases a key combination through KTXKeyboardEmulation. ProcessKeyDown
 * copies the current state's record into mHeld and starts the timer, whose ticks go to
 * sendOneKeyRepeat; the release then uses that copy, so edits of Hotkeys in between cannot change
 * which keys are let go. mHeld is the sign that keys are down: it is set only after a successful
 * press and emptied just before the release is sent.
 */
#include "actions/KA_HotKey.h"
#include "actions/KTXJsonFields.h"

#include "actions/KTXKeyboardEmulation.h"
#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"
#include "profiles/KTXProfileActionSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QKeySequence>

ORV_DBG_MODULE("KA_HotKey")

namespace {

// A missing field and one of another type both read as false, so the number 1 does not switch a
// modifier on.
bool boolField(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool sendCombination(const KTXHotkeyRecord& combination, int kind)
{
    return KTXKeyboardEmulation::sendHotkeyEvent(combination.NativeCode, kind, combination.KeyCmd,
                                                 combination.KeyOption, combination.KeyCtrl, combination.KeyShift,
                                                 true);
}

} // namespace

// Two empty records from the start keep states 0 and 1 within the list even when record is null
// and no settings are read.
KA_HotKey::KA_HotKey(const KTXPluginAction* definition, KTXProfileActionSettings* record)
    : KTXAction(definition, record), Hotkeys(2), mRepeatTimer(new QTimer(this))
{
    KTXSafeConnect::Connect(mRepeatTimer, &QTimer::timeout, this, &KA_HotKey::sendOneKeyRepeat);
    if (record)
        setSettings(record->Settings);
}

KA_HotKey::~KA_HotKey()
{
    mRepeatTimer->stop();
    ReleaseHeld();
}

// The pointer leads into Hotkeys, which setSettings refills, so it must not be kept across such a
// change; ProcessKeyDown copies the record at once.
const KTXHotkeyRecord* KA_HotKey::CurrentRecord() const
{
    const int state = GetCurrentStateIndex();
    if (state < 0 || static_cast<size_t>(state) >= Hotkeys.size())
        return nullptr;
    return &Hotkeys[static_cast<size_t>(state)];
}

bool KA_HotKey::isConfigured() const
{
    const KTXHotkeyRecord* current = CurrentRecord();
    // -1 stands for no main key, so a record with modifiers alone is not configured and is never
    // pressed.
    return current && current->NativeCode != -1;
}

bool KA_HotKey::ReleaseHeld()
{
    if (!mHeld)
        return false;
    const KTXHotkeyRecord held = *mHeld;
    // Emptied before sending, so a failed release is not tried again and a second call returns
    // false without sending anything.
    mHeld.reset();
    return sendCombination(held, KTXKeyboardEmulation::kRelease);
}

bool KA_HotKey::ProcessKeyDown()
{
    if (!isConfigured())
        return false;
    // A press that never saw its release lets go first.
    ReleaseHeld();
    const KTXHotkeyRecord combination = *CurrentRecord();
    // After a failed press mHeld stays empty. A timer still running from an earlier press then
    // stops itself at its next tick in sendOneKeyRepeat.
    if (!sendCombination(combination, KTXKeyboardEmulation::kPress))
        return false;
    mHeld = combination;
    startSendingKeyRepeats();
    return true;
}

bool KA_HotKey::ProcessKeyUp()
{
    mRepeatTimer->stop();
    // Read before ReleaseHeld empties it. The release goes out even when the record was cleared
    // during the hold; only the result is then false.
    const bool held = mHeld.has_value();
    const bool released = ReleaseHeld();
    if (!isConfigured())
        return false;
    // Nothing was pressed (the press failed): nothing to release, and the
    // state stays.
    return held && released;
}

void KA_HotKey::stopKeyRepeat()
{
    // mHeld is tested besides the timer because stopSendingKeyRepeats can stop the timer while the
    // keys are still down.
    if (mRepeatTimer->isActive() || mHeld) {
        mRepeatTimer->stop();
        ProcessKeyUp();
    }
}

void KA_HotKey::sendOneKeyRepeat()
{
    // A record cleared during the hold ends the repeats but not the hold itself; mHeld keeps
    // waiting for the release.
    if (!isConfigured() || !mHeld) {
        mRepeatTimer->stop();
        return;
    }
    // The timer ticks at the repeat interval from the press on, and early ticks are passed over.
    // With a delay of 500 ms and an interval of 30 ms, the ticks up to 480 send nothing and the
    // one near 510 sends the first repeat.
    if (QDateTime::currentMSecsSinceEpoch() - mPressTimeMs < KTXKeyboardEmulation::GetKeyboardRepeatDelayMs())
        return;
    sendCombination(*mHeld, KTXKeyboardEmulation::kRepeat);
}

void KA_HotKey::startSendingKeyRepeats()
{
    mPressTimeMs = QDateTime::currentMSecsSinceEpoch();
    mRepeatTimer->start(KTXKeyboardEmulation::GetKeyboardRepeatIntervalMs());
}

void KA_HotKey::stopSendingKeyRepeats()
{
    mRepeatTimer->stop();
}

void KA_HotKey::setSettings(const nlohmann::json& settings)
{
    // Settings without a usable list thus end as two empty records and not as the former
    // combinations. mHeld is left alone, so a combination now down can still be released.
    Hotkeys.clear();
    const nlohmann::json* list = nullptr;
    if (settings.is_object()) {
        const auto found = settings.find("Hotkeys");
        if (found != settings.end() && found->is_array())
            list = &*found;
        else if (found != settings.end())
            KTXLOG("\"Hotkeys\" is not an array; the action has no combination");
    }
    if (list) {
        for (const nlohmann::json& element : *list) {
            // An element that is no object still adds an empty record, since its place in the list
            // is its state number; skipping it would shift the later ones by one state.
            KTXHotkeyRecord record;
            if (element.is_object()) {
                record.KeyCmd = boolField(element, "KeyCmd");
                record.KeyOption = boolField(element, "KeyOption");
                record.KeyCtrl = boolField(element, "KeyCtrl");
                record.KeyShift = boolField(element, "KeyShift");
                record.QTKeyCode = int32Field(element, "QTKeyCode", -1);
                record.NativeCode = int32Field(element, "NativeCode", -1);
            }
            Hotkeys.push_back(record);
        }
    }
    while (Hotkeys.size() < 2)
        Hotkeys.emplace_back();
}

nlohmann::json KA_HotKey::getSettings() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const KTXHotkeyRecord& record : Hotkeys) {
        list.push_back({{"KeyCmd", record.KeyCmd},
                        {"KeyOption", record.KeyOption},
                        {"KeyCtrl", record.KeyCtrl},
                        {"KeyShift", record.KeyShift},
                        {"QTKeyCode", record.QTKeyCode},
                        {"NativeCode", record.NativeCode}});
    }
    return nlohmann::json{{"Hotkeys", list}};
}

QString KA_HotKey::GetHotkeyText(int state) const
{
    if (state < 0 || static_cast<size_t>(state) >= Hotkeys.size())
        return QString();
    const KTXHotkeyRecord& record = Hotkeys[static_cast<size_t>(state)];
    QString text;
    if (record.KeyCmd)
        text += QCoreApplication::translate("KA_HotKey", "Win+");
    if (record.KeyOption)
        text += QCoreApplication::translate("KA_HotKey", "Alt+");
    if (record.KeyCtrl)
        text += QCoreApplication::translate("KA_HotKey", "Ctrl+");
    if (record.KeyShift)
        text += QCoreApplication::translate("KA_HotKey", "Shift+");
    if (record.QTKeyCode != -1) {
        QString name = QStringLiteral("%1").arg(QKeySequence(record.QTKeyCode).toString(QKeySequence::NativeText));
        // Windows virtual keys 0x60 to 0x69 are the numpad digits, which by name alone look like
        // the digit row: 0x65 with the name 5 becomes "Numpad 5".
        if (record.NativeCode >= 0x60 && record.NativeCode <= 0x69)
            name = QCoreApplication::translate("KA_HotKey", "Numpad %1").arg(name);
        text += name;
    }
    return text;
}

void KA_HotKey::ClearHotkey(int state)
{
    if (state < 0 || static_cast<size_t>(state) >= Hotkeys.size())
        return;
    Hotkeys[static_cast<size_t>(state)] = KTXHotkeyRecord();
}
