// The rules the streaming-service keys share, on a probe key built on the
// shared helper, a directory of test accounts and recording instances, and
// the replaceable clock: the request gap and its stamp, adoption of the only
// account, routine steps, result connections, relinks, the viewer count and
// its title; the marks on a page of a simulated keypad.
#include "ServiceProbe.h"

#include "ActionsTestSupport.h"

#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/KTXMultiDevicesModelManager.h"
#include "device/KTXDeviceManager.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace servicekeystest;

namespace {

const QString kA = QStringLiteral("acct-a");
const QString kB = QStringLiteral("acct-b");
constexpr AccountType kType = AccountTypeTwitch;

std::unique_ptr<ServiceProbe> makeProbe(const char* identifier, const nlohmann::json& settings)
{
    useServiceProbes();
    auto* action = dynamic_cast<ServiceProbe*>(KTXActionCreator::CreateActionWithDefaultSettings(identifier, "p"));
    EXPECT_NE(action, nullptr);
    if (action)
        action->setSettings(settings);
    return std::unique_ptr<ServiceProbe>(action);
}

std::unique_ptr<ServiceProbe> probeOf(const QString& account, qint64 gap = 0, bool routine = false)
{
    return makeProbe(actionstest::kProbe, {{"accountId", account.toStdString()}, {"gap", gap}, {"routine", routine}});
}

// Lines logged under "KA_Probe::<operation>".
std::vector<std::string> logged(const LogCapture& log, const std::string& operation)
{
    std::vector<std::string> messages;
    for (const LogCapture::Line& line : log.LinesOf("KA_Probe::" + operation))
        messages.push_back(line.message);
    return messages;
}

class ServiceSupportTest : public ::testing::Test
{
protected:
    ManualClock clock;
    FakeDirectory directory;
};

} // namespace

// --- The request gap ------------------------------------------------------------

TEST_F(ServiceSupportTest, GapRefusesInsideItWithTheWholeGapAndKeepsTheStamp)
{
    struct Case
    {
        qint64 gap;
        qint64 since; // ms since the stamp
        bool refused;
        const char* refusal;
    };
    const Case cases[] = {
        {5000, 0, true, "Can't send probe in next 5secs!"},
        {5000, 1200, true, "Can't send probe in next 5secs!"}, // the whole gap, not the 3.8 s left
        {5000, 4999, true, "Can't send probe in next 5secs!"},
        {5000, 5000, false, nullptr},
        {20000, 19999, true, "Can't send probe in next 20secs!"},
        {2000, 1999, true, "Can't send probe in next 2secs!"},
        {1000, 1000, false, nullptr},
        {0, 0, false, nullptr}, // no gap: never refused
    };
    RecordingServiceInstance* instance = directory.add(kType, kA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        SCOPED_TRACE(c.since);
        auto probe = probeOf(kA, c.gap);
        KTXServiceActionSupport::stamp(instance);
        const qint64 stamped = clock.now();
        clock.advance(c.since);
        LogCapture log;
        EXPECT_EQ(probe->send("x"), !c.refused);
        if (c.refused) {
            EXPECT_EQ(logged(log, "send"), std::vector<std::string>{c.refusal});
            EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), stamped);
            EXPECT_EQ(instance->answeredReceivers(), 0);
        } else {
            EXPECT_TRUE(logged(log, "send").empty());
            // A request without gap is not stamped.
            EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), c.gap > 0 ? clock.now() : stamped);
            EXPECT_EQ(instance->answeredReceivers(), 1);
        }
    }
}

TEST_F(ServiceSupportTest, StampIsSetWhenSentAndAgainOnSuccessButNotOnFailure)
{
    RecordingServiceInstance* instance = directory.add(kType, kA);
    auto probe = probeOf(kA, 5000);
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), -1); // never asked: no property
    EXPECT_FALSE(instance->property("timestamp").isValid());
    ASSERT_TRUE(probe->send("one"));
    const qint64 sentAt = clock.now();
    EXPECT_EQ(instance->property("timestamp").userType(), int(QMetaType::LongLong));
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), sentAt);

    // The answer comes 3 s later: the gap now counts from the answer.
    clock.advance(3000);
    instance->answer(0, "one");
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), sentAt + 3000);
    clock.advance(4000); // 7 s after sending, 4 s after the answer
    EXPECT_FALSE(probe->send("two"));
    clock.advance(1000);
    ASSERT_TRUE(probe->send("two"));

    // A failed request keeps the stamp of its sending and blocks the next.
    const qint64 failedSentAt = clock.now();
    clock.advance(100);
    instance->answer(1, "two");
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), failedSentAt);
    clock.advance(4800);
    EXPECT_FALSE(probe->send("three"));
}

