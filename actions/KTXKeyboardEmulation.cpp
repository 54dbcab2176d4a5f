/*
 * Turns hotkeys, media keys and text into lists of key records and passes them to the platform's
 * key sender. Each public send function plans its records first, treats an empty plan as its own
 * case, and leaves the rest to Send, which reports failure and logs an unavailable sender once.
 * Hotkeys add a step around this: for certain foreground windows a press brings the main window to
 * the front, and a later release puts the earlier window back. That hand-over lives in one global
 * record, so a new press that starts one overwrites the last.
 */
#include "actions/KTXKeyboardEmulation.h"

#include "foundation/DebugLog.h"
#include "foundation/DesktopUtilities.h"
#include "gui/MainWindowInterface.h"
#include "platform/KeyCodes.h"
#include "platform/X11Desktop.h"

#include <QThread>

#include <algorithm>

ORV_DBG_MODULE("KTXKeyboardEmulation")

using platform::KeyInput;

namespace {

// The foreground hand-over around hotkeys (GUI thread only).
struct HandOver
{
    // For both windows 0 means that none is known, and no activation is requested for it.
    quint64 ownWindow = 0;
    quint64 previousWindow = 0;
    // Set by a start even when no window had to be activated; cleared when the foreground is given
    // back, so that a second release does not activate the earlier window again.
    bool switched = false;
};
HandOver gHandOver;

// Whether the last send found no X server (logged once until it returns).
bool gUnavailableLogged = false;

// The media keys' extended scan codes, by action index.
constexpr uint16_t kMediaScanCodes[KTXKeyboardEmulation::kMediaKeyCount] = {0x10, 0x22, 0x19, 0x24, 0x20, 0x30, 0x2E};

KeyInput record(uint16_t virtualKey, uint32_t scanCode, uint32_t flags)
{
    KeyInput input;
    input.virtualKey = virtualKey;
    input.scanCode = scanCode;
    input.flags = flags;
    return input;
}

void appendEnter(std::vector<KeyInput>& records)
{
    records.push_back(record(KTXKeyboardEmulation::kVirtualKeyEnter, 0, KeyInput::kExtendedKey));
    records.push_back(record(KTXKeyboardEmulation::kVirtualKeyEnter, 0, KeyInput::kExtendedKey | KeyInput::kKeyUp));
}

// The code point travels in the scan code field with virtual key 0; the Unicode flag tells the
// sender to read it that way.
void appendCharacter(std::vector<KeyInput>& records, uint32_t codePoint)
{
    records.push_back(record(0, codePoint, KeyInput::kUnicode));
    records.push_back(record(0, codePoint, KeyInput::kUnicode | KeyInput::kKeyUp));
}

bool validKind(int kind)
{
    return kind == KTXKeyboardEmulation::kPress || kind == KTXKeyboardEmulation::kRelease ||
           kind == KTXKeyboardEmulation::kRepeat;
}

// Waits up to 5 x 100 ms for the window to be the foreground window.
void waitForForeground(quint64 window)
{
    // Blocks the calling thread for at most 500 ms and then returns without telling whether the
    // window came to the front, so callers go on either way.
    for (int check = 0; check < 5; ++check) {
        if (platform::x11::activeWindow() == window)
            return;
        QThread::msleep(100);
    }
}

} // namespace

bool KTXKeyboardEmulation::AlwaysByVirtualKey(int virtualKey)
{
    switch (virtualKey) {
    case 0x25: // Left
    case 0x26: // Up
    case 0x27: // Right
    case 0x28: // Down
    case 0x21: // Page Up
    case 0x22: // Page Down
    case 0x23: // End
    case 0x24: // Home
    case 0x2D: // Insert
    case 0x2E: // Delete
    case 0x6F: // keypad Divide
    case 0x90: // Num Lock
        return true;
    default:
        return false;
    }
}

