// The service keys' marks and states on a page of a simulated keypad: the
// success mark after a good answer, the alert for a refusal inside the gap
// and for a missing instance, nothing for a relink, the two-state key's new
// state without mark, the viewers key sent again with each report, and the
// adoption when the page is shown.
#include "ServiceKeypad.h"
#include "ServiceProbe.h"

#include "actions/KTXMultiDevicesModelManager.h"

using namespace servicekeystest;
using actionstest::key;

namespace {

const QString kA = QStringLiteral("acct-a");

std::string settingsOf(const QString& account, int gap = 0)
{
    return R"({"accountId":")" + account.toStdString() + R"(","gap":)" + std::to_string(gap) + "}";
}

class ServiceKeysOnKeypadTest : public ServiceKeypadTest
{
protected:
    void SetUp() override
    {
        ServiceKeypadTest::SetUp();
        useServiceProbes();
        instance = directory.add(AccountTypeTwitch, kA);
        addPage("P", std::string("{") + R"("0,0":)" + key(actionstest::kProbe, "send", settingsOf(kA, 5000)) +
                         R"(,"1,0":)" + key(actionstest::kProbeTwoStates, "mode", settingsOf(kA)) + R"(,"2,0":)" +
                         key(actionstest::kProbe, "lost", settingsOf("nobody")) + R"(,"3,0":)" +
                         key(actionstest::kOrphan, "viewers", settingsOf(kA)) + R"(,"4,0":)" +
                         key(actionstest::kProbe, "new", settingsOf(QString())) + "}");
        ASSERT_TRUE(show("P"));
    }

    ServiceProbe* probeAt(int column, int row) const { return dynamic_cast<ServiceProbe*>(actionAt(column, row)); }

    ManualClock clock;
    FakeDirectory directory;
    RecordingServiceInstance* instance = nullptr;
};

} // namespace

TEST_F(ServiceKeysOnKeypadTest, AnswersAndRefusalsShowTheirMarks)
{
    ServiceProbe* send = probeAt(0, 0);
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return send->sent.size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return idle(kDevice); }));
    instance->answer(0, "hello");
    EXPECT_TRUE(waitForSuccess(0, 0));

    // Inside the gap (the answer stamped again): the alert, nothing sent.
    clock.advance(4000);
    ASSERT_TRUE(waitFor([&] { return !showsSuccess(0, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForAlert(0, 0));
    EXPECT_EQ(send->sent.size(), 1);

    // A relink shows nothing until the reposted request answers.
    clock.advance(5000);
    ASSERT_TRUE(waitFor([&] { return !showsAlert(0, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    ASSERT_TRUE(tap(0, 0));
    ASSERT_TRUE(waitFor([&] { return send->sent.size() == 2 && idle(kDevice); }));
    instance->answer(1235, "hello");
    EXPECT_FALSE(anyMarkWithin(0, 0, 300));
    EXPECT_EQ(directory.relinks.size(), 1);
    instance->answer(7, "hello");
    EXPECT_TRUE(waitForAlert(0, 0));
}

TEST_F(ServiceKeysOnKeypadTest, MissingInstanceShowsTheAlert)
{
    ASSERT_TRUE(tap(2, 0)); // its account is unknown: not configured
    EXPECT_TRUE(waitForAlert(2, 0));
    // Configured, but its instance went away meanwhile.
    directory.removeInstance(AccountTypeTwitch, kA);
    ASSERT_TRUE(waitFor([&] { return !showsAlert(2, 0) && idle(kDevice); }, std::chrono::milliseconds(6000)));
    LogCapture log;
    ASSERT_TRUE(tap(0, 0));
    EXPECT_TRUE(waitForAlert(0, 0));
    EXPECT_TRUE(log.contains("Can't find probe instance according account!"));
}

TEST_F(ServiceKeysOnKeypadTest, TwoStateKeyTakesItsStateWithoutMark)
{
    ServiceProbe* mode = probeAt(1, 0);
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(mode->GetCurrentStateIndex(), 0);
    ASSERT_TRUE(tap(1, 0));
    ASSERT_TRUE(waitFor([&] { return mode->sent.size() == 1 && idle(kDevice); }));
    settle(300);                                // the release has been handled
    EXPECT_EQ(mode->GetCurrentStateIndex(), 0); // no advance on release
    instance->answer(0, "hello");
    EXPECT_TRUE(waitFor([&] { return mode->GetCurrentStateIndex() == 1; }));
    // The keypad shows the plain picture of state 1, no mark over it.
    EXPECT_TRUE(waitFor([&] {
        const QImage image = pad->panelImage(1, 0);
        return idle(kDevice) && !image.isNull() &&
               actionstest::near(actionstest::pixel(image, 36, 35), actionstest::kStateColours[1]) &&
               actionstest::near(actionstest::pixel(image, 2, 2), actionstest::kStateColours[1]);
    }));
    EXPECT_FALSE(anyMarkWithin(1, 0, 300));
}

TEST_F(ServiceKeysOnKeypadTest, ViewersReportsRedrawTheKeyAndShownPagesAdopt)
{
    ServiceProbe* viewers = probeAt(3, 0);
    ASSERT_NE(viewers, nullptr);
    ASSERT_NE(instance->repeater("viewers"), nullptr); // polling started when shown
    const int before = pad->imageCount();
    emit instance->viewersQueried(5, QString());
    EXPECT_EQ(viewers->support.viewers(), 5);
    EXPECT_TRUE(waitFor([&] { return pad->imageCount() > before; }));
    std::string title;
    EXPECT_TRUE(viewers->customTitle(title, true));
    EXPECT_EQ(title, "5");

    // The key without account took the only one when the page was shown.
    ServiceProbe* fresh = probeAt(4, 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->accountId, kA);
}