TEST_F(ServiceSupportTest, OneAccountsKeysShareTheGapOtherAccountsDoNot)
{
    RecordingServiceInstance* a = directory.add(kType, kA);
    RecordingServiceInstance* b = directory.add(kType, kB);
    auto first = probeOf(kA, 2000);
    auto second = makeProbe(actionstest::kProbeTwoStates, {{"accountId", kA.toStdString()}, {"gap", 5000}});
    auto other = probeOf(kB, 2000);
    ASSERT_TRUE(first->send("clear"));
    clock.advance(1000);
    EXPECT_FALSE(second->send("message")); // another kind, same account
    EXPECT_TRUE(other->send("message"));   // another account
    EXPECT_EQ(KTXServiceActionSupport::stampOf(a), clock.now() - 1000);
    EXPECT_EQ(KTXServiceActionSupport::stampOf(b), clock.now());
    // A stamp of another type is no stamp.
    a->setProperty("timestamp", QVariant(int(clock.now())));
    EXPECT_TRUE(second->send("message"));
}

// --- Adoption -------------------------------------------------------------------------

TEST_F(ServiceSupportTest, AdoptsTheOnlyAccountOfItsTypeWhenShown)
{
    struct Case
    {
        int accounts;
        QString expected;
    };
    for (const Case& c : {Case{0, QString()}, Case{1, kA}, Case{2, QString()}}) {
        SCOPED_TRACE(c.accounts);
        FakeDirectory local;
        local.add(AccountTypeMixer, QStringLiteral("mixer")); // another type never counts
        if (c.accounts >= 1)
            local.add(kType, kA);
        if (c.accounts >= 2)
            local.add(kType, kB);
        auto probe = probeOf(QString());
        KTXBridgeMask mask = 0;
        probe->prepareForDisplay(mask);
        EXPECT_EQ(probe->accountId, c.expected);
        EXPECT_EQ(mask, 0u);
    }
}

TEST_F(ServiceSupportTest, KeepsItsAccountAndRoutineStepsAndMissingManagerAdoptNothing)
{
    directory.add(kType, kA);
    directory.add(AccountTypeTwitch, QStringLiteral("gone"), false);
    directory.removeAccount(kType, QStringLiteral("gone"));

    auto chosen = probeOf(kB); // an id whose account is gone is still its choice
    KTXBridgeMask mask = 0;
    chosen->prepareForDisplay(mask);
    EXPECT_EQ(chosen->accountId, kB);

    auto step = probeOf(QString(), 0, true);
    step->isRoutineStep = true;
    step->prepareForDisplay(mask);
    EXPECT_EQ(step->accountId, QString());

    directory.absent = true;
    auto lonely = probeOf(QString());
    lonely->prepareForDisplay(mask);
    EXPECT_EQ(lonely->accountId, QString());
}

// --- Routine steps and result connections ---------------------------------------------

TEST_F(ServiceSupportTest, RoutineStepsSkipGapStampRelinkAndLogs)
{
    RecordingServiceInstance* instance = directory.add(kType, kA);
    KTXServiceActionSupport::stamp(instance);
    const qint64 stamped = clock.now();
    auto step = probeOf(kA, 5000, true);
    step->isRoutineStep = true;
    LogCapture log;
    ASSERT_TRUE(step->send("inside the gap")); // never refused
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), stamped);
    instance->answer(0, "inside the gap");
    step->outcomes.clear();
    for (int errNo : {204, 1235, 7, 0}) {
        ASSERT_TRUE(step->send("x"));
        instance->answer(errNo, "x");
        EXPECT_EQ(instance->answeredReceivers(), 0) << errNo; // dropped, also for relink errors
    }
    EXPECT_EQ(step->outcomes, QVector<KTXServiceOutcome>(4, KTXServiceOutcome::RoutineStep).toList());
    EXPECT_TRUE(directory.relinks.isEmpty());
    EXPECT_EQ(KTXServiceActionSupport::stampOf(instance), stamped); // success does not stamp either

    // No instance: silent.
    directory.removeInstance(kType, kA);
    EXPECT_FALSE(step->send("x"));
    EXPECT_TRUE(log.LinesOf("KA_Probe::send").empty());
    EXPECT_TRUE(log.LinesOf("KA_Probe::onAnswered").empty());

    // The same key as a plain key logs the missing instance.
    step->isRoutineStep = false;
    EXPECT_FALSE(step->send("x"));
    EXPECT_EQ(logged(log, "send"), std::vector<std::string>{"Can't find probe instance according account!"});
}

