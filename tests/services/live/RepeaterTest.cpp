// The service base: repeaters read through their timers (interval, running)
// instead of waiting for them, objects that go away while registered, and
// the metatypes the account manager receives queued on its own thread.
#include "services/base/KTXServiceInstance.h"
#include "support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

class TestService : public KTXServiceInstance
{
public:
    explicit TestService(bool linkingOnly) : KTXServiceInstance(linkingOnly)
    {
        connect(this, &KTXServiceInstance::repeaterTimeout, this,
                [this](const QString& name, const KTXRepeaterRefCons& refCons) {
                    timeouts.append({name, refCons});
                });
    }
    AccountType accountType() override { return AccountTypeLiveChat; }
    void linkAccount(const QVariant&, KTXAccountsSettingsMap, KTXAccountsSettingsMap, bool) override {}
    void RepostLastMessage(const QVariant&) override {}

    QList<QPair<QString, KTXRepeaterRefCons>> timeouts;
};

struct Expect
{
    bool exists;
    bool running = false;
    int intervalMs = 0;
    int objects = 0;
};

void check(TestService& service, const QString& name, const Expect& expected)
{
    KTXServiceRepeater* repeater = service.repeater(name);
    ASSERT_EQ(repeater != nullptr, expected.exists);
    if (!repeater)
        return;
    EXPECT_TRUE(repeater->timer()->isSingleShot());
    EXPECT_EQ(repeater->timer()->isActive(), expected.running);
    if (expected.running) {
        EXPECT_EQ(repeater->timer()->interval(), expected.intervalMs);
    }
    EXPECT_EQ(repeater->refCons().size(), expected.objects);
}

TEST(ServiceRepeater, EdgeCases)
{
    QObject a, b, never;
    const struct
    {
        const char* name;
        std::function<void(TestService&)> run;
    } cases[] = {
        {"interval 0 registers without a timer; restart starts it",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 0, 1);
             check(s, "viewers", {true, false, 0, 1});
             s.restartRepeater("viewers", 5000);
             check(s, "viewers", {true, true, 5000, 1});
         }},
        {"the same object again overwrites its refCon and restarts with the new interval",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 10000, 1);
             s.startRepeater("viewers", &a, 3000, 2);
             check(s, "viewers", {true, true, 3000, 1});
             EXPECT_EQ(s.repeater("viewers")->refCons().value(&a), QVariant(2));
         }},
        {"a second object joins without restarting; both reach the timeout",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 10000, "a");
             s.startRepeater("viewers", &b, 30000, "b");
             check(s, "viewers", {true, true, 10000, 2});
             s.repeater("viewers")->timeout();
             ASSERT_EQ(s.timeouts.size(), 1);
             EXPECT_EQ(s.timeouts[0].first, "viewers");
             EXPECT_EQ(s.timeouts[0].second, (KTXRepeaterRefCons{{&a, "a"}, {&b, "b"}}));
         }},
        {"after the last object the name is free; the next start makes a new repeater",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 10000, 1);
             s.stopRepeater("viewers", &a);
             check(s, "viewers", {false});
             s.startRepeater("viewers", &b, 7000, 1);
             check(s, "viewers", {true, true, 7000, 1});
         }},
        {"stopping one of two keeps the repeater and its timer",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 10000, 1);
             s.startRepeater("viewers", &b, 0, 1);
             s.stopRepeater("viewers", &a);
             check(s, "viewers", {true, true, 10000, 1});
         }},
        {"an object never registered: unchanged while others remain, deleted when none is left",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 10000, 1);
             s.stopRepeater("viewers", &never);
             check(s, "viewers", {true, true, 10000, 1});
             s.startRepeater("other", &a, 0, 1);
             s.stopRepeater("other", &a);
             s.startRepeater("other", &a, 0, 1);
             s.stopRepeater("other", &never);
             check(s, "other", {true, false, 0, 1});
         }},
        {"restart and stop of an unknown name do nothing",
         [&](TestService& s) {
             s.restartRepeater("none", 1000);
             s.stopRepeater("none", &a);
             check(s, "none", {false});
         }},
        {"a timeout leaves the timer stopped until it is re-armed",
         [&](TestService& s) {
             s.startRepeater("viewers", &a, 1, 1);
             ASSERT_TRUE(waitUntil([&] { return !s.timeouts.isEmpty(); }, 5000));
             check(s, "viewers", {true, false, 0, 1});
             s.restartRepeater("viewers", 60000);
             check(s, "viewers", {true, true, 60000, 1});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestService service(false);
        c.run(service);
    }

    // A linking-only instance never makes a repeater, whatever it is asked.
    TestService linking(true);
    linking.startRepeater("viewers", &a, 10000, 1);
    linking.restartRepeater("viewers", 1000);
    linking.stopRepeater("viewers", &a);
    check(linking, "viewers", {false});
}

