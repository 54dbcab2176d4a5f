// Every keypad follows the foreground application: the profile bound to its
// exact path, else the keypad's "*" profile, else the page (an open folder
// too) stays; a keypad that already shows the profile is left alone.
#include "ProfileSwitchFixture.h"

#include "gui/ForegroundWatch.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

TEST_F(ProfileSwitchTest, KeypadsFollowTheForegroundApplication)
{
    const std::string a = idOf(serial("A"));
    const std::string b = idOf(serial("B"));
    // Keypad A: two profiles bound to one program (A1 first by name), a "*"
    // profile and an unbound one. Keypad B: an unbound profile with a folder
    // and one bound to another program; no "*" profile.
    writeProfile(store(), "A1", "A one", a, "/usr/bin/one", "SUBA1");
    writeProfile(store(), "A2", "A two", a, "*");
    writeProfile(store(), "A3", "A three", a, "/usr/bin/one");
    writeProfile(store(), "A4", "A four", a, "");
    writeProfile(store(), "B1", "B one", b, "", "SUBB1");
    writeProfile(store(), "B2", "B two", b, "/usr/bin/two");
    build();
    ASSERT_EQ(profilesOf("").size(), 6u);

    struct Case
    {
        const char* what;
        const char* path;
        const char* startA; // the page each keypad shows before
        const char* startB;
        const char* endA; // and after
        const char* endB;
    };
    const Case cases[] = {
        {"exact binding beats \"*\", first in order", "/usr/bin/one", "A4", "B1", "A1", "B1"},
        {"other letter case is no exact match", "/USR/BIN/ONE", "A4", "B1", "A2", "B1"},
        {"nothing bound: the open folder stays", "/usr/bin/none", "A4", "SUBB1", "A2", "SUBB1"},
        {"profile shown with its folder open", "/usr/bin/one", "SUBA1", "B2", "SUBA1", "B2"},
        {"only the keypad with a binding switches", "/usr/bin/two", "A2", "B1", "A2", "B2"},
        {"an empty path changes nothing", "", "A2", "B2", "A2", "B2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> start{{a, c.startA}, {b, c.startB}};
        std::map<std::string, std::unique_ptr<QSignalSpy>> redraws;
        for (const auto& entry : start) {
            KTXActionsGridViewModel* model = models()->GetModelForDevice(entry.first, false);
            model->SetDisplayedProfile(entry.second, true);
            redraws[entry.first] =
                std::make_unique<QSignalSpy>(model, &KTXActionsGridViewModel::ModelUpdateAllUISignal);
        }

        emit KTXForegroundWindowWatchdog::GetInstance()->ForegroundAppDidChange(QString::fromUtf8(c.path));

        const std::map<std::string, std::string> end{{a, c.endA}, {b, c.endB}};
        for (const auto& entry : end) {
            EXPECT_EQ(shownPage(entry.first), entry.second) << entry.first;
            const bool switched = entry.second != start[entry.first];
            // A keypad that keeps its page is not even redrawn.
            EXPECT_EQ(redraws[entry.first]->count() > 0, switched) << entry.first;
            if (switched) {
                EXPECT_EQ(profiles()->GetPreferredProfileUUID(entry.first), entry.second);
            }
        }
    }
}
