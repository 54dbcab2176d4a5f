// Simulated keypads opened while the window runs: brightness and the channel
// speeds, a keypad the profiles know, the first keypad taking the unbound
// default profile, a keypad back under another id after a firmware update,
// and the question about a new keypad (its texts, Copy, Don't Copy, the
// choice among several keypads, an unplug while it is open, two new keypads
// at once).
#include "ProfileSwitchFixture.h"

#include "bridges/ipc/IPC_TessalyPad_Thread.h"
#include "bridges/obs/IPC_Thread.h"
#include "support/ModalAnswer.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const QString kNbsp(QChar(0x00A0));

// What the new-keypad question showed.
struct Question
{
    int shown = 0;
    QString title;
    QString text;
    int width = 0;
    QStringList choices; // the combo box's items, when it has one
    QStringList choiceIds;
    int preselected = -1;
};

// Notes the question, picks the combo box's entry pick (when not negative)
// and presses the button of that text.
std::function<void(QWidget*)> answerWith(Question* seen, const QString& button, int pick = -1)
{
    return [=](QWidget* window) {
        ++seen->shown;
        seen->title = window->windowTitle();
        seen->width = window->width();
        if (auto* label = window->findChild<QLabel*>())
            seen->text = label->text();
        if (auto* combo = window->findChild<QComboBox*>()) {
            for (int i = 0; i < combo->count(); ++i) {
                seen->choices << combo->itemText(i);
                seen->choiceIds << combo->itemData(i).toString();
            }
            seen->preselected = combo->currentIndex();
            if (pick >= 0)
                combo->setCurrentIndex(pick);
        }
        auto* buttons = window->findChild<QDialogButtonBox*>();
        for (QAbstractButton* candidate : buttons ? buttons->buttons() : QList<QAbstractButton*>())
            if (candidate->text() == button)
                candidate->click();
    };
}

} // namespace

TEST_F(ProfileSwitchTest, KnownKeypadGetsItsBrightnessAndChannelsFollowIt)
{
    const std::string id = idOf(serial("K"));
    writeProfile(store(), "K1", "Known", id);
    Settings::SetDeviceBrightness(id, 37);
    build();
    ModalAnswer none(ModalAnswer::pressKey(Qt::Key_Escape), 500);
    LogCapture log;
    simkeypad::SimKeypad* pad = plug(serial("K"));

    ASSERT_TRUE(waitUntil([&] {
        const std::vector<int> levels = pad->records().brightness;
        // 37 % on the scale of this firmware (3 to 100).
        return std::find(levels.begin(), levels.end(), 38) != levels.end();
    }));
    EXPECT_TRUE(waitUntil([&] { return log.contains("Firmware version in device(" + id + "): "); }));
    EXPECT_EQ(models()->GetDisplayedDeviceUUID(), id);
    EXPECT_EQ(shownPage(id), "K1");
    EXPECT_EQ(profilesOf(id), std::vector<std::string>({"K1"}));
    EXPECT_EQ(IPC_Thread::GetInstance()->PollInterval(), 25);
    EXPECT_EQ(IPC_TessalyPad_Thread::GetInstance()->PollInterval(), 25);

    // Gone: only the OBS channel slows down; the channel between two
    // instances keeps its pace for a second start's requests.
    pad->unplug();
    EXPECT_TRUE(waitUntil([] { return IPC_Thread::GetInstance()->PollInterval() == 250; }));
    EXPECT_EQ(IPC_TessalyPad_Thread::GetInstance()->PollInterval(), 25);
    plug(serial("K"));
    EXPECT_TRUE(waitUntil([] { return IPC_Thread::GetInstance()->PollInterval() == 25; }));
    EXPECT_TRUE(waitUntil([&] { return none.noWindowCame(); }));
    EXPECT_FALSE(none.answered());
    EXPECT_EQ(profilesOf(id), std::vector<std::string>({"K1"}));
}