// One connection however many requests await their results (a result runs
// the slot once), held until the last of them: every request's result
// reaches the key in the order they come, so the mark it shows last is its
// latest request's.
TEST_F(ServiceSupportTest, OneConnectionRunsTheSlotOnceAndEveryRequestsResultReachesTheKey)
{
    RecordingServiceInstance* instance = directory.add(kType, kA);
    auto probe = probeOf(kA);
    ASSERT_TRUE(probe->send("first"));
    ASSERT_TRUE(probe->send("second")); // before the first result
    EXPECT_EQ(instance->answeredReceivers(), 1);
    instance->answer(204, "first");
    EXPECT_EQ(probe->outcomes, QList<KTXServiceOutcome>{KTXServiceOutcome::Relinking});
    EXPECT_EQ(directory.relinks.size(), 1); // one relink, one sign-in window
    // Kept for the reposted request's result.
    EXPECT_EQ(instance->answeredReceivers(), 1);
    instance->answer(0, "first");
    // The second request's result is still to come.
    EXPECT_EQ(instance->answeredReceivers(), 1);
    EXPECT_TRUE(probe->support.awaitsResult());
    instance->answer(-1, "second");
    EXPECT_EQ(probe->outcomes, (QList<KTXServiceOutcome>{KTXServiceOutcome::Relinking, KTXServiceOutcome::Succeeded,
                                                         KTXServiceOutcome::Failed}));
    EXPECT_EQ(instance->answeredReceivers(), 0);
    EXPECT_FALSE(probe->support.awaitsResult());
    // A later result reaches no key.
    instance->answer(0, "third");
    EXPECT_EQ(probe->outcomes.size(), 3);
}

// --- Relinking ------------------------------------------------------------------------

TEST_F(ServiceSupportTest, ResultsRelinkOrFailByErrorNumber)
{
    struct Case
    {
        int errNo;
        QString last;
        KTXServiceOutcome outcome;
        int relinks; // -1 none, 0 from stored tokens, 1 fresh sign-in
        bool kept;
        const char* logLine;
    };
    const Case cases[] = {
        {204, "msg", KTXServiceOutcome::Relinking, 1, true, "Got probe error that requires relinking"},
        {1235, "msg", KTXServiceOutcome::Relinking, 0, true,
         "Got probe error that requires relinking (suppose network is reachable)"},
        // An empty last text still relinks but keeps no connection.
        {204, "", KTXServiceOutcome::Relinking, 1, false, "Got probe error that requires relinking"},
        {1, "msg", KTXServiceOutcome::Failed, -1, false, "Got probe error 1"},
        {89, "msg", KTXServiceOutcome::Failed, -1, false, "Got probe error 89"}, // another class's error
        {-1, "msg", KTXServiceOutcome::Failed, -1, false, "Got probe error -1"},
        {0, "msg", KTXServiceOutcome::Succeeded, -1, false, nullptr},
    };
    RecordingServiceInstance* instance = directory.add(kType, kA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errNo);
        directory.relinks.clear();
        auto probe = probeOf(kA);
        ASSERT_TRUE(probe->send(c.last));
        LogCapture log;
        instance->answer(c.errNo, c.last);
        EXPECT_EQ(probe->outcomes, QList<KTXServiceOutcome>{c.outcome});
        EXPECT_EQ(instance->answeredReceivers(), c.kept ? 1 : 0);
        EXPECT_EQ(logged(log, "onAnswered"),
                  c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{});
        ASSERT_EQ(directory.relinks.size(), c.relinks < 0 ? 0 : 1);
        if (c.relinks >= 0) {
            const FakeDirectory::Relink& relink = directory.relinks.first();
            EXPECT_EQ(relink.fresh, c.relinks == 1);
            EXPECT_EQ(relink.type, kType);
            EXPECT_EQ(relink.lastQuery, QVariant(c.last));
            EXPECT_EQ(relink.uniqueId, kA);
            EXPECT_EQ(relink.account, directory.FindAccount(kType, kA));
        }
        probe.reset(); // Qt drops a kept connection with the key
        EXPECT_EQ(instance->answeredReceivers(), 0);
    }
}

