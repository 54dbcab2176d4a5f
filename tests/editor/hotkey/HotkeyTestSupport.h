// Helpers of the hotkey form tests: a fake keymap behind the key capture's
// X lookup, hand-made key events with the native fields an X server fills
// in, and a page with a hotkey and a hotkey-switch key shown by a grid
// model, whose saved manifest the tests read back.
#pragma once

#include "ActionsTestSupport.h"
#include "BuildPaths.h"

#include "actions/KA_HotKey.h"
#include "editor/forms/Form1.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

class KTXActionsGridViewModel;

namespace hotkeytest {

inline constexpr char kDevice[] = "@(1)[4617/1/TPK000000033]";
inline constexpr char kHotkey[] = "com.korvain.tessalypad.system.hotkey";
inline constexpr char kHotkeySwitch[] = "com.korvain.tessalypad.system.hotkeyswitch";

// X state bits of a key event.
inline constexpr uint32_t kShiftState = 0x1;
inline constexpr uint32_t kControlState = 0x4;
inline constexpr uint32_t kMod1State = 0x8; // Alt
inline constexpr uint32_t kNumLockState = 0x10;
inline constexpr uint32_t kMod4State = 0x40; // Super
inline constexpr uint32_t kMod5State = 0x80; // AltGr (level 3)
inline constexpr uint32_t kSecondGroup = 1u << 13;

// A keymap of two groups: a US layout and, for some letter keys, a Cyrillic
// one; keys of one group only have nothing in the second (the fake does not
// wrap groups). Installed for its lifetime.
class FakeKeymap
{
public:
    FakeKeymap();
    ~FakeKeymap();

private:
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> mKeys;
};

// One key as an X server describes it.
struct Key
{
    uint32_t keycode;
    uint32_t keysym; // the keysym the event carries
    int qtKey;
    const char* text;
};

// One stroke: a press (or a release) of a key in an X state.
struct Stroke
{
    Key key;
    uint32_t state = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool release = false;
};

// Sends the stroke the way Qt delivers a key of the window system: a
// shortcut override first (for a press), then the event, to the keyboard
// grabber, else the focus widget, else the fallback.
void send(const Stroke& stroke, QWidget* fallback);

// A page "H1" of the keypad with a hotkey key at (0,0) and a hotkey-switch
// key at (1,0), each with the given settings, shown by the keypad's grid
// model for the test's lifetime.
class HotkeyFormTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes and shows the page (SetUp shows it with empty settings).
    void showPage(const std::string& hotkeySettings, const std::string& switchSettings);

    // Opens the form of the key in column 0 (hotkey) or 1 (switch), shown
    // and active.
    Form1* openForm(int column);
    KA_HotKey* hotkeyAt(int column) const;

    // Clicks the capture button of the state, which starts its capture.
    void startCapture(int state);

    // The "Hotkeys" of the key in its saved manifest.
    nlohmann::json savedHotkeys(int column) const;

    static nlohmann::json record(bool win, bool alt, bool ctrl, bool shift, int qtKey, int nativeCode);

    std::unique_ptr<actionstest::Store> store;
    KTXActionsGridViewModel* model = nullptr;
    std::unique_ptr<Form1> form;
};

// Saves a picture into the gallery folder of the build for review.
inline void saveToGallery(const QImage& image, const char* name)
{
    const QString folder = QStringLiteral(TP_GALLERY_DIR);
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(QString::fromLatin1(name)), "PNG");
}

} // namespace hotkeytest
