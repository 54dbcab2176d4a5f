// The hotkey, media-key, text and brightness actions against a recording
// key sender: settings as stored, what a press, a held key and a release
// send, and that no key stays down after a release, a page switch
// (stopKeyRepeat) or the action's end.
#include "KeyboardTestSupport.h"

#include "actions/KA_HotKey.h"
#include "actions/KA_KeyBrightness.h"
#include "actions/KA_Multimedia.h"
#include "actions/KA_Text.h"
#include "actions/KTXKeyboardEmulation.h"
#include "foundation/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gmock/gmock.h>

using namespace keyboardtest;
using platform::KeyInput;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Flags of a key record, combined with "|": kExt | kUp is the release of an extended key.
constexpr uint32_t kUp = KeyInput::kKeyUp;
constexpr uint32_t kExt = KeyInput::kExtendedKey;
using E = KTXKeyboardEmulation;

// A wrong type fails the test but does not stop it, and null comes back, so a caller that goes on
// must check first. The action stays with its unique_ptr, and the result is valid only as long as
// that.
template <typename T> T* as(const std::unique_ptr<KTXAction>& action)
{
    T* typed = dynamic_cast<T*>(action.get());
    EXPECT_NE(typed, nullptr);
    return typed;
}

// Keeps the event loop turning for the given time, so that a repeat timer left running would fire
// and show up in the sender's calls. A plain sleep would prove nothing, as timers need the loop.
void processEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Ctrl+A: key code 65 is the letter A. It reaches the sender as the scan codes 0x1D (Ctrl) and
// 0x1E (A).
const char kCtrlA[] = R"({"Hotkeys":[{"KeyCtrl":true,"QTKeyCode":65,"NativeCode":65}]})";

} // namespace

TEST(HotkeySettings, RecordsAreReadFieldByFieldAndPaddedToTwo)
{
    struct Case
    {
        const char* settings;
        size_t count;
        bool configured;
    };
    // Unusable input gives two empty records, not an error. 65.0 and "65" do not count as key
    // codes, since only a JSON integer is taken. Padding only fills up: three stored records stay
    // three, with the empty one kept in the middle.
    for (const Case& c : {Case{"{}", 2, false}, Case{"null", 2, false}, Case{"[1,2]", 2, false},
                          Case{R"({"Hotkeys":"x"})", 2, false}, Case{R"({"Hotkeys":[]})", 2, false},
                          Case{kCtrlA, 2, true}, Case{R"({"Hotkeys":[{"NativeCode":65.0}]})", 2, false},
                          Case{R"({"Hotkeys":[{"NativeCode":"65"}]})", 2, false},
                          Case{R"({"Hotkeys":[{"NativeCode":65},{},{"KeyShift":true,"NativeCode":66}]})", 3, true},
                          Case{R"({"Hotkeys":[7, {"NativeCode":65}]})", 2, false}}) {
        SCOPED_TRACE(c.settings);
        auto action = makeAction("system.hotkey", c.settings);
        KA_HotKey* hotkey = as<KA_HotKey>(action);
        ASSERT_NE(hotkey, nullptr);
        EXPECT_EQ(hotkey->Hotkeys.size(), c.count);
        EXPECT_EQ(hotkey->isConfigured(), c.configured);
        EXPECT_EQ(hotkey->getSettings()["Hotkeys"].size(), c.count);
    }

    // One field of the wrong type costs only that field: "yes" is not a boolean, so KeyCtrl reads
    // as false.
    auto action = makeAction("system.hotkey",
                             R"({"Hotkeys":[{"KeyCtrl":"yes","NativeCode":65},{},
                                 {"KeyCmd":true,"KeyOption":true,"KeyShift":true,"QTKeyCode":66,"NativeCode":66}]})");
    KA_HotKey* hotkey = as<KA_HotKey>(action);
    EXPECT_FALSE(hotkey->Hotkeys[0].KeyCtrl);
    EXPECT_EQ(hotkey->Hotkeys[1], KTXHotkeyRecord());
    // Saving writes the full record, including the KeyCtrl that the input left out.
    EXPECT_EQ(hotkey->getSettings()["Hotkeys"][2],
              nlohmann::json::parse(R"({"KeyCmd":true,"KeyOption":true,"KeyCtrl":false,"KeyShift":true,
                                        "QTKeyCode":66,"NativeCode":66})"));
}

