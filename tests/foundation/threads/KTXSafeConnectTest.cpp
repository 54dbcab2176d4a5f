/*
 * Checks how failed connections and invocations are reported, what disconnecting first removes,
 * and that an invocation reaches an object on another thread. The tables hold lambdas that act on
 * a fresh SignalProbe while a LogCapture collects the log. Failures are expected to return a false
 * result and write one line, successes to write none. The probe counts its slot calls, which shows
 * how many connections really exist.
 */
#include "foundation/KTXSafeConnect.h"

#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Failed connections and failed invocations are both logged under this function name, so one
// filter finds the lines of either kind.
const char* const kLogFunction = "KTXSafeConnect::LogQString";

} // namespace

TEST(KTXSafeConnect, RefusedConnectionWritesOneLine)
{
    struct Case
    {
        const char* name;
        std::function<QMetaObject::Connection(SignalProbe&)> connect;
        // The text form can name the signal and slot in its message. Pointers to members and
        // callables carry no name, so their message is only "SafeConnection failed".
        const char* message;
    };
    // The digits are the prefixes that SIGNAL() and SLOT() put before a signature, 2 for a signal
    // and 1 for a slot. The unknown names are written with them by hand, and the messages show
    // them as passed.
    const Case cases[] = {
        {"unknown signal",
         [](SignalProbe& p) { return KTXSafeConnect::Connect(&p, "2noSuchSignal()", &p, SLOT(onPing())); },
         "SafeConnection failed: 2noSuchSignal() 1onPing()"},
        {"unknown slot, queued",
         [](SignalProbe& p) {
             return KTXSafeConnect::Connect(&p, SIGNAL(ping()), &p, "1noSuchSlot()", Qt::QueuedConnection);
         },
         "SafeConnection failed: 2ping() 1noSuchSlot()"},
        {"reconnect of an unknown signal",
         [](SignalProbe& p) { return KTXSafeConnect::Reconnect(&p, "2noSuchSignal()", &p, SLOT(onPing())); },
         "SafeConnection failed: 2noSuchSignal() 1onPing()"},
        {"null receiver",
         [](SignalProbe& p) { return KTXSafeConnect::Connect(&p, SIGNAL(ping()), nullptr, SLOT(onPing())); },
         "SafeConnection failed: 2ping() 1onPing()"},
        {"null sender, disconnect first",
         [](SignalProbe& p) {
             // The last argument asks to disconnect first. With a null sender that step must not
             // add a log line of its own, as exactly one is expected.
             return KTXSafeConnect::Connect(nullptr, SIGNAL(ping()), &p, SLOT(onPing()), Qt::AutoConnection, true);
         },
         "SafeConnection failed: 2ping() 1onPing()"},
        {"member form, null sender",
         [](SignalProbe& p) {
             // A bare nullptr has no object type from which a template could deduce the sender,
             // hence the cast.
             return KTXSafeConnect::Connect(static_cast<SignalProbe*>(nullptr), &SignalProbe::ping, &p,
                                            &SignalProbe::onPing);
         },
         "SafeConnection failed"},
        {"member form, unique connection made twice",
         [](SignalProbe& p) {
             // The first connection succeeds silently. Qt refuses the second because of
             // Qt::UniqueConnection, so the single expected line comes from that one.
             KTXSafeConnect::Connect(&p, &SignalProbe::ping, &p, &SignalProbe::onPing, Qt::UniqueConnection);
             return KTXSafeConnect::Connect(&p, &SignalProbe::ping, &p, &SignalProbe::onPing, Qt::UniqueConnection);
         },
         "SafeConnection failed"},
        {"callable form, null context",
         [](SignalProbe& p) { return KTXSafeConnect::Connect(&p, &SignalProbe::ping, nullptr, [] {}); },
         "SafeConnection failed"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SignalProbe probe;
        // Created before the attempt, because the line is written while connecting.
        LogCapture log;
        const QMetaObject::Connection connection = test.connect(probe);
        EXPECT_FALSE(connection);
        const std::vector<LogCapture::Line> lines = log.LinesOf(kLogFunction);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, test.message);
        EXPECT_EQ(lines[0].level, kDbgLevelDebug);
        EXPECT_NE(lines[0].text.find("TessalyPad"), std::string::npos);
    }
}

