// The records the keyboard emulation plans, without an X server: the order
// of modifiers, scan code or virtual key, the twelve keys always sent by
// virtual key, repeats, typed text and media keys, and the repeat timings.
#include "KeyboardTestSupport.h"

#include "actions/KTXKeyboardEmulation.h"
#include "platform/KeyCodes.h"

#include <gmock/gmock.h>

using keyboardtest::scan;
using keyboardtest::uni;
using keyboardtest::vk;
using platform::KeyInput;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr uint32_t kUp = KeyInput::kKeyUp;
constexpr uint32_t kExt = KeyInput::kExtendedKey;
using E = KTXKeyboardEmulation;

// What one typed Enter has to produce: a press and a release by virtual key, both with the
// extended flag.
std::vector<KeyInput> enter()
{
    return {vk(0x0D, kExt), vk(0x0D, kExt | kUp)};
}

} // namespace

TEST(KeyboardPlanner, CtrlShiftAByScanCodePressesInOrderAndReleasesInReverse)
{
    // The flags after the kind are Windows, Alt, Ctrl and Shift; the last argument asks for scan
    // codes. 0x1D is Ctrl, 0x2A Shift and 0x1E the A key.
    EXPECT_THAT(E::PlanHotkey(0x41, E::kPress, false, false, true, true, true),
                ElementsAre(scan(0x1D), scan(0x2A), scan(0x1E)));
    // The key goes up first, while its modifiers are still down.
    EXPECT_THAT(E::PlanHotkey(0x41, E::kRelease, false, false, true, true, true),
                ElementsAre(scan(0x1E, kUp), scan(0x2A, kUp), scan(0x1D, kUp)));
    // All four modifiers, by virtual key: Windows, Alt, Ctrl, Shift, key.
    EXPECT_THAT(E::PlanHotkey(0x70, E::kPress, true, true, true, true, false),
                ElementsAre(vk(0x5B), vk(0x12), vk(0x11), vk(0x10), vk(0x70)));
}

TEST(KeyboardPlanner, TheWindowsKeySendsEverythingByVirtualKey)
{
    // Scan codes are asked for here, yet Shift and the key both go by virtual key because Windows
    // is among the modifiers.
    EXPECT_THAT(E::PlanHotkey(0x44, E::kPress, true, false, false, true, true),
                ElementsAre(vk(0x5B), vk(0x10), vk(0x44)));
    EXPECT_THAT(E::PlanHotkey(0x44, E::kRelease, true, false, false, true, true),
                ElementsAre(vk(0x44, kUp), vk(0x10, kUp), vk(0x5B, kUp)));
}

TEST(KeyboardPlanner, TheTwelveKeysGoByVirtualKeyWithoutTheExtendedFlag)
{
    // Only the arrow key itself changes over; Ctrl beside it keeps its scan code.
    EXPECT_THAT(E::PlanHotkey(0x25, E::kPress, false, false, true, false, true), ElementsAre(scan(0x1D), vk(0x25)));
    // Arrows, Page Up and Down, End, Home, Insert, Delete, keypad divide and Num Lock. Left, for
    // example, shares scan code 0x4B with keypad 4, and only the extended flag tells them apart.
    for (int key : {0x25, 0x26, 0x27, 0x28, 0x21, 0x22, 0x23, 0x24, 0x2D, 0x2E, 0x6F, 0x90}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(E::AlwaysByVirtualKey(key));
        EXPECT_THAT(E::PlanHotkey(key, E::kPress, false, false, false, false, true), ElementsAre(vk(key)));
    }
    // Their neighbours on the keypad go by scan code.
    EXPECT_THAT(E::PlanHotkey(0x64, E::kPress, false, false, false, false, true), ElementsAre(scan(0x4B)));
    EXPECT_FALSE(E::AlwaysByVirtualKey(0x64));
}

TEST(KeyboardPlanner, ARepeatSendsThePressRecordsAgain)
{
    EXPECT_EQ(E::PlanHotkey(0x53, E::kRepeat, false, true, true, false, true),
              E::PlanHotkey(0x53, E::kPress, false, true, true, false, true));
}