// No question in either case: the first keypad takes the unbound default
// profile; a keypad whose profiles recorded its id before a firmware update
// gets them back.
TEST_F(ProfileSwitchTest, KeypadTakesUnboundOrEarlierProfilesWithoutAsking)
{
    const std::string returning = idOf(serial("R"));
    writeProfile(store(), "R1", "Before the update", "@(1)[4617/1/OLD]", "", "", returning);
    writeProfile(store(), "R2", "Other keypad", idOf(serial("O")));
    build();
    // The orphan of the first start.
    const std::string orphan = profiles()->CreateDefaultProfile("");
    ASSERT_FALSE(orphan.empty());
    window->ReloadProfiles(false, true);
    ModalAnswer none(ModalAnswer::pressKey(Qt::Key_Escape), 500);

    plug(serial("R"));
    ASSERT_TRUE(waitUntil([&] { return profilesOf(returning) == std::vector<std::string>({"R1"}); }));
    EXPECT_TRUE(profiles()->FindProfile("R1")->DeviceSynthUUID.empty());
    EXPECT_NE(readFile(store() + "/R1.tyProfile/manifest.json").find(returning), std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return shownPage(returning) == "R1"; }));

    const std::string first = idOf(serial("F"));
    plug(serial("F"));
    ASSERT_TRUE(waitUntil([&] { return profilesOf(first) == std::vector<std::string>({orphan}); }));
    EXPECT_TRUE(waitUntil([&] { return shownPage(first) == orphan; }));
    EXPECT_TRUE(waitUntil([&] { return none.noWindowCame(); }));
    EXPECT_FALSE(none.answered());
}

TEST_F(ProfileSwitchTest, NewKeypadQuestion)
{
    struct Case
    {
        const char* what;
        bool twoSources;
        const char* button;
        int pick;
        std::vector<std::string> copiedFrom; // the names of the new keypad's profiles' sources; empty: a default
    };
    const Case cases[] = {
        {"Copy from the one keypad", false, "Copy", -1, {"X one", "X two"}},
        {"Don't Copy", false, "Don't Copy", -1, {}},
        {"Copy from the second of two keypads", true, "Copy", 1, {"Y one"}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++row;
        const std::string x = idOf(serial("X" + std::to_string(row)));
        const std::string y = idOf(serial("Y" + std::to_string(row)));
        QDir(QString::fromStdString(store())).removeRecursively();
        writeProfile(store(), "X1", "X one", x, "", "SUBX1");
        writeProfile(store(), "X2", "X two", x);
        Settings::SetDeviceName(x, "Desk pad one");
        if (c.twoSources) {
            writeProfile(store(), "Y1", "Y one", y);
            Settings::SetDeviceName(y, "Second");
        }
        build();

        Question seen;
        ModalAnswer answer(answerWith(&seen, QString::fromUtf8(c.button), c.pick));
        const std::string fresh = idOf(serial("N" + std::to_string(row)));
        simkeypad::SimKeypad* pad = plug(serial("N" + std::to_string(row)));
        const size_t expected = c.copiedFrom.empty() ? 1 : c.copiedFrom.size();
        ASSERT_TRUE(waitUntil([&] { return profilesOf(fresh).size() == expected && !shownPage(fresh).empty(); }));
        EXPECT_EQ(seen.shown, 1);
        EXPECT_EQ(seen.title, QStringLiteral("New Tessaly Pad Detected"));
        EXPECT_EQ(seen.width, 350);
        if (c.twoSources) {
            EXPECT_EQ(seen.text, "Do you want to copy the profiles from another Tessaly" + kNbsp + "Pad?");
            EXPECT_EQ(seen.choices, QStringList({"Desk pad one", "Second"}));
            EXPECT_EQ(seen.choiceIds, QStringList({QString::fromStdString(x), QString::fromStdString(y)}));
            EXPECT_EQ(seen.preselected, 0);
        } else {
            EXPECT_EQ(seen.text, "Do you want to copy the profiles from \"Desk" + kNbsp + "pad" + kNbsp +
                                     "one\" to your new Tessaly" + kNbsp + "Pad?");
            EXPECT_TRUE(seen.choices.isEmpty());
        }
        // The copies are new profiles of their own; the sources keep theirs.
        std::vector<std::string> names;
        for (const std::string& uuid : profilesOf(fresh)) {
            const KTXProfile* profile = profiles()->FindProfile(uuid);
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->DeviceUUID, fresh);
            names.push_back(profile->Name);
        }
        if (c.copiedFrom.empty()) {
            EXPECT_NE(names.front().find("Default"), std::string::npos) << names.front();
        } else {
            std::sort(names.begin(), names.end());
            for (size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i].rfind(c.copiedFrom[i], 0), 0u) << names[i];
        }
        EXPECT_EQ(profilesOf(x), std::vector<std::string>({"X1", "X2"}));
        if (c.twoSources) {
            EXPECT_EQ(profilesOf(y), std::vector<std::string>({"Y1"}));
        }

        pad->unplug();
        ASSERT_TRUE(waitUntil([&] { return sim().openHandles() == 0; }));
        delete window;
        window = nullptr;
        profiles()->UnloadProfiles();
    }
}