TEST(KTXSafeConnect, DisconnectFirstNeverLeavesTwoConnections)
{
    struct Case
    {
        const char* name;
        std::function<QMetaObject::Connection(SignalProbe&)> connect;
        // Each case connects twice. One ping per emission means that the second call replaced the
        // first connection, two mean that both exist.
        int pingsPerEmission;
    };
    const Case cases[] = {
        {"reconnect", [](SignalProbe& p) { return KTXSafeConnect::Reconnect(&p, SIGNAL(ping()), &p, SLOT(onPing())); },
         1},
        {"text form without disconnect first",
         [](SignalProbe& p) { return KTXSafeConnect::Connect(&p, SIGNAL(ping()), &p, SLOT(onPing())); }, 2},
        {"member form with disconnect first",
         [](SignalProbe& p) {
             return KTXSafeConnect::Connect(&p, &SignalProbe::ping, &p, &SignalProbe::onPing, Qt::AutoConnection, true);
         },
         1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SignalProbe probe;
        LogCapture log;
        EXPECT_TRUE(test.connect(probe));
        EXPECT_TRUE(test.connect(probe));
        emit probe.ping();
        EXPECT_EQ(probe.pings, test.pingsPerEmission);
        emit probe.ping();
        EXPECT_EQ(probe.pings, 2 * test.pingsPerEmission);
        EXPECT_TRUE(log.LinesOf(kLogFunction).empty());
    }
}

TEST(KTXSafeConnect, DisconnectFirstLeavesOtherConnectionsOfThePair)
{
    SignalProbe probe;
    int calls = 0;
    // The callables add 1 and 10, so the sum of 11 after one emission shows that each ran exactly
    // once. Both hang on the same signal as the slot connection, and one even has the same
    // receiver, yet Reconnect may only remove the connection to onPing. Its second call replaces
    // the first, which leaves one ping.
    ASSERT_TRUE(KTXSafeConnect::Connect(&probe, &SignalProbe::ping, &probe, [&calls] { ++calls; }));
    ASSERT_TRUE(KTXSafeConnect::Connect(&probe, &SignalProbe::ping, [&calls] { calls += 10; }));
    ASSERT_TRUE(KTXSafeConnect::Reconnect(&probe, SIGNAL(ping()), &probe, SLOT(onPing())));
    ASSERT_TRUE(KTXSafeConnect::Reconnect(&probe, SIGNAL(ping()), &probe, SLOT(onPing())));
    emit probe.ping();
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(probe.pings, 1);
}

TEST(KTXSafeConnect, FailedInvocationIsLoggedAndTheCallerGoesOn)
{
    struct Case
    {
        const char* name;
        std::function<bool(SignalProbe&)> invoke;
        const char* message;
    };
    // A missing method is reported at the call even when queued, not later at delivery. The last
    // case passes an int to a slot that takes a QString; the argument types must match, as no
    // conversion is made.
    const Case cases[] = {
        {"missing method", [](SignalProbe& p) { return KTXSafeConnect::SafeInvoke(&p, "noSuchMethod"); },
         "SafeInvoke failed: noSuchMethod"},
        {"missing method, queued",
         [](SignalProbe& p) { return KTXSafeConnect::SafeInvoke(&p, "noSuchMethod", Qt::QueuedConnection); },
         "SafeInvoke failed: noSuchMethod"},
        {"null target", [](SignalProbe&) { return KTXSafeConnect::SafeInvoke(nullptr, "onPing"); },
         "SafeInvoke failed: onPing"},
        {"wrong argument type", [](SignalProbe& p) { return KTXSafeConnect::SafeInvoke(&p, "onValue", Q_ARG(int, 5)); },
         "SafeInvoke failed: onValue"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SignalProbe probe;
        LogCapture log;
        EXPECT_FALSE(test.invoke(probe));
        // The next step of the caller.
        EXPECT_TRUE(KTXSafeConnect::SafeInvoke(&probe, "onPing"));
        EXPECT_EQ(probe.pings, 1);

        const std::vector<LogCapture::Line> lines = log.LinesOf(kLogFunction);
        // The successful call to onPing ran under the same capture, so a count of one also shows
        // that success writes nothing.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, test.message);
    }
}

TEST(KTXSafeConnect, InvocationReachesAnObjectOnAnotherThread)
{
    QThread worker;
    auto* probe = new SignalProbe;
    // An object can only be pushed to another thread from the one it lives in, so this is done
    // here, where the probe was created.
    probe->moveToThread(&worker);
    worker.start();

    LogCapture log;
    EXPECT_TRUE(KTXSafeConnect::SafeInvoke(probe, "onValue", Qt::QueuedConnection, Q_ARG(QString, "queued")));
    // A queued call returns before the slot has run, so true only means that it was posted. The
    // value and its thread may be read once the count has gone up.
    EXPECT_TRUE(waitUntil([&] { return probe->values == 1; }));
    EXPECT_EQ(probe->LastValue(), "queued");
    EXPECT_EQ(probe->LastValueThread(), &worker);

    // The automatic type queues as well: the target lives elsewhere.
    EXPECT_TRUE(KTXSafeConnect::SafeInvoke(probe, "onValue", Q_ARG(QString, "automatic")));
    EXPECT_TRUE(waitUntil([&] { return probe->values == 2; }));
    EXPECT_EQ(probe->LastValue(), "automatic");
    EXPECT_EQ(probe->LastValueThread(), &worker);
    EXPECT_TRUE(log.LinesOf(kLogFunction).empty());

    // quit ends the worker's event loop and wait blocks until the thread has finished. Only then
    // can the probe be deleted from this thread without a slot running on it at the same time.
    worker.quit();
    worker.wait();
    delete probe;
}