TEST(KeyboardPlanner, KeyCodesAndKindsOutsideTheirRangesPlanNothing)
{
    for (int key : {-1, 0, 0xFF, 0x1000}) {
        SCOPED_TRACE(key);
        // Ctrl is switched on here, so an empty plan also shows that a bad key code does not send
        // the modifier alone.
        EXPECT_THAT(E::PlanHotkey(key, E::kPress, false, false, true, false, true), IsEmpty());
    }
    EXPECT_THAT(E::PlanHotkey(0x41, 3, false, false, false, false, true), IsEmpty());
    EXPECT_THAT(E::PlanHotkey(0x41, -1, false, false, false, false, true), IsEmpty());
    // A key without scan code goes by virtual key, also in scan-code mode.
    EXPECT_THAT(E::PlanHotkey(0x29, E::kPress, false, false, false, false, true), ElementsAre(vk(0x29)));
}

TEST(KeyboardPlanner, TextRecordsPressAndReleaseEachCharacterAndLineFeedsTypeEnter)
{
    // Four characters give eight records, the line feed two and the closing Enter asked for by the
    // flag two more, twelve in all.
    std::vector<KeyInput> expected = {uni('a'), uni('a', kUp), uni('b'), uni('b', kUp)};
    for (const KeyInput& input : enter())
        expected.push_back(input);
    for (const KeyInput& input : {uni('c'), uni('c', kUp), uni('d'), uni('d', kUp)})
        expected.push_back(input);
    for (const KeyInput& input : enter())
        expected.push_back(input);
    const std::vector<KeyInput> records = E::PlanUnicodeText(QStringLiteral("ab\ncd"), true);
    EXPECT_EQ(records.size(), 12u);
    EXPECT_EQ(records, expected);

    // The closing Enter does not depend on there being any text.
    EXPECT_EQ(E::PlanUnicodeText(QString(), true), enter());
    EXPECT_THAT(E::PlanUnicodeText(QString(), false), IsEmpty());
}

TEST(KeyboardPlanner, CarriageReturnsTypeOneEnterAloneOrBeforeALineFeed)
{
    struct Case
    {
        QString text;
        int enters;
    };
    for (const Case& c :
         {Case{QStringLiteral("a\r\nb"), 1}, Case{QStringLiteral("a\rb"), 1}, Case{QStringLiteral("a\r\rb"), 2},
          Case{QStringLiteral("a\n\r\nb"), 2}, Case{QStringLiteral("ab\r"), 1}}) {
        SCOPED_TRACE(c.text.toStdString());
        const std::vector<KeyInput> records = E::PlanUnicodeText(c.text, false);
        EXPECT_EQ(std::count(records.begin(), records.end(), vk(0x0D, kExt)), c.enters);
        // Each text has two letters, which make four records, and each Enter adds two. For
        // "a\n\r\nb" the line feed is one Enter and the pair after it another, so 4 + 2 * 2 = 8.
        EXPECT_EQ(records.size(), static_cast<size_t>(4 + 2 * c.enters));
        // A carriage return must not also go out as a character of its own.
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const KeyInput& r) { return r.scanCode == '\r'; }),
                  0);
    }
}

TEST(KeyboardPlanner, ACharacterBeyondTheBasicPlaneIsOneCodePointAndALoneSurrogateIsDropped)
{
    // U+1F600 and U+00E9.
    EXPECT_THAT(E::PlanUnicodeText(QString::fromUtf8("\xF0\x9F\x98\x80\xC3\xA9"), false),
                ElementsAre(uni(0x1F600), uni(0x1F600, kUp), uni(0xE9), uni(0xE9, kUp)));

    LogCapture log;
    // Built unit by unit with a letter between the halves: side by side, D83D and DE00 would be a
    // valid pair and form U+1F600.
    QString lone;
    lone.append(QLatin1Char('x'));
    lone.append(QChar(0xD83D));
    lone.append(QLatin1Char('y'));
    lone.append(QChar(0xDE00));
    EXPECT_THAT(E::PlanUnicodeText(lone, false), ElementsAre(uni('x'), uni('x', kUp), uni('y'), uni('y', kUp)));
    EXPECT_TRUE(log.contains("U+D83D"));
    EXPECT_TRUE(log.contains("U+DE00"));
}