// One relink per request: when the reposted request meets a relink error
// again (a service that refuses every token), the key shows the alert
// instead of signing in once more; its next press may relink again.
TEST_F(ServiceSupportTest, ARequestRelinksOnceAndARefusalAfterItShowsTheAlert)
{
    RecordingServiceInstance* instance = directory.add(kType, kA);
    for (const int first : {204, 1235}) {
        for (const int again : {204, 1235}) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(again));
            directory.relinks.clear();
            auto probe = probeOf(kA);
            ASSERT_TRUE(probe->send("msg"));
            instance->answer(first, "msg");
            ASSERT_EQ(directory.relinks.size(), 1);
            LogCapture log;
            instance->answer(again, "msg"); // the reposted request's result
            EXPECT_EQ(directory.relinks.size(), 1);
            EXPECT_EQ(probe->outcomes,
                      (QList<KTXServiceOutcome>{KTXServiceOutcome::Relinking, KTXServiceOutcome::Failed}));
            EXPECT_EQ(logged(log, "onAnswered"),
                      std::vector<std::string>{
                          "The request was refused again after its account was linked anew; not linked again"});
            EXPECT_EQ(instance->answeredReceivers(), 0);
            EXPECT_FALSE(probe->support.awaitsResult());
            // The next press may sign in again.
            ASSERT_TRUE(probe->send("msg"));
            instance->answer(204, "msg");
            EXPECT_EQ(directory.relinks.size(), 2);
        }
    }
}

TEST_F(ServiceSupportTest, RelinkWithoutAccountOrManagerLogsAndStops)
{
    RecordingServiceInstance* instance = directory.add(kType, kA);
    auto probe = probeOf(kA);
    ASSERT_TRUE(probe->send("msg"));
    directory.removeAccount(kType, kA); // removed while the request ran
    LogCapture log;
    instance->answer(204, "msg");
    EXPECT_TRUE(directory.relinks.isEmpty());
    EXPECT_EQ(logged(log, "RelinkAfterAuthenticationError"), std::vector<std::string>{"Could not find probe account"});

    directory.absent = true;
    probe->support.relink(QStringLiteral("msg"), false);
    EXPECT_EQ(logged(log, "RelinkAfterAuthenticationError"),
              (std::vector<std::string>{"Could not find probe account", "Did not get accountMgr"}));
    EXPECT_TRUE(directory.relinks.isEmpty());

    // A class that stays silent without manager.
    KTXServiceActionConstants quiet = kProbeConstants;
    quiet.logsMissingAccountMgr = false;
    KTXServiceActionSupport silent(probe.get(), probe.get(), probe->accountId, quiet);
    silent.relink(QStringLiteral("msg"), true);
    EXPECT_EQ(logged(log, "RelinkAfterAuthenticationError").size(), 2u);
}

TEST_F(ServiceSupportTest, WithoutManagerARequestEndsAtOnce)
{
    directory.add(kType, kA);
    auto probe = probeOf(kA, 5000);
    directory.absent = true;
    EXPECT_EQ(probe->support.account(), nullptr);
    EXPECT_EQ(probe->support.instance(), nullptr);
    EXPECT_FALSE(probe->isConfigured());
    EXPECT_FALSE(probe->ProcessKeyDown());
}

// --- Viewer count ---------------------------------------------------------------------

TEST_F(ServiceSupportTest, ViewersKeyPollsItsAccountOnceAndFollowsAccountChanges)
{
    RecordingServiceInstance* a = directory.add(kType, kA);
    RecordingServiceInstance* b = directory.add(kType, kB);
    auto viewers = makeProbe(actionstest::kOrphan, {{"accountId", kA.toStdString()}});
    KTXBridgeMask mask = 0;
    viewers->prepareForDisplay(mask);
    viewers->prepareForDisplay(mask); // shown again: still one entry, one connection
    ASSERT_NE(a->repeater("viewers"), nullptr);
    EXPECT_EQ(a->repeater("viewers")->refCons().size(), 1);
    EXPECT_EQ(a->repeater("viewers")->refCons().value(viewers.get()), QVariant(kA));
    EXPECT_TRUE(a->repeater("viewers")->timer()->isActive());
    EXPECT_EQ(a->repeater("viewers")->timer()->interval(), 10000);
    EXPECT_EQ(a->viewersReceivers(), 1);

    emit a->viewersQueried(5, QString());
    EXPECT_EQ(viewers->support.viewers(), 5);

    viewers->SetAccountId(kB);
    EXPECT_EQ(a->repeater("viewers"), nullptr); // its last entry went
    EXPECT_EQ(a->viewersReceivers(), 0);
    ASSERT_NE(b->repeater("viewers"), nullptr);
    emit a->viewersQueried(99, QString()); // the old account no longer reaches it
    EXPECT_EQ(viewers->support.viewers(), 5);

    // Other kinds never poll; a routine step neither.
    auto message = probeOf(kB);
    message->prepareForDisplay(mask);
    EXPECT_EQ(b->repeater("viewers")->refCons().size(), 1);

    viewers.reset(); // the destructor stops the poll
    EXPECT_EQ(b->repeater("viewers"), nullptr);
}