std::vector<KeyInput> KTXKeyboardEmulation::PlanHotkey(int virtualKey, int kind, bool win, bool alt, bool ctrl,
                                                       bool shift, bool byScanCode)
{
    std::vector<KeyInput> records;
    if (virtualKey < 1 || virtualKey > 0xFE || !validKind(kind))
        return records;
    std::vector<int> keys;
    if (win)
        keys.push_back(kVirtualKeyWin);
    if (alt)
        keys.push_back(kVirtualKeyAlt);
    if (ctrl)
        keys.push_back(kVirtualKeyCtrl);
    if (shift)
        keys.push_back(kVirtualKeyShift);
    keys.push_back(virtualKey);
    // Releasing in reverse lets the modifiers go after the key. Ctrl+Shift+V is pressed as 0x11,
    // 0x10, 0x56 and released as 0x56, 0x10, 0x11.
    if (kind == kRelease)
        std::reverse(keys.begin(), keys.end());
    const uint32_t up = kind == kRelease ? uint32_t(KeyInput::kKeyUp) : 0u;
    for (int key : keys) {
        // The choice is made for each key, modifiers included. With byScanCode, Ctrl+Left sends
        // Ctrl by its scan code, if it has one, but Left (0x25) by virtual key. With the Windows
        // key in the combination, all of its keys go by virtual key. Press and release must be
        // planned with the same arguments to name the same keys.
        const uint16_t scanCode = platform::keys::scanCodeForVirtualKey(key);
        if (byScanCode && !win && !AlwaysByVirtualKey(key) && scanCode != 0)
            records.push_back(record(0, scanCode, KeyInput::kScanCode | up));
        else
            records.push_back(record(static_cast<uint16_t>(key), 0, up));
    }
    return records;
}

std::vector<KeyInput> KTXKeyboardEmulation::PlanUnicodeText(const QString& text, bool pressEnter)
{
    std::vector<KeyInput> records;
    // Enough for the longest plan: a UTF-16 unit gives at most one press and one release, and the
    // final Enter two more. "ab" with Enter needs 2 * 2 + 2 = 6 records.
    records.reserve(static_cast<size_t>(2 * text.size() + 2));
    for (int i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit == QLatin1Char('\n')) {
            appendEnter(records);
        } else if (unit == QLatin1Char('\r')) {
            // A carriage return types Enter unless the line feed after it does.
            if (i + 1 >= text.size() || text.at(i + 1) != QLatin1Char('\n'))
                appendEnter(records);
        } else if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Both halves become one code point, and the extra step skips the low half. The units
            // D83D and DE00 give U+1F600, typed with two records; without the skip the low half
            // would be met again as a lone surrogate.
            appendCharacter(records, QChar::surrogateToUcs4(unit, text.at(i + 1)));
            ++i;
        } else if (unit.isSurrogate()) {
            KTXLOG("A lone surrogate half U+%04X at position %d cannot be typed; it is left out", unit.unicode(), i);
        } else {
            appendCharacter(records, unit.unicode());
        }
    }
    if (pressEnter)
        appendEnter(records);
    return records;
}

std::vector<KeyInput> KTXKeyboardEmulation::PlanMultimediaKey(int index, int kind)
{
    std::vector<KeyInput> records;
    if (index < 0 || index >= kMediaKeyCount || !validKind(kind))
        return records;
    // A repeat has the same record as a press; only the repeat argument of Send tells them apart.
    const uint32_t flags =
        KeyInput::kExtendedKey | KeyInput::kScanCode | (kind == kRelease ? uint32_t(KeyInput::kKeyUp) : 0u);
    records.push_back(record(0, kMediaScanCodes[index], flags));
    return records;
}

int KTXKeyboardEmulation::RepeatDelayMs(const platform::KeyRepeatTimings& timings)
{
    return timings.delayMs > 0 ? timings.delayMs : 500;
}

int KTXKeyboardEmulation::RepeatIntervalMs(const platform::KeyRepeatTimings& timings)
{
    return timings.intervalMs > 0 ? timings.intervalMs : 100;
}

bool KTXKeyboardEmulation::Send(const std::vector<KeyInput>& records, bool repeat)
{
    platform::KeySender* sender = platform::keySender();
    if (!sender->available()) {
        if (!gUnavailableLogged)
            KTXLOG("Key strokes cannot be sent: no X server with the XTest extension");
        gUnavailableLogged = true;
        return false;
    }
    // Clearing the flag once the sender is available again lets the next outage be logged anew.
    gUnavailableLogged = false;
    QString error;
    if (!sender->send(records, repeat, &error)) {
        KTXLOG("Key strokes failed: %s", error.toUtf8().constData());
        return false;
    }
    return true;
}