TEST_F(ProfileSwitchTest, UnplugWhileAskedGivesADefaultProfile)
{
    const std::string x = idOf(serial("X"));
    writeProfile(store(), "X1", "X one", x);
    build();
    const std::string fresh = idOf(serial("N"));
    simkeypad::SimKeypad* pad = nullptr;
    bool asked = false;
    ModalAnswer answer([&](QWidget*) {
        asked = true;
        pad->unplug();
    });
    pad = plug(serial("N"));
    ASSERT_TRUE(waitUntil([&] { return profilesOf(fresh).size() == 1; }));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(waitUntil([] { return IPC_Thread::GetInstance()->PollInterval() == 250; }));
    EXPECT_EQ(profilesOf(x), std::vector<std::string>({"X1"}));
}

// The second keypad arrives while the first one's question is open: it
// copies the profiles of the first keypad the profiles name, unasked.
TEST_F(ProfileSwitchTest, TwoNewKeypadsAtOnceAskOnce)
{
    const std::string x = idOf(serial("X"));
    writeProfile(store(), "X1", "X one", x);
    writeProfile(store(), "X2", "X two", x);
    build();
    const std::string one = idOf(serial("N1"));
    const std::string two = idOf(serial("N2"));
    Question seen;
    const auto dontCopy = answerWith(&seen, QStringLiteral("Don't Copy"));
    ModalAnswer answer([&](QWidget* question) {
        // Held open until the other keypad has been set up meanwhile.
        waitUntil([&] { return profilesOf(one).size() == 2 || profilesOf(two).size() == 2; });
        dontCopy(question);
    });
    plug(serial("N1"));
    plug(serial("N2"));
    ASSERT_TRUE(waitUntil([&] {
        const size_t a = profilesOf(one).size();
        const size_t b = profilesOf(two).size();
        return (a == 1 && b == 2) || (a == 2 && b == 1);
    }));
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(profilesOf(x), std::vector<std::string>({"X1", "X2"}));
}

// When no profile exists at all there is nobody to copy from: the keypad
// gets a default profile without a question.
TEST_F(ProfileSwitchTest, NoProfileAtAllGivesADefaultWithoutAsking)
{
    build();
    profiles()->UnloadProfiles();
    ModalAnswer none(ModalAnswer::pressKey(Qt::Key_Escape), 500);
    const std::string fresh = idOf(serial("N"));
    plug(serial("N"));
    ASSERT_TRUE(waitUntil([&] { return profilesOf(fresh).size() == 1 && !shownPage(fresh).empty(); }));
    EXPECT_TRUE(waitUntil([&] { return none.noWindowCame(); }));
    EXPECT_FALSE(none.answered());
}

// A status report without a device id changes no profile and asks nothing.
TEST_F(ProfileSwitchTest, StatusWithoutADeviceIdChangesNothing)
{
    writeProfile(store(), "X1", "X one", idOf(serial("X")));
    build();
    ModalAnswer none(ModalAnswer::pressKey(Qt::Key_Escape), 300);
    for (bool connected : {true, false})
        window->onKeyboardStatusChange(QString(), connected);
    EXPECT_TRUE(waitUntil([&] { return none.noWindowCame(); }));
    EXPECT_FALSE(none.answered());
    EXPECT_EQ(profilesOf(""), std::vector<std::string>({"X1"}));
}

// The first start: the store gets its unbound default profile, listed under
// the empty id, which is shown as "Tessaly Pad" but never saved under a name
// and takes no number; the only keypad, plugged in afterwards, is
// "Tessaly Pad 1".
TEST_F(ProfileSwitchTest, TheOnlyKeypadIsTessalyPadOne)
{
    build();
    ASSERT_EQ(profilesOf("").size(), 1u);
    EXPECT_EQ(models()->GetSortedDeviceUUIDs(), std::vector<std::string>({""}));
    EXPECT_EQ(models()->GetDeviceName(""), "Tessaly Pad");
    EXPECT_EQ(Settings::GetLastUsedNameIndex(), 0);
    EXPECT_EQ(Settings::GetDeviceName(""), "");

    const std::string only = idOf(serial("ONLY"));
    plug(serial("ONLY"));
    ASSERT_TRUE(waitUntil([&] { return profilesOf(only).size() == 1 && !shownPage(only).empty(); }));
    EXPECT_EQ(models()->GetDeviceName(only), "Tessaly Pad 1");
    EXPECT_EQ(Settings::GetLastUsedNameIndex(), 1);
    EXPECT_EQ(Settings::GetDeviceName(""), "");
}