TEST(ServiceRepeater, ObjectsThatGoAwayAreUnregistered)
{
    TestService service(false);
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    service.startRepeater("viewers", first.get(), 10000, 1);
    service.startRepeater("viewers", second.get(), 10000, 2);
    service.startRepeater("other", second.get(), 10000, 3);

    void* firstAddress = first.get();
    first.reset();
    check(service, "viewers", {true, true, 10000, 1});
    EXPECT_FALSE(service.repeater("viewers")->refCons().contains(firstAddress));

    // The last object going stops the poll: no repeater, no timer.
    second.reset();
    check(service, "viewers", {false});
    check(service, "other", {false});

    // An object unregistered by hand and deleted later changes nothing.
    QObject kept;
    auto gone = std::make_unique<QObject>();
    service.startRepeater("viewers", gone.get(), 10000, 1);
    service.startRepeater("viewers", &kept, 10000, 1);
    service.stopRepeater("viewers", gone.get());
    gone.reset();
    check(service, "viewers", {true, true, 10000, 1});

    // Objects that outlive the service are no trouble either.
    auto early = std::make_unique<TestService>(false);
    QObject late;
    early->startRepeater("viewers", &late, 10000, 1);
    early.reset();
}

TEST(ServiceInstance, ResultSignalsCrossThreadsQueued)
{
    TestService service(false);
    // Queued calls by signature (the manager's KTXSafeConnect form) look
    // the argument types up by these names.
    EXPECT_NE(QMetaType::type("KTXAccountsSettingsMap"), 0);
    EXPECT_NE(QMetaType::type("AccountType"), 0);
    EXPECT_NE(QMetaType::type("QMap<void*,QVariant>"), 0);

    QThread thread;
    thread.start();
    QObject receiver;
    receiver.moveToThread(&thread);
    std::atomic<int> succeeded{0}, updated{0}, failed{0};
    QVariant seenQuery;
    KTXAccountsSettingsMap seenSettings;
    QObject::connect(&service, &KTXServiceInstance::linkingSucceeded, &receiver,
                     [&](QVariant q, KTXAccountsSettingsMap s) {
                         seenQuery = q;
                         seenSettings = s;
                         ++succeeded;
                     });
    QObject::connect(&service, &KTXServiceInstance::settingsUpdated, &receiver,
                     [&](KTXAccountsSettingsMap) { ++updated; });
    QObject::connect(&service, &KTXServiceInstance::linkingFailed, &receiver, [&] { ++failed; });

    emit service.linkingSucceeded(QVariant("last"), KTXAccountsSettingsMap{{"userId", "me"}});
    emit service.settingsUpdated(KTXAccountsSettingsMap{{"userId", "me"}});
    emit service.linkingFailed();
    EXPECT_TRUE(waitUntil([&] { return succeeded == 1 && updated == 1 && failed == 1; }, 5000));
    thread.quit();
    thread.wait();
    EXPECT_EQ(seenQuery, QVariant("last"));
    EXPECT_EQ(seenSettings.value("userId"), "me");
}

} // namespace