void KTXKeyboardEmulation::StartForegroundHandOver()
{
    MainWindowInterface* window = GetMainWindowInterface();
    // The earlier window is read before the main window is activated; read afterwards, it would be
    // the main window itself and there would be nothing to go back to.
    gHandOver.switched = true;
    gHandOver.ownWindow = window ? window->NativeWindowHandle() : 0;
    gHandOver.previousWindow = platform::x11::activeWindow();
    if (gHandOver.ownWindow != 0 && gHandOver.previousWindow != 0 && gHandOver.previousWindow != gHandOver.ownWindow) {
        platform::x11::requestActivateWindow(gHandOver.ownWindow);
        waitForForeground(gHandOver.ownWindow);
    }
}

void KTXKeyboardEmulation::EndForegroundHandOver()
{
    // Covers a release without a hand-over before it, an unknown earlier window, and a main window
    // that was already in front.
    if (!gHandOver.switched || gHandOver.previousWindow == 0 || gHandOver.previousWindow == gHandOver.ownWindow)
        return;
    gHandOver.switched = false;
    platform::x11::requestActivateWindow(gHandOver.previousWindow);
    waitForForeground(gHandOver.previousWindow);
}

bool KTXKeyboardEmulation::sendHotkeyEvent(int virtualKey, int kind, bool win, bool alt, bool ctrl, bool shift,
                                           bool byScanCode)
{
    const std::vector<KeyInput> records = PlanHotkey(virtualKey, kind, win, alt, ctrl, shift, byScanCode);
    if (records.empty()) {
        KTXLOG("No key to send: key code %d, kind %d", virtualKey, kind);
        return false;
    }
    // The title is read only for a press and before any record is sent, so the main window is in
    // front when the strokes go out. Repeats and releases rely on what the press set up.
    if (kind == kPress) {
        const QString title = GetForegroundWindowTitle();
        if (title == QLatin1String("XSplit Broadcaster") || title == QLatin1String("TeamSpeak 3"))
            StartForegroundHandOver();
    }
    const bool sent = Send(records, kind == kRepeat);
    // A press that failed part way must not leave its modifiers down: the
    // sender releases only what it holds.
    if (kind == kPress && !sent)
        Send(PlanHotkey(virtualKey, kRelease, win, alt, ctrl, shift, byScanCode), false);
    // A release gives the foreground back even when sending it failed. A successful press or a
    // repeat leaves the main window in front, because the key is still down.
    if (kind == kRelease || (kind == kPress && !sent))
        EndForegroundHandOver();
    return sent;
}

bool KTXKeyboardEmulation::sendUnicodeText(const QString& text, bool pressEnter)
{
    const std::vector<KeyInput> records = PlanUnicodeText(text, pressEnter);
    if (records.empty())
        return true;
    return Send(records, false);
}

bool KTXKeyboardEmulation::sendMultimediaKeyEvent(int index, int kind)
{
    const std::vector<KeyInput> records = PlanMultimediaKey(index, kind);
    if (records.empty()) {
        KTXLOG("Error: unknown action index.");
        return false;
    }
    return Send(records, kind == kRepeat);
}

bool KTXKeyboardEmulation::sendPasteEvent(int kind, bool pressEnter)
{
    bool sent = sendHotkeyEvent(kVirtualKeyV, kind, false, false, true, false, false);
    if (pressEnter) {
        // The call stands before "&& sent" so that it runs even after a failed stroke. In the
        // other order a failed Enter press would skip the Enter release. The result is true only
        // if every stroke was sent.
        sent = sendHotkeyEvent(kVirtualKeyEnter, kPress, false, false, false, false, false) && sent;
        sent = sendHotkeyEvent(kVirtualKeyEnter, kRelease, false, false, false, false, false) && sent;
    }
    return sent;
}

int KTXKeyboardEmulation::GetKeyboardRepeatDelayMs()
{
    // The timings are asked of the sender at each call and not stored here, so callers get the
    // values it reports at that moment.
    return RepeatDelayMs(platform::keySender()->repeatTimings());
}

int KTXKeyboardEmulation::GetKeyboardRepeatIntervalMs()
{
    return RepeatIntervalMs(platform::keySender()->repeatTimings());
}
