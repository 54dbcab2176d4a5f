// Multi-action routines: which steps survive the build, the order and waits
// of a run, the progress and success marks on the key, cancelling by a
// press, a page switch during a run, importing a page and editing the items.
#include "RoutinesTestSupport.h"

#include "actions/KA_Execute.h"
#include "actions/KA_MultiActions.h"
#include "actions/KA_MultiActionsDelay.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "profiles/KTXProfileActionSettings.h"
#include "support/TestSupport.h"

#include <QPointer>

#include <memory>

using namespace routinestest;
using namespace actionstest;

namespace {

// Puts the text into the setting unparsed, so a test can also pass an object or null where the
// array of items belongs. The steps are not built here but by the first prepareForDisplay. The
// caller owns the result, which is null when the creator gives another kind of action.
std::unique_ptr<KA_MultiActions> makeRoutine(const std::string& routineJson)
{
    ensureStepProbe();
    KTXAction* action = KTXActionCreator::CreateActionWithDefaultSettings(kRoutine, "");
    auto* routine = dynamic_cast<KA_MultiActions*>(action);
    if (!routine) {
        delete action;
        return nullptr;
    }
    routine->setSettings(nlohmann::json::parse(R"({"Routine":)" + routineJson + "}"));
    return std::unique_ptr<KA_MultiActions>(routine);
}

// Joins JSON texts into an array without quoting or checking them, so "5" becomes a bare number.
// No items give "[]".
std::string list(const std::vector<std::string>& items)
{
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    return text + "]";
}

// Gives the time of the first matching call, even if the step ran again later. Without a match it
// returns the epoch of the clock, which makes a difference of two times meaningless, so wait for
// the call or count it first.
Clock::time_point timeOf(const std::string& call)
{
    for (const StepCall& entry : stepCalls())
        if (entry.call == call)
            return entry.at;
    return Clock::time_point();
}

// How many pixels of the image differ clearly from the reference.
int differingPixels(const QImage& image, const QImage& reference)
{
    // A negative result keeps a change of size from passing as 0, which means the same picture.
    if (image.size() != reference.size())
        return -1;
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!near(pixel(image, x, y), pixel(reference, x, y), 40))
                ++count;
    return count;
}

} // namespace

// Ten items go in and three come out: the open item, the delay and the probe. The other seven each
// fail for a reason of their own, and none of them stops the build or shifts the order of the
// rest.
TEST(Routine, OnlyRoutineStepsSurviveTheBuild)
{
    LogCapture log;
    auto routine = makeRoutine(list({
        item(kHotkey, "{}"),
        item(kOpen, R"({"path":"tp-runner","openInBrowser":true})"),
        R"({"UUID":")" + std::string(kOpen) + R"("})",  // no settings
        R"({"Settings":{"path":"x"}})",                 // no identifier
        item("", "{}"),                                 // empty identifier
        item("com.korvain.tessalypad.gone.kind", "{}"), // unknown kind
        item(kRoutine, R"({"Routine":[]})"),            // routines do not nest
        item(kDelay, R"({"delay":250})"),
        "5",
        probeItem("p"),
    }));
    ASSERT_TRUE(routine);
    // Setting the JSON builds nothing yet, so the routine counts as not configured until
    // prepareForDisplay has run.
    EXPECT_FALSE(routine->isConfigured());
    // The mask is passed in with a bit already set, to show that the routine neither clears it nor
    // adds one.
    KTXBridgeMask mask = 0x4000;
    routine->prepareForDisplay(mask);
    EXPECT_EQ(mask, 0x4000u);
    ASSERT_TRUE(routine->isConfigured());
    const auto& steps = routine->GetSteps();
    ASSERT_EQ(steps.size(), 3u);
    // The third step is the probe. Its class is local to the support file, so it is recognised by
    // its JSON below and not by a cast.
    EXPECT_NE(dynamic_cast<KA_Execute*>(steps[0]), nullptr);
    EXPECT_NE(dynamic_cast<KA_MultiActionsDelay*>(steps[1]), nullptr);
    for (KTXAction* step : steps)
        EXPECT_TRUE(step->isRoutineStep);
    // RoutineToJson describes the built steps, so the dropped items are missing here, while
    // getSettings still holds all ten.
    EXPECT_EQ(routine->RoutineToJson(),
              nlohmann::json::parse(list({item(kOpen, R"({"path":"tp-runner","openInBrowser":true})"),
                                          item(kDelay, R"({"delay":250})"), probeItem("p")})));
    // The setting itself is kept as it was given.
    EXPECT_EQ(routine->getSettings()["Routine"].size(), 10u);
    EXPECT_GE(log.LinesOf("KA_MultiActions::BuildRoutine").size(), 6u);

    // Built once until the settings change.
    KTXAction* first = steps[0];
    routine->prepareForDisplay(mask);
    EXPECT_EQ(routine->GetSteps()[0], first);

    // Nothing that can run: not configured.
    for (const std::string& json :
         {std::string("[]"), list({item(kHotkey, "{}")}), std::string("{}"), std::string("null")}) {
        // The loop covers an empty array, an array whose only item is dropped, and two values that
        // are no array. In each case the press and the release must both report that nothing was
        // done.
        auto empty = makeRoutine(json);
        empty->prepareForDisplay(mask);
        EXPECT_FALSE(empty->isConfigured()) << json;
        EXPECT_FALSE(empty->ProcessKeyDown()) << json;
        EXPECT_FALSE(empty->ProcessKeyUp()) << json;
    }
}

