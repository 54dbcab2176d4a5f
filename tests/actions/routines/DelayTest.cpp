// Delay keys: the compiled-in animation and sound, what counts as
// configured, the countdown with its animation on the key, the done sound
// and the success mark, and cancelling by a press.
#include "RoutinesTestSupport.h"

#include "actions/KA_MultiActionsDelay.h"
#include "actions/KA_MultiActionsDelayTesting.h"
#include "actions/KTXActionCreator.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QImageReader>

#include <memory>
#include <regex>

using namespace routinestest;
using namespace actionstest;

namespace {

std::unique_ptr<KA_MultiActionsDelay> makeDelay(const nlohmann::json& settings, bool routineStep = false)
{
    ensureStepProbe();
    KTXAction* action = KTXActionCreator::CreateActionWithDefaultSettings(kDelay, "");
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(action);
    if (!delay) {
        delete action;
        return nullptr;
    }
    delay->isRoutineStep = routineStep;
    delay->setSettings(settings);
    KTXBridgeMask mask = 0;
    delay->prepareForDisplay(mask);
    return std::unique_ptr<KA_MultiActionsDelay>(delay);
}

} // namespace

TEST(Delay, TheAnimationAndTheSoundAreCompiledIn)
{
    auto delay = makeDelay({{"delay", 1}});
    ASSERT_TRUE(delay);
    EXPECT_GE(KA_MultiActionsDelay_FrameCountForTesting(), 2);
    QImageReader reader(":/images/dancing-monkey.gif");
    EXPECT_EQ(reader.format(), "gif");
    EXPECT_EQ(reader.size(), QSize(228, 228));
    EXPECT_EQ(KA_MultiActionsDelay_DoneSoundSourceForTesting(), QUrl("qrc:/sounds/delay_done.wav"));
    QFile sound(":/sounds/delay_done.wav");
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray header = sound.read(16);
    EXPECT_TRUE(header.startsWith("RIFF"));
    EXPECT_EQ(header.mid(8, 8), "WAVEfmt ");
}

TEST(Delay, WhatCountsAsConfigured)
{
    struct Case
    {
        nlohmann::json settings;
        bool ownKey;      // configured on a key of its own
        bool routineStep; // configured as a routine step
        int delay;
    };
    const Case cases[] = {
        {{{"delay", 3}}, true, true, 3},
        {{{"delay", 0}}, false, false, 0},
        {{{"delay", -5}}, false, false, -5},
        {nlohmann::json::object(), false, false, 0},
        {{{"delay", "3"}}, false, false, 0},
        {{{"delay", 3.5}}, false, false, 0},
        {{{"delay", KA_MultiActionsDelay::kMaxOwnKeySeconds}}, true, true, KA_MultiActionsDelay::kMaxOwnKeySeconds},
        // Its milliseconds would not fit a timer; a routine waits milliseconds.
        {{{"delay", KA_MultiActionsDelay::kMaxOwnKeySeconds + 1}},
         false,
         true,
         KA_MultiActionsDelay::kMaxOwnKeySeconds + 1},
        {{{"delay", 1000000000000LL}}, false, false, 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto own = makeDelay(c.settings);
        auto step = makeDelay(c.settings, true);
        EXPECT_EQ(own->isConfigured(), c.ownKey) << c.settings.dump();
        EXPECT_EQ(step->isConfigured(), c.routineStep) << c.settings.dump();
        EXPECT_EQ(own->GetDelay(), c.delay) << c.settings.dump();
        EXPECT_EQ(own->getSettings(), (nlohmann::json{{"delay", c.delay}}));
        if (c.delay < 0 || c.settings.dump().size() > 20 || c.delay > KA_MultiActionsDelay::kMaxOwnKeySeconds) {
            EXPECT_FALSE(log.LinesOf("KA_MultiActionsDelay::setSettings").empty()) << c.settings.dump();
        }
        // A routine step never runs on its own.
        EXPECT_FALSE(step->ProcessKeyDown());
        EXPECT_FALSE(step->ProcessKeyUp());
    }
}

class DelayOnKeypad : public PadTest
{
};

TEST_F(DelayOnKeypad, CountsDownWithTheAnimationThenPlaysTheDoneSound)
{
    addPages({{"A", std::string("{") + R"("0,0":)" + key(kDelay, "wait", R"({"delay":1})") + R"(,"1,0":)" +
                        key(kDelay, "never", R"({"delay":0})") + "}"}});
    show("A");
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(actionAt(0, 0));
    ASSERT_NE(delay, nullptr);
    const int plays = KA_MultiActionsDelay_DoneSoundPlaysForTesting();
    const int before = pad->imageCount();
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return delay->GetState() == KA_MultiActionsDelay::kRunning; }));
    const Clock::time_point start = Clock::now();
    std::string title;
    EXPECT_TRUE(delay->customTitle(title, true));
    // The remaining time in whole seconds: "0:01" while not a millisecond of
    // the second has passed yet, "0:00" after.
    EXPECT_TRUE(title == "0:01" || title == "0:00") << title;
    QPixmap frame;
    EXPECT_TRUE(delay->customImage(frame, true));
    EXPECT_EQ(frame.size(), QSize(228, 228));
    EXPECT_FALSE(delay->customTitle(title, false));
    EXPECT_FALSE(delay->customImage(frame, false));
    ASSERT_TRUE(waitFor([&] { return delay->GetState() == KA_MultiActionsDelay::kIdle; }, 5000));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800));
    // The animation sent frames to the key meanwhile.
    EXPECT_GE(pad->imageCount() - before, 5);
    EXPECT_EQ(KA_MultiActionsDelay_DoneSoundPlaysForTesting(), plays + 1);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_FALSE(delay->customTitle(title, true));

    // A delay of 0 is not configured.
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_EQ(KA_MultiActionsDelay_DoneSoundPlaysForTesting(), plays + 1);
}

TEST_F(DelayOnKeypad, ShowsMinutesAndSecondsAndAPressCancels)
{
    addPages({{"A", std::string("{") + R"("0,0":)" + key(kDelay, "wait", R"({"delay":90})") + "}"}});
    show("A");
    auto* delay = dynamic_cast<KA_MultiActionsDelay*>(actionAt(0, 0));
    ASSERT_NE(delay, nullptr);
    const int plays = KA_MultiActionsDelay_DoneSoundPlaysForTesting();
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return delay->GetState() == KA_MultiActionsDelay::kRunning; }));
    std::string title;
    ASSERT_TRUE(delay->customTitle(title, true));
    EXPECT_TRUE(title == "1:30" || title == "1:29") << title;
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([&] { return delay->GetState() == KA_MultiActionsDelay::kCancelled; }));
    EXPECT_FALSE(delay->customTitle(title, true));
    ASSERT_TRUE(pad->release(0, 0));
    ASSERT_TRUE(waitFor([&] { return delay->GetState() == KA_MultiActionsDelay::kIdle && idle(); }));
    // No frames once cancelled, and no sound.
    const int count = pad->imageCount();
    settle(300);
    EXPECT_EQ(pad->imageCount(), count);
    EXPECT_FALSE(showsAlert(0, 0));
    EXPECT_EQ(KA_MultiActionsDelay_DoneSoundPlaysForTesting(), plays);
}