TEST_F(ServiceSupportTest, ViewerCountIsTheTitleOnTheKeypadOnly)
{
    struct Case
    {
        int count;
        bool forDevice;
        bool replaced;
        const char* title;
    };
    const Case cases[] = {
        {-1, true, false, "stored"},  {0, true, true, "0"},        {5, true, true, "5"},
        {-1, false, false, "stored"}, {0, false, false, "stored"}, {5, false, false, "stored"},
    };
    directory.add(kType, kA);
    auto viewers = makeProbe(actionstest::kOrphan, {{"accountId", kA.toStdString()}});
    auto other = probeOf(kA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.forDevice);
        viewers->onViewersQueried(c.count, QString());
        other->onViewersQueried(c.count, QString());
        std::string title = "stored";
        EXPECT_EQ(viewers->customTitle(title, c.forDevice), c.replaced);
        EXPECT_EQ(title, c.title);
        std::string otherTitle = "stored";
        EXPECT_FALSE(other->customTitle(otherTitle, c.forDevice)); // not the viewers kind
    }
    // Before the first report.
    auto fresh = makeProbe(actionstest::kOrphan, {{"accountId", kA.toStdString()}});
    std::string title;
    EXPECT_FALSE(fresh->customTitle(title, true));
}

// --- Settings readers -------------------------------------------------------------------

TEST(ServiceSettingsTest, ReadersTakeOnlyValuesOfTheirType)
{
    const nlohmann::json settings = nlohmann::json::parse(R"({"s":"text","n":30,"neg":-4,"u":7,"f":1.5,
        "big":99999999999,"b":true,"nul":null,"ns":"30","arr":[1]})");
    EXPECT_EQ(KTXServiceActionSupport::readString(settings, "s", "d"), "text");
    for (const char* key : {"n", "b", "nul", "arr", "missing"})
        EXPECT_EQ(KTXServiceActionSupport::readString(settings, key, "d"), "d") << key;
    EXPECT_EQ(KTXServiceActionSupport::readInt(settings, "n", 1), 30);
    EXPECT_EQ(KTXServiceActionSupport::readInt(settings, "neg", 1), -4);
    EXPECT_EQ(KTXServiceActionSupport::readInt(settings, "u", 1), 7);
    for (const char* key : {"f", "big", "b", "nul", "ns", "arr", "missing"})
        EXPECT_EQ(KTXServiceActionSupport::readInt(settings, key, 1), 1) << key;
    EXPECT_EQ(KTXServiceActionSupport::readInt(nlohmann::json::array(), "n", 1), 1);
    EXPECT_EQ(KTXServiceActionSupport::readString(nlohmann::json(), "s", "d"), "d");
}

TEST_F(ServiceSupportTest, AKeptResultFollowsTheAccountToItsNewInstance)
{
    RecordingServiceInstance* old = directory.add(kType, kA);
    directory.add(kType, kB);
    auto probe = probeOf(kA);
    auto other = probeOf(kB);
    ASSERT_TRUE(probe->send("msg"));
    ASSERT_TRUE(other->send("msg"));
    old->answer(204, "msg"); // a fresh sign-in: the manager makes a new instance
    ASSERT_EQ(directory.relinks.size(), 1);
    RecordingServiceInstance* fresh = directory.replaceInstance(kType, kA);
    directory.announce(kType, kB); // another account's news moves nothing
    EXPECT_EQ(fresh->answeredReceivers(), 0);
    directory.announce(kType, kA);
    EXPECT_EQ(fresh->answeredReceivers(), 1);
    EXPECT_EQ(old->answeredReceivers(), 0);
    fresh->answer(0, "msg"); // the reposted request's result
    EXPECT_EQ(probe->outcomes, (QList<KTXServiceOutcome>{KTXServiceOutcome::Relinking, KTXServiceOutcome::Succeeded}));
    EXPECT_EQ(fresh->answeredReceivers(), 0);
    // Once dropped, nothing follows any more.
    RecordingServiceInstance* third = directory.replaceInstance(kType, kA);
    directory.announce(kType, kA);
    EXPECT_EQ(third->answeredReceivers(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
