// The table of service addresses and its test seam.
#include "services/oauth/KTXServiceEndpoints.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"

#include "support/SlowNameServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// The answer of one lookup, waited for on this thread.
QHostInfo lookUp(const QString& host)
{
    QObject context;
    QHostInfo answer;
    bool answered = false;
    KTXServiceEndpoints::lookupHost(host, &context, [&](const QHostInfo& info) {
        answer = info;
        answered = true;
    });
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    return answer;
}

TEST(ServiceEndpoints, BuiltInAddressesAreHttpsWithClientIdsAndSecrets)
{
    KTXServiceEndpoints_ResetForTesting();
    for (AccountType type :
         {AccountTypeTwitter, AccountTypeLiveChat, AccountTypeStreamlabs, AccountTypeTwitch, AccountTypeTipeeeStream}) {
        SCOPED_TRACE(int(type));
        const KTXServiceEndpoint e = KTXServiceEndpoints::of(type);
        EXPECT_EQ(e.api.scheme(), "https");
        EXPECT_EQ(e.signIn.scheme(), "https");
        EXPECT_FALSE(e.api.host().isEmpty());
        EXPECT_FALSE(e.clientId.isEmpty());
        EXPECT_FALSE(e.clientSecret.isEmpty());
        for (const QUrl& other : {e.token, e.upload, e.socket, e.scripts}) {
            if (!other.isEmpty()) {
                EXPECT_EQ(other.scheme(), "https");
            }
        }
    }
    // Mixer has closed: no address of it is left to reach.
    const KTXServiceEndpoint mixer = KTXServiceEndpoints::of(AccountTypeMixer);
    EXPECT_TRUE(mixer.api.isEmpty() && mixer.signIn.isEmpty() && mixer.token.isEmpty() && mixer.chat.isEmpty());
    // YouTube's tokens come from a host of their own.
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeLiveChat).token, QUrl("https://oauth2.googleapis.com"));
    // The Twitch chat goes over TLS.
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).chat.scheme(), "ircs");
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).chat.port(), 6697);
}

TEST(ServiceEndpoints, TestSeamRedirectsAddressesAndLookups)
{
    KTXServiceEndpoint local;
    local.api = QUrl("http://127.0.0.1:4000/base/");
    KTXServiceEndpoints_SetForTesting(AccountTypeMixer, local);
    EXPECT_EQ(KTXServiceEndpoints::join(KTXServiceEndpoints::of(AccountTypeMixer).api, "/api/v1/oauth/token"),
              QUrl("http://127.0.0.1:4000/base/api/v1/oauth/token"));
    EXPECT_EQ(KTXServiceEndpoints::of(AccountTypeTwitch).api.scheme(), "https");

    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& name) {
        QHostInfo info;
        info.setHostName(name);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString("not found");
        return info;
    });
    EXPECT_EQ(lookUp("api.twitch.tv").error(), QHostInfo::HostNotFound);
    KTXServiceEndpoints_ResetForTesting();
    const QHostInfo found = lookUp("127.0.0.1");
    EXPECT_EQ(found.error(), QHostInfo::NoError);
    EXPECT_TRUE(KTXServiceEndpoints::hostFound(found));
    EXPECT_TRUE(KTXServiceEndpoints::of(AccountTypeMixer).api.isEmpty());
}

// A name server that takes its time: the thread that asks goes on at once,
// the answer comes on it from its event loop, and lookups of one host asked
// while one runs take its answer, in the order asked; another host's lookup
// is not held behind it. An object gone before the answer gets none.
TEST(ServiceEndpoints, LookupsNeverHoldTheAskingThread)
{
    SlowNameServer names(60000);
    names.setSlowHosts({"slow.example"});
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    QList<QPair<int, QThread*>> answers;
    bool quickAnswered = false;
    QObject context;
    std::unique_ptr<QObject> gone(new QObject);
    QElapsedTimer asking;
    asking.start();
    for (int order = 1; order <= 3; ++order) {
        KTXServiceEndpoints::lookupHost("slow.example", &context, [&answers, order](const QHostInfo& info) {
            EXPECT_TRUE(KTXServiceEndpoints::hostFound(info));
            answers << qMakePair(order, QThread::currentThread());
        });
        if (order == 1)
            KTXServiceEndpoints::lookupHost("slow.example", gone.get(), [](const QHostInfo&) { ADD_FAILURE(); });
    }
    KTXServiceEndpoints::lookupHost("quick.example", &context, [&](const QHostInfo& info) {
        EXPECT_TRUE(KTXServiceEndpoints::hostFound(info));
        quickAnswered = true;
    });
    EXPECT_LT(asking.elapsed(), 500);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(quickAnswered);

    ASSERT_TRUE(waitUntil([&] { return quickAnswered; }));
    EXPECT_TRUE(answers.isEmpty()); // the slow host is still asked
    gone.reset();
    names.release();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].first, i + 1);
        EXPECT_EQ(answers[i].second, QThread::currentThread());
    }
    // One lookup of each host, none on this thread.
    EXPECT_EQ(names.asked(), (QStringList{"quick.example", "slow.example"}));
    EXPECT_FALSE(names.askedOn(QThread::currentThread()));

    // The next lookup of the host is a new one, and answers as the name
    // server does now.
    names.stopHolding();
    names.setFinds(false);
    bool again = false;
    KTXServiceEndpoints::lookupHost("slow.example", &context, [&](const QHostInfo& info) {
        EXPECT_FALSE(KTXServiceEndpoints::hostFound(info));
        EXPECT_EQ(info.error(), QHostInfo::HostNotFound);
        again = true;
    });
    ASSERT_TRUE(waitUntil([&] { return again; }));
    EXPECT_EQ(names.asked().count("slow.example"), 2);
    KTXServiceEndpoints_ResetForTesting();
}

// A worker thread with an event loop gets its answer there.
TEST(ServiceEndpoints, AWorkerThreadGetsItsAnswerOnItsOwnThread)
{
    SlowNameServer names(0);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    QThread worker;
    worker.start();
    QObject onWorker;
    onWorker.moveToThread(&worker);
    std::atomic<QThread*> answeredOn{nullptr};
    QMetaObject::invokeMethod(&onWorker, [&] {
        KTXServiceEndpoints::lookupHost("quick.example", &onWorker,
                                        [&](const QHostInfo&) { answeredOn = QThread::currentThread(); });
    });
    EXPECT_TRUE(waitUntil([&] { return answeredOn.load() != nullptr; }));
    EXPECT_EQ(answeredOn.load(), &worker);
    worker.quit();
    worker.wait();
    KTXServiceEndpoints_ResetForTesting();
}

} // namespace