TEST(HotkeySettings, ReadableTextAndClearing)
{
    // The second record has the key code of the character 5 (53) but the native code of the
    // numeric keypad's 5 (101). Its text must follow the native code, or the two keys would look
    // alike.
    auto action = makeAction("system.hotkeyswitch", R"({"Hotkeys":[
        {"KeyCtrl":true,"KeyShift":true,"QTKeyCode":83,"NativeCode":83},
        {"QTKeyCode":53,"NativeCode":101},
        {"KeyCmd":true,"KeyOption":true,"KeyCtrl":true,"KeyShift":true}]})");
    KA_HotKey* hotkey = as<KA_HotKey>(action);
    EXPECT_EQ(hotkey->GetHotkeyText(0), QStringLiteral("Ctrl+Shift+S"));
    EXPECT_EQ(hotkey->GetHotkeyText(1), QStringLiteral("Numpad 5"));
    // Modifiers without a key keep the trailing plus sign, as the text of an unfinished
    // combination.
    EXPECT_EQ(hotkey->GetHotkeyText(2), QStringLiteral("Win+Alt+Ctrl+Shift+"));
    EXPECT_EQ(hotkey->GetHotkeyText(3), QString());
    EXPECT_EQ(hotkey->GetHotkeyText(-1), QString());

    // An index past the end is ignored: it neither fails nor grows the list.
    hotkey->ClearHotkey(7);
    EXPECT_EQ(hotkey->Hotkeys.size(), 3u);
    // Clearing empties the record in place, so the later records keep their index and with it
    // their state. The key then counts as not configured although the second record still has a
    // code.
    hotkey->ClearHotkey(0);
    EXPECT_EQ(hotkey->Hotkeys[0], KTXHotkeyRecord());
    EXPECT_EQ(hotkey->GetHotkeyText(0), QString());
    EXPECT_FALSE(hotkey->isConfigured());
}

TEST(HotkeyKeys, HeldKeyRepeatsAfterTheDelayAtTheIntervalAndTheReleaseLetsGo)
{
    RecordingSender sender;
    // First the delay before the first repeat, then the interval between repeats, in milliseconds.
    sender.timings = {150, 20};
    auto action = makeAction("system.hotkey", kCtrlA);
    KA_HotKey* hotkey = as<KA_HotKey>(action);

    ASSERT_TRUE(hotkey->ProcessKeyDown());
    ASSERT_EQ(sender.calls.size(), 1u);
    // The modifier goes down before the letter, otherwise the receiving program would see a plain
    // A.
    EXPECT_THAT(sender.calls[0].records, ElementsAre(scan(0x1D), scan(0x1E)));
    ASSERT_TRUE(waitUntil([&] { return sender.countCalls(true) >= 4; }, 5000));
    const RecordingSender::Call& firstRepeat = sender.calls[1];
    EXPECT_TRUE(firstRepeat.repeat);
    // The 5 ms of slack allow for a timer that fires slightly early.
    EXPECT_GE(firstRepeat.atMs - sender.calls[0].atMs, 150 - 5);
    // The modifiers go with every repeat.
    EXPECT_EQ(firstRepeat.records, sender.calls[0].records);

    ASSERT_TRUE(hotkey->ProcessKeyUp());
    // The release runs in reverse order, letter first, so that A is not down without its Ctrl.
    EXPECT_THAT(sender.calls.back().records, ElementsAre(scan(0x1E, kUp), scan(0x1D, kUp)));
    EXPECT_THAT(sender.held, IsEmpty());
    // The 100 ms that follow are five repeat intervals, enough for a timer that survived the
    // release to add a call.
    const size_t count = sender.calls.size();
    processEventsFor(100);
    EXPECT_EQ(sender.calls.size(), count);
}