TEST(KeyboardPlanner, MediaKeysAreExtendedScanCodes)
{
    // The two arrays belong together by index: previous, play/pause, next, stop, mute, volume up
    // and volume down.
    const uint16_t codes[] = {0x10, 0x22, 0x19, 0x24, 0x20, 0x30, 0x2E};
    const int keys[] = {0xB1, 0xB3, 0xB0, 0xB2, 0xAD, 0xAF, 0xAE};
    for (int index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        EXPECT_THAT(E::PlanMultimediaKey(index, E::kPress), ElementsAre(scan(codes[index], kExt)));
        EXPECT_THAT(E::PlanMultimediaKey(index, E::kRepeat), ElementsAre(scan(codes[index], kExt)));
        EXPECT_THAT(E::PlanMultimediaKey(index, E::kRelease), ElementsAre(scan(codes[index], kExt | kUp)));
        // The scan code leads to the media key's own virtual key and keysym.
        const int key = platform::keys::virtualKeyForScanCode(codes[index], true);
        EXPECT_EQ(key, keys[index]);
        EXPECT_NE(platform::keys::keysymForVirtualKey(key), 0u);
    }
    // 7 is one past the last media key and -1 one before the first.
    EXPECT_THAT(E::PlanMultimediaKey(7, E::kPress), IsEmpty());
    EXPECT_THAT(E::PlanMultimediaKey(-1, E::kPress), IsEmpty());
}

TEST(KeyboardPlanner, RepeatTimingsAreTheKeyboardsOrFiveHundredAndOneHundred)
{
    EXPECT_EQ(E::RepeatDelayMs({1000, 400}), 1000);
    EXPECT_EQ(E::RepeatIntervalMs({1000, 400}), 400);
    EXPECT_EQ(E::RepeatDelayMs({250, 33}), 250);
    EXPECT_EQ(E::RepeatIntervalMs({250, 33}), 33);
    // Zero or a negative number counts as no timing. In the last case the interval of -5 becomes
    // 100 although the delay beside it is usable.
    EXPECT_EQ(E::RepeatDelayMs({0, 0}), 500);
    EXPECT_EQ(E::RepeatIntervalMs({0, 0}), 100);
    EXPECT_EQ(E::RepeatIntervalMs({660, -5}), 100);
}

TEST(KeyboardPlanner, TheKeyTableGoesBothWays)
{
    struct Case
    {
        int key;
        uint32_t keysym;
        uint16_t scanCode;
    };
    // a, 5, F1, Return, keypad 5, Left, Super, slash, volume up.
    for (const Case& c : {Case{0x41, 0x61, 0x1E}, Case{0x35, 0x35, 0x06}, Case{0x70, 0xFFBE, 0x3B},
                          Case{0x0D, 0xFF0D, 0x1C}, Case{0x65, 0xFFB5, 0x4C}, Case{0x25, 0xFF51, 0x4B},
                          Case{0x5B, 0xFFEB, 0x5B}, Case{0xBF, 0x2F, 0x35}, Case{0xAF, 0x1008FF13, 0x30}}) {
        SCOPED_TRACE(c.key);
        // Each row is looked up in three directions, so a table entry changed on one side only
        // shows up here.
        EXPECT_EQ(platform::keys::keysymForVirtualKey(c.key), c.keysym);
        EXPECT_EQ(platform::keys::virtualKeyForKeysym(c.keysym), c.key);
        EXPECT_EQ(platform::keys::scanCodeForVirtualKey(c.key), c.scanCode);
    }
    // Both letter cases lead to the same key, while the way back from 0x41 gives the lower-case
    // keysym 0x61.
    EXPECT_EQ(platform::keys::virtualKeyForKeysym('A'), 0x41);
    // The same scan code is keypad 4 without the extended flag and Left with it.
    EXPECT_EQ(platform::keys::virtualKeyForScanCode(0x4B, false), 0x64);
    EXPECT_EQ(platform::keys::virtualKeyForScanCode(0x4B, true), 0x25);
    // The two lookups report a miss differently: 0 for no keysym, -1 for no virtual key.
    EXPECT_EQ(platform::keys::keysymForVirtualKey(0x07), 0u);
    EXPECT_EQ(platform::keys::virtualKeyForKeysym(0x12345), -1);

    EXPECT_EQ(platform::keys::keysymForCodePoint(U'a'), 0x61u);
    EXPECT_EQ(platform::keys::keysymForCodePoint(U'\u00E9'), 0xE9u);
    // Latin-1 characters are their own keysym; others get 0x01000000 added, so 0x20AC becomes
    // 0x010020AC. Tab has a keysym of its own.
    EXPECT_EQ(platform::keys::keysymForCodePoint(U'\u20AC'), 0x010020ACu);
    EXPECT_EQ(platform::keys::keysymForCodePoint(U'\t'), 0xFF09u);
    // A control character without a key, a surrogate and a value past 0x10FFFF all give 0.
    EXPECT_EQ(platform::keys::keysymForCodePoint(U'\u0001'), 0u);
    EXPECT_EQ(platform::keys::keysymForCodePoint(0xD800), 0u);
    EXPECT_EQ(platform::keys::keysymForCodePoint(0x110000), 0u);
}
