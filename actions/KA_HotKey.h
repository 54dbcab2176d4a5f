// A keyboard shortcut ("system.hotkey") or a pair of shortcuts used in turn
// ("system.hotkeyswitch"): a press on the keypad presses the combination of
// the current state, holding the keypad key repeats it at the keyboard's
// rate, and the release lets it go. The combination that was pressed is the
// one released, also when the record changed meanwhile; stopKeyRepeat and
// the destructor release a held combination, so that no key stays down.
//
// GUI thread only.
#pragma once

#include "actions/KTXAction.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

// One state's key combination.
struct KTXHotkeyRecord
{
    bool KeyCmd = false;    // the Windows (Super) key
    bool KeyOption = false; // Alt
    bool KeyCtrl = false;
    bool KeyShift = false;
    int32_t QTKeyCode = -1;  // Qt key code of the main key, for the readable text
    int32_t NativeCode = -1; // Windows virtual-key code of the main key, for sending

    bool operator==(const KTXHotkeyRecord& other) const
    {
        return KeyCmd == other.KeyCmd && KeyOption == other.KeyOption && KeyCtrl == other.KeyCtrl &&
               KeyShift == other.KeyShift && QTKeyCode == other.QTKeyCode && NativeCode == other.NativeCode;
    }
};

class KA_HotKey : public QObject, public KTXAction
{
    Q_OBJECT

public:
    KA_HotKey(const KTXPluginAction* definition, KTXProfileActionSettings* record);
    ~KA_HotKey() override;

    bool ProcessKeyDown() override;
    bool ProcessKeyUp() override;
    void stopKeyRepeat() override;
    bool isConfigured() const override;
    void setSettings(const nlohmann::json& settings) override;
    nlohmann::json getSettings() const override;

    // The readable text of a state's combination ("Ctrl+Shift+S",
    // "Numpad 5"); "" for an index outside the list.
    QString GetHotkeyText(int state) const;
    // Empties a state's record; an index outside the list changes nothing.
    void ClearHotkey(int state);

    // Whether a combination is held down now.
    bool IsHolding() const { return mHeld.has_value(); }

    // One record per state, never fewer than two after the settings are
    // read; the hotkey form writes them directly.
    std::vector<KTXHotkeyRecord> Hotkeys;

public slots:
    void sendOneKeyRepeat();
    void startSendingKeyRepeats();
    void stopSendingKeyRepeats();

private:
    const KTXHotkeyRecord* CurrentRecord() const;
    bool ReleaseHeld();

    QTimer* mRepeatTimer;
    qint64 mPressTimeMs = 0;
    std::optional<KTXHotkeyRecord> mHeld; // the combination pressed, until released
};