TEST(HotkeyKeys, StopKeyRepeatAndTheEndOfTheActionReleaseAHeldCombination)
{
    RecordingSender sender;
    {
        auto action = makeAction("system.hotkey", kCtrlA);
        KA_HotKey* hotkey = as<KA_HotKey>(action);
        ASSERT_TRUE(hotkey->ProcessKeyDown());
        // No repeat timer runs, yet the combination is held.
        hotkey->stopSendingKeyRepeats();
        // Ctrl and A are both still down. Stopping the repeats ends only the timer, so
        // stopKeyRepeat() must not take a stopped timer to mean that nothing is held.
        EXPECT_EQ(sender.held.size(), 2u);
        hotkey->stopKeyRepeat();
        EXPECT_THAT(sender.held, IsEmpty());
        const size_t count = sender.calls.size();
        // A second stop sends nothing, because the combination was already let go.
        hotkey->stopKeyRepeat();
        EXPECT_EQ(sender.calls.size(), count);

        // An edit deletes the action while its key is held.
        ASSERT_TRUE(hotkey->ProcessKeyDown());
        EXPECT_EQ(sender.held.size(), 2u);
    }
    // The sender is declared outside the block and outlives the action, so it still records the
    // release sent when the action is destroyed.
    EXPECT_THAT(sender.held, IsEmpty());

    // The same two rules for a media key: it is let go by stopKeyRepeat() without a running timer,
    // and by its destruction.
    auto media = makeAction("system.multimedia", R"({"actionIdx":5})");
    ASSERT_TRUE(media->ProcessKeyDown());
    as<KA_Multimedia>(media)->stopSendingKeyRepeats();
    media->stopKeyRepeat();
    EXPECT_THAT(sender.held, IsEmpty());
    ASSERT_TRUE(media->ProcessKeyDown());
    media.reset();
    EXPECT_THAT(sender.held, IsEmpty());
}

TEST(HotkeyKeys, TheReleaseLetsGoOfWhatWasPressedEvenAfterAnEdit)
{
    RecordingSender sender;
    auto action = makeAction("system.hotkey", kCtrlA);
    KA_HotKey* hotkey = as<KA_HotKey>(action);
    ASSERT_TRUE(hotkey->ProcessKeyDown());
    // The edit puts key 66 in place of the held Ctrl+A. A release built from the edited record
    // would leave Ctrl and A down, so the action has to remember what it pressed.
    hotkey->Hotkeys[0] = KTXHotkeyRecord{false, true, false, false, 66, 66};
    EXPECT_TRUE(hotkey->ProcessKeyUp());
    EXPECT_THAT(sender.held, IsEmpty());

    // Cleared while held: the release reports not configured, and still lets go.
    ASSERT_TRUE(hotkey->ProcessKeyDown());
    hotkey->ClearHotkey(0);
    // The result and the key strokes are separate here: false tells that no hotkey is set, while
    // the held keys still go up.
    EXPECT_FALSE(hotkey->ProcessKeyUp());
    EXPECT_THAT(sender.held, IsEmpty());
    EXPECT_FALSE(hotkey->ProcessKeyDown());
}

TEST(HotkeyKeys, TwoStatesAlternate)
{
    RecordingSender sender;
    auto action =
        makeAction("system.hotkeyswitch", R"({"Hotkeys":[{"NativeCode":65},{"KeyShift":true,"NativeCode":66}]})");
    ASSERT_EQ(action->GetStatesCount(), 2u);
    std::vector<std::vector<KeyInput>> presses;
    // The third round shows the wrap: after state 1 the index is (1 + 1) % 2 = 0, so the first
    // hotkey comes again.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(action->ProcessKeyDown());
        // Copied before the release, which becomes the sender's last call.
        presses.push_back(sender.calls.back().records);
        ASSERT_TRUE(action->ProcessKeyUp());
        // What the grid model does after a successful release.
        action->SetCurrentStateIndex((action->GetCurrentStateIndex() + 1) % 2);
    }
    // State 0 sends A (0x1E), state 1 sends Shift (0x2A) and B (0x30), then A again.
    EXPECT_THAT(presses,
                ElementsAre(ElementsAre(scan(0x1E)), ElementsAre(scan(0x2A), scan(0x30)), ElementsAre(scan(0x1E))));
}

TEST(HotkeyKeys, WithoutAnXServerPressesFailWithOneLogLine)
{
    RecordingSender sender;
    sender.isAvailable = false;
    LogCapture log;
    auto hotkey = makeAction("system.hotkey", kCtrlA);
    auto media = makeAction("system.multimedia", R"({"actionIdx":1})");
    auto text = makeAction("system.text", R"({"pastedText":"hi"})");
    // Three kinds of action fail in a row and share one log line, so the note of what was already
    // reported is not kept per action.
    EXPECT_FALSE(hotkey->ProcessKeyDown());
    EXPECT_FALSE(hotkey->ProcessKeyUp());
    EXPECT_FALSE(media->ProcessKeyDown());
    media->ProcessKeyUp();
    EXPECT_FALSE(text->ProcessKeyDown());
    EXPECT_THAT(sender.calls, IsEmpty());
    int lines = 0;
    for (const std::string& line : log.lines())
        lines += line.find("Key strokes cannot be sent") != std::string::npos;
    EXPECT_EQ(lines, 1);

    // Once strokes go through again, a later loss is logged again.
    sender.isAvailable = true;
    // A stroke that succeeds makes the next failure worth reporting again. The log still holds the
    // first line, hence two in the count below.
    EXPECT_TRUE(text->ProcessKeyDown());
    sender.isAvailable = false;
    EXPECT_FALSE(text->ProcessKeyDown());
    lines = 0;
    for (const std::string& line : log.lines())
        lines += line.find("Key strokes cannot be sent") != std::string::npos;
    EXPECT_EQ(lines, 2);
}