// Calls the key handlers directly, without a keypad. The delays lie between probes because a delay
// leaves no call of its own; its length shows only in the time between two probes.
TEST(Routine, DelaysWaitTheirMillisecondsButAtLeast100)
{
    auto routine = makeRoutine(list({probeItem("a"), item(kDelay, R"({"delay":-5})"), probeItem("b"),
                                     item(kDelay, R"({"delay":400})"), probeItem("c")}));
    KTXBridgeMask mask = 0;
    routine->prepareForDisplay(mask);
    // The list of calls is shared by the whole process, so calls left by an earlier test would
    // spoil the counts.
    stepCalls().clear();
    EXPECT_TRUE(routine->ProcessKeyDown());
    EXPECT_TRUE(routine->ProcessKeyUp());
    // The first step runs at the release.
    EXPECT_EQ(stepCallCount("a:down"), 1);
    EXPECT_EQ(stepCallCount("a:up"), 1);
    EXPECT_EQ(routine->GetState(), KA_MultiActions::kRunning);
    // A second release while it runs changes nothing.
    EXPECT_TRUE(routine->ProcessKeyUp());
    EXPECT_EQ(stepCallCount("a:down"), 1);
    // The last call of the run is c:up. The state is read right after it with no further wait, so
    // the routine has to become idle together with its last step.
    ASSERT_TRUE(waitUntil([] { return stepCallCount("c:up") == 1; }));
    // a, 100 ms, the delay of -5 (100 ms), b, 100 ms, the delay of 400
    // (less a millisecond of rounding).
    EXPECT_GE(timeOf("b:down") - timeOf("a:down"), std::chrono::milliseconds(198));
    // 100 ms after b and the 400 ms of the delay make 500, less one millisecond for each of the
    // two waits.
    EXPECT_GE(timeOf("c:down") - timeOf("b:down"), std::chrono::milliseconds(498));
    EXPECT_EQ(routine->GetState(), KA_MultiActions::kIdle);
    EXPECT_EQ(stepCallCount("b:down"), 1);
}

// The page holds five keys, of which the hotkey and the nested routine are left out. The others
// are appended row by row: "1,0" and "2,0" come before "0,1". Sorting the positions as text would
// put the delay at "0,1" first, so the expected order tells the two apart.
TEST(Routine, ImportingAPageAppendsItsRoutineStepsToTheRoutine)
{
    ensureStepProbe();
    Store store;
    store.addPage("S", "@(1)[4617/1/TPK000000099]",
                  std::string("{") + R"("0,0":)" + key(kHotkey, "hot") + R"(,"1,0":)" +
                      key(kStepProbe, "s1", R"({"name":"s1"})") + R"(,"2,0":)" +
                      key(kOpen, "open", R"({"path":"tp-runner x","openInBrowser":true})") + R"(,"0,1":)" +
                      key(kDelay, "wait", R"({"delay":5})") + R"(,"1,1":)" + routineKey({probeItem("inner")}) + "}");
    store.load();
    // The routine's own item has not been built yet: it must not be lost.
    auto routine = makeRoutine(list({probeItem("first")}));
    routine->ImportRoutineFromProfile("S");
    const nlohmann::json expected = nlohmann::json::parse(
        list({probeItem("first"), probeItem("s1"), item(kOpen, R"({"path":"tp-runner x","openInBrowser":true})"),
              item(kDelay, R"({"delay":5})")}));
    EXPECT_EQ(routine->RoutineToJson(), expected);
    // Unlike a build, an import also writes the result back to the setting, so both views have to
    // agree.
    EXPECT_EQ(routine->getSettings()["Routine"], expected);
    ASSERT_EQ(routine->GetSteps().size(), 4u);
    for (KTXAction* step : routine->GetSteps())
        EXPECT_TRUE(step->isRoutineStep);
    // Built: a new prepareForDisplay keeps the steps.
    KTXAction* second = routine->GetSteps()[1];
    KTXBridgeMask mask = 0;
    routine->prepareForDisplay(mask);
    EXPECT_EQ(routine->GetSteps()[1], second);
    // A page that does not exist adds nothing.
    routine->ImportRoutineFromProfile("missing");
    EXPECT_EQ(routine->GetSteps().size(), 4u);
}