TEST(MediaKeys, HoldingVolumeUpPressesRepeatsAndReleases)
{
    RecordingSender sender;
    sender.timings = {100, 20};
    auto action = makeAction("system.multimedia", R"({"actionIdx":5})");
    // Both states show the same picture, so a change of state does not alter the key's look.
    EXPECT_EQ(action->stateImageName(0), "btn_media_volume_up");
    EXPECT_EQ(action->stateImageName(1), "btn_media_volume_up");
    ASSERT_TRUE(action->ProcessKeyDown());
    // The extended flag matters: scan code 0x30 with it is volume up, without it the letter B.
    EXPECT_THAT(sender.calls[0].records, ElementsAre(scan(0x30, kExt)));
    ASSERT_TRUE(waitUntil([&] { return sender.countCalls(true) >= 3; }, 5000));
    EXPECT_GE(sender.calls[1].atMs - sender.calls[0].atMs, 100 - 5);
    EXPECT_THAT(sender.calls[1].records, ElementsAre(scan(0x30, kExt)));
    ASSERT_TRUE(action->ProcessKeyUp());
    EXPECT_THAT(sender.calls.back().records, ElementsAre(scan(0x30, kExt | kUp)));
    EXPECT_THAT(sender.held, IsEmpty());
}

TEST(MediaKeys, SettingsAndAnUnknownIndex)
{
    // The order is that of actionIdx, which is what the settings store: 0 is the previous track, 5
    // is volume up. Reordering would change what stored keys do.
    const char* names[] = {"btn_media_prev_track", "btn_media_play_pause", "btn_media_next_track", "btn_media_stop",
                           "btn_media_mute",       "btn_media_volume_up",  "btn_media_volume_down"};
    for (int index = 0; index < 7; ++index) {
        auto action = makeAction("system.multimedia", R"({"actionIdx":)" + std::to_string(index) + "}");
        EXPECT_EQ(action->stateImageName(0), names[index]);
        EXPECT_EQ(action->getSettings(), nlohmann::json::parse(R"({"actionIdx":)" + std::to_string(index) + "}"));
    }
    // A string or a fraction such as 3.0 falls back to index 0. The temporary action lives until
    // the end of the statement, long enough to read the field.
    EXPECT_EQ(as<KA_Multimedia>(makeAction("system.multimedia", R"({"actionIdx":"3"})"))->actionIdx, 0);
    EXPECT_EQ(as<KA_Multimedia>(makeAction("system.multimedia", R"({"actionIdx":3.0})"))->actionIdx, 0);

    RecordingSender sender;
    sender.timings = {20, 10};
    LogCapture log;
    auto action = makeAction("system.multimedia", R"({"actionIdx":7})");
    // An unknown index still counts as configured, so the press gets as far as the key emulation,
    // which refuses it.
    EXPECT_TRUE(action->isConfigured());
    EXPECT_EQ(action->stateImageName(0), "");
    EXPECT_FALSE(action->ProcessKeyDown());
    // One press leads to three or more lines: the repeats start although the press failed, and
    // they fail in the same way. The release below ends them.
    ASSERT_TRUE(waitUntil([&] { return log.LinesOf("KTXKeyboardEmulation::sendMultimediaKeyEvent").size() >= 3; }));
    action->ProcessKeyUp();
    for (const LogCapture::Line& line : log.LinesOf("KTXKeyboardEmulation::sendMultimediaKeyEvent"))
        EXPECT_EQ(line.message, "Error: unknown action index.");
    EXPECT_THAT(sender.calls, IsEmpty());
}

TEST(TextKeys, TypesOncePerPressAndTheReleaseTypesNothing)
{
    RecordingSender sender;
    auto action = makeAction("system.text", R"({"pastedText":"h\u00e9","isSendingEnter":false})");
    ASSERT_TRUE(action->ProcessKeyDown());
    ASSERT_TRUE(action->ProcessKeyUp());
    // The whole text goes out in one call, with a down and an up record per character: two
    // characters make four records.
    ASSERT_EQ(sender.calls.size(), 1u);
    EXPECT_THAT(sender.calls[0].records, ElementsAre(uni('h'), uni('h', kUp), uni(0xE9), uni(0xE9, kUp)));

    // Enter alone is enough to make the key configured, even with an empty text.
    auto enterOnly = makeAction("system.text", R"({"isSendingEnter":true})");
    ASSERT_TRUE(enterOnly->isConfigured());
    ASSERT_TRUE(enterOnly->ProcessKeyDown());
    EXPECT_THAT(sender.calls.back().records, ElementsAre(vk(0x0D, kExt), vk(0x0D, kExt | kUp)));
    EXPECT_EQ(enterOnly->getSettings(), nlohmann::json::parse(R"({"pastedText":"","isSendingEnter":true})"));

    // Values of the wrong type count as unset: 5 is not a text and 1 is not a boolean, which
    // leaves nothing to type.
    for (const char* settings : {"{}", R"({"pastedText":5,"isSendingEnter":1})", "null", R"({"pastedText":""})"}) {
        SCOPED_TRACE(settings);
        auto empty = makeAction("system.text", settings);
        EXPECT_FALSE(empty->isConfigured());
        EXPECT_FALSE(empty->ProcessKeyDown());
        EXPECT_FALSE(empty->ProcessKeyUp());
    }
    // One call from the text and one from Enter; the unconfigured keys added none.
    EXPECT_EQ(sender.calls.size(), 2u);
}

TEST(BrightnessSettings, LevelsStepAndClamp)
{
    using B = KA_KeyBrightness;
    // Index 0 adds 10 and index 1 takes 10 away, held within 0 to 100: 5 - 10 would be -5 and
    // becomes 0.
    EXPECT_EQ(B::NextBrightness(80, 0), 90);
    EXPECT_EQ(B::NextBrightness(90, 0), 100);
    EXPECT_EQ(B::NextBrightness(100, 0), 100);
    EXPECT_EQ(B::NextBrightness(5, 1), 0);
    EXPECT_EQ(B::NextBrightness(50, 1), 40);
    // Indices 2 to 6 set a fixed level whatever the current one is; 33 is none of these levels, so
    // a level left unchanged would show.
    const int fixed[] = {100, 75, 50, 25, 0};
    for (int index = 2; index <= 6; ++index)
        EXPECT_EQ(B::NextBrightness(33, index), fixed[index - 2]);
    // An index outside 0 to 6 keeps the current level.
    EXPECT_EQ(B::NextBrightness(33, 7), 33);
    EXPECT_EQ(B::NextBrightness(33, -1), 33);

    const char* names[] = {"btn_keybrightness_increase", "btn_keybrightness_decrease", "btn_keybrightness_max",
                           "btn_keybrightness_high",     "btn_keybrightness_medium",   "btn_keybrightness_low",
                           "btn_keybrightness_min"};
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ(
            makeAction("system.keybrightness", R"({"actionIdx":)" + std::to_string(index) + "}")->stateImageName(0),
            names[index]);
    EXPECT_EQ(makeAction("system.keybrightness", R"({"actionIdx":9})")->stateImageName(0), "");
    // A boolean is not taken as 1: the index falls back to 0 and is saved so.
    EXPECT_EQ(makeAction("system.keybrightness", R"({"actionIdx":true})")->getSettings(),
              nlohmann::json::parse(R"({"actionIdx":0})"));
}

TEST(BrightnessSettings, AKeyOnNoShownPageFailsAndARefusedLevelChangesNothing)
{
    // The action is made on its own and belongs to no page, so the press finds no device to dim
    // and fails, while the release still succeeds.
    auto action = makeAction("system.keybrightness", R"({"actionIdx":0})");
    EXPECT_TRUE(action->isConfigured());
    EXPECT_FALSE(action->ProcessKeyDown());
    EXPECT_TRUE(action->ProcessKeyUp());

    const std::string device = "@(1)[4617/1/NOTCONNECTED]";
    // From 40, index 0 would step to 50. As no such device is connected, the stored level must
    // stay at 40.
    Settings::SetDeviceBrightness(device, 40);
    LogCapture log;
    as<KA_KeyBrightness>(action)->ComputeBrightness(device);
    // Lets calls queued on the event loop run first, so that a late change or a failed call would
    // be seen by the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(Settings::GetDeviceBrightness(device), 40);
    EXPECT_FALSE(log.contains("SafeInvoke failed"));
}