// Works on the JSON items without a call of prepareForDisplay. With c as the delay the list goes
// [a], [a,c], [a,b,c]; the null record changes nothing. Then setting index 0 gives [c,b,c], index
// 3 is just past the end and ignored, removing index 1 gives [c,c], and index -1 is ignored. An
// insert past the end appends, while a set past the end does nothing.
TEST(Routine, EditingTheItems)
{
    auto routine = makeRoutine("[]");
    KTXProfileActionSettings a(kStepProbe, "", 0, 0, {}, {{"name", "a"}});
    KTXProfileActionSettings b(kStepProbe, "", 0, 0, {}, {{"name", "b"}});
    KTXProfileActionSettings c(kDelay, "", 0, 0, {}, {{"delay", 7}});
    routine->InsertRoutineStep(&a, 0);
    routine->InsertRoutineStep(&c, 5); // beyond the end: appended
    routine->InsertRoutineStep(&b, 1); // before the delay
    routine->InsertRoutineStep(nullptr, 0);
    EXPECT_EQ(routine->GetRoutine(),
              nlohmann::json::parse(list({probeItem("a"), probeItem("b"), item(kDelay, R"({"delay":7})")})));
    routine->SetRoutineStep(&c, 0);
    routine->SetRoutineStep(&a, 3); // outside: nothing
    routine->RemoveRoutineStep(1);
    routine->RemoveRoutineStep(-1);
    EXPECT_EQ(routine->GetRoutine(),
              nlohmann::json::parse(list({item(kDelay, R"({"delay":7})"), item(kDelay, R"({"delay":7})")})));

    // The records belong to the caller, who gives them back through DeleteRecords. That also
    // empties the vector, so no stale pointers stay in it.
    std::vector<KTXProfileActionSettings*> records = routine->GetRoutineStepRecords();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(records[0]->UUID, kDelay);
    EXPECT_EQ(records[0]->Settings, (nlohmann::json{{"delay", 7}}));
    KA_MultiActions::DeleteRecords(records);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(routine->GetRoutineStepRecord(2), nullptr);

    // Items without settings or identifier give no record.
    routine->setSettings(nlohmann::json::parse(R"({"Routine":[{"UUID":"x"},{"UUID":"","Settings":{}}]})"));
    // The first item lacks its settings, the second has settings but an empty identifier; either
    // lack alone is enough for null.
    EXPECT_EQ(routine->GetRoutineStepRecord(0), nullptr);
    EXPECT_EQ(routine->GetRoutineStepRecord(1), nullptr);
    routine->ClearRoutine();
    // Clearing leaves an empty array under "Routine" and does not remove the entry.
    EXPECT_EQ(routine->getSettings(), (nlohmann::json{{"Routine", nlohmann::json::array()}}));
}

class RoutineOnKeypad : public PadTest
{
};

// Compares pictures instead of reading a progress value: the finished key serves as the full area,
// and each sample is measured as a share of the pixels that changed against the plain key.
TEST_F(RoutineOnKeypad, ARunShowsItsProgressAndEndsWithTheSuccessMark)
{
    addPages({{"A", std::string("{") + R"("0,0":)" +
                        routineKey({probeItem("a"), item(kDelay, R"({"delay":1500})"), probeItem("b"),
                                    item(kDelay, R"({"delay":1500})"), probeItem("c")}) +
                        "}"}});
    show("A");
    const QImage plain = panel(0, 0);
    ASSERT_FALSE(plain.isNull());
    tap(0, 0);
    // 5 steps: 40 % shows while the first delay waits, 80 % during the
    // second.
    ASSERT_TRUE(waitFor([] { return stepCallCount("a:up") == 1; }));
    const Clock::time_point a = timeOf("a:down");
    // Waits for the moment and then until no icon upload is pending, so that the picture read is
    // the latest one. The delay runs from about 100 to 1600 ms after the probe before it, so a
    // sample at 700 ms lies well inside. If it came too late, the count of the next probe checked
    // after it would no longer be 0.
    auto sampleAt = [&](Clock::time_point when) {
        waitFor([&] { return Clock::now() >= when; }, 5000);
        waitFor([&] { return idle(); });
        return panel(0, 0);
    };
    const QImage forty = sampleAt(a + std::chrono::milliseconds(700));
    EXPECT_EQ(stepCallCount("b:down"), 0);
    ASSERT_TRUE(waitFor([] { return stepCallCount("b:up") == 1; }));
    const QImage eighty = sampleAt(timeOf("b:down") + std::chrono::milliseconds(700));
    EXPECT_EQ(stepCallCount("c:down"), 0);
    ASSERT_TRUE(waitFor([] { return stepCallCount("c:up") == 1; }));
    // (The 80 % slice covers the spot where the success mark is looked for.)
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0) && panel(0, 0) != eighty; }));
    const QImage done = panel(0, 0);

    const int full = differingPixels(done, plain);
    // Also guards the divisions below against 0 and against the -1 for pictures of different size.
    ASSERT_GT(full, 100);
    const double fortyShare = double(differingPixels(forty, plain)) / full;
    const double eightyShare = double(differingPixels(eighty, plain)) / full;
    // The tolerance accepts 0.28 to 0.52 here and 0.68 to 0.92 below. The ranges do not overlap,
    // so a bar stuck at one value fails one of the checks.
    EXPECT_NEAR(fortyShare, 0.4, 0.12);
    EXPECT_NEAR(eightyShare, 0.8, 0.12);
    // The plain image returns after the alert time.
    ASSERT_TRUE(waitFor([&] { return differingPixels(panel(0, 0), plain) == 0; }, 8000));
}

TEST_F(RoutineOnKeypad, APressWhileRunningCancelsAndTheNextReleaseMakesItIdle)
{
    addPages({{"A", std::string("{") + R"("0,0":)" +
                        routineKey({probeItem("a"), item(kDelay, R"({"delay":400})"), probeItem("b")}) + "}"}});
    show("A");
    auto* routine = dynamic_cast<KA_MultiActions*>(actionAt(0, 0));
    ASSERT_NE(routine, nullptr);
    tap(0, 0);
    ASSERT_TRUE(waitFor([] { return stepCallCount("a:up") == 1; }));
    // Only a press, with no release yet: the release turns the cancelled state into idle, so a tap
    // could pass through it before the test sees it.
    ASSERT_TRUE(pad->press(0, 0));
    ASSERT_TRUE(waitFor([&] { return routine->GetState() == KA_MultiActions::kCancelled; }));
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    ASSERT_TRUE(pad->release(0, 0));
    ASSERT_TRUE(waitFor([&] { return routine->GetState() == KA_MultiActions::kIdle; }));
    // Step b was due about 500 ms after a, 100 plus the delay of 400. Waiting 700 ms more makes
    // its absence mean something.
    settle(700);
    EXPECT_EQ(stepCallCount("b:down"), 0);
    // It runs again from the start.
    tap(0, 0);
    ASSERT_TRUE(waitFor([] { return stepCallCount("b:up") == 1; }));
    // The calls are not cleared between the two runs, so a counts twice, while b ran in the second
    // run alone.
    EXPECT_EQ(stepCallCount("a:down"), 2);
}

// A delay at the end of a routine is not waited for: with 60000 ms the success mark still has to
// show within 5 seconds, and the routine is idle by then.
TEST_F(RoutineOnKeypad, ARoutineOfOneDelayShowsTheSuccessMarkAtTheRelease)
{
    addPages({{"A", std::string("{") + R"("0,0":)" + routineKey({item(kDelay, R"({"delay":60000})")}) + R"(,"1,0":)" +
                        routineKey({}) + R"(,"2,0":)" + routineKey({item(kHotkey, "{}")}) + "}"}});
    show("A");
    const Clock::time_point start = Clock::now();
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_EQ(dynamic_cast<KA_MultiActions*>(actionAt(0, 0))->GetState(), KA_MultiActions::kIdle);
    // Empty routines and routines of steps that cannot run show the alert.
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(2, 0); }));
}

TEST_F(RoutineOnKeypad, APageSwitchDuringARunEndsIt)
{
    addPages({{"A", std::string("{") + R"("0,0":)" +
                        routineKey({probeItem("a"), item(kDelay, R"({"delay":300})"), probeItem("b")}) + "}"},
              {"B", "{}"}});
    show("A");
    // The page switch deletes the action. QPointer becomes null at that moment, where a plain
    // pointer would dangle and could not be checked.
    QPointer<KA_MultiActions> routine(dynamic_cast<KA_MultiActions*>(actionAt(0, 0)));
    ASSERT_TRUE(routine);
    tap(0, 0);
    ASSERT_TRUE(waitFor([] { return stepCallCount("a:up") == 1; }));
    show("B");
    EXPECT_FALSE(routine);
    // Step b was due about 400 ms after a, so 700 ms are enough to catch a timer that outlived the
    // routine.
    settle(700);
    EXPECT_EQ(stepCallCount("b:down"), 0);
}
