// Accounts signed in through the real sign-in window (QtWebEngine on the
// suite's private X server) against the local Twitch peer: a new account,
// the same user again and another user; a window closed by hand; and a
// relink window left open on one Twitch instance while another Twitch
// account is linked, which replaces that instance under its window.
#include "AccountMgrTestSupport.h"

#include "services/oauth/KTXOAuthWebWindow.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <functional>

using namespace accountmgrtest;

namespace {

const int kWindowMs = 60000;

const Seed kMixerA{AccountTypeMixer, "101", "alma", "mixer-token-1"};
const Seed kTessa{AccountTypeTwitch, "5005", "tessa", "twitch-token-1"};
const Seed kBruno{AccountTypeTwitch, "5006", "bruno", QString()};
const Seed kCarla{AccountTypeTwitch, "5007", "carla", QString()};

KTXOAuthWebWindow* visibleSignInWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<KTXOAuthWebWindow*>(widget);
        if (window && window->isVisible())
            return window;
    }
    return nullptr;
}

int signInWindows()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<KTXOAuthWebWindow*>(widget) ? 1 : 0;
    return count;
}

class AccountMgrSignIn : public AccountMgrTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
        AccountMgrTest::SetUp();
    }

    void TearDown() override
    {
        watch.stop();
        AccountMgrTest::TearDown();
    }

    // Runs the check every 20 ms, also inside the windows' own event loops.
    void whileOpen(std::function<void()> check)
    {
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, std::move(check));
        watch.start();
    }

    // The Twitch accounts in list order at each announcement.
    void recordTwitchOrder()
    {
        QObject::connect(manager, &AccountMgr::didUpdateAccounts, QCoreApplication::instance(),
                         [this](AccountType, QString, QString, bool) {
                             QStringList ids;
                             for (const AccountAbstract* account : manager->GetAccountsOfType(AccountTypeTwitch))
                                 ids << account->uniqueId();
                             twitchOrder << ids;
                         });
    }

    bool settled()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return signInWindows() == 0 && manager->InstanceCountForTesting() == liveTwitch() + liveOthers;
    }
    int liveTwitch()
    {
        int count = 0;
        for (const AccountAbstract* account : manager->GetAccountsOfType(AccountTypeTwitch))
            count += manager->FindServiceInstance(AccountTypeTwitch, account->uniqueId()) ? 1 : 0;
        return count;
    }

    QTimer watch;
    QList<QStringList> twitchOrder;
    int liveOthers = 0;
};

} // namespace

TEST_F(AccountMgrSignIn, NewAccountAnotherUserAndTheSameUserAgain)
{
    startWith({});
    recordTwitchOrder();
    int windowsSeen = 0;
    whileOpen([&] { windowsSeen = std::max(windowsSeen, visibleSignInWindow() ? 1 : 0); });

    // A new account: the window, then the record and one live instance.
    peers->setTwitchSignIn(kBruno);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), QString(), nullptr);
    ASSERT_TRUE(waitForUpdates(1, kWindowMs));
    EXPECT_EQ(windowsSeen, 1);
    {
        const Update& linked = recorder->updates.at(0);
        EXPECT_EQ(linked.type, AccountTypeTwitch);
        EXPECT_EQ(linked.id, kBruno.id);
        EXPECT_EQ(linked.name, kBruno.name);
        EXPECT_TRUE(linked.stored);
        EXPECT_TRUE(linked.onGuiThread);
    }
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{kBruno.id});
    // The new instance links from the fresh tokens by itself; the
    // linking-only instance is gone.
    ASSERT_TRUE(waitForUpdates(2, kWindowMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kWindowMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 1);

    // Another user in the fresh sign-in of the listed account: a second
    // account, the first stays.
    peers->setTwitchSignIn(kCarla);
    windowsSeen = 0;
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), kBruno.id,
                              manager->FindAccount(AccountTypeTwitch, kBruno.id));
    ASSERT_TRUE(waitForUpdates(3, kWindowMs));
    EXPECT_EQ(windowsSeen, 1);
    EXPECT_EQ(recorder->updates.at(2).id, kCarla.id);
    EXPECT_EQ(twitchOrder.last(), (QStringList{kBruno.id, kCarla.id}));
    ASSERT_TRUE(waitForUpdates(5, kWindowMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kWindowMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kCarla.id), nullptr);

    // carla last (a relink stores it again), then bruno signs in again: one
    // entry for bruno, now at the end, in the list and in the array.
    manager->DoRelinkAccount(AccountTypeTwitch, QVariant(), kCarla.id,
                             manager->FindAccount(AccountTypeTwitch, kCarla.id));
    ASSERT_TRUE(waitForUpdates(6, kWindowMs));
    EXPECT_EQ(twitchOrder.last(), (QStringList{kBruno.id, kCarla.id}));
    peers->setTwitchSignIn(kBruno);
    windowsSeen = 0;
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), kBruno.id,
                              manager->FindAccount(AccountTypeTwitch, kBruno.id));
    ASSERT_TRUE(waitForUpdates(7, kWindowMs));
    EXPECT_EQ(windowsSeen, 1);
    EXPECT_EQ(recorder->updates.at(6).id, kBruno.id);
    EXPECT_EQ(twitchOrder.last(), (QStringList{kCarla.id, kBruno.id}));
    EXPECT_EQ(storedIds(AccountTypeTwitch), (QStringList{kCarla.id, kBruno.id}));
    ASSERT_TRUE(waitForUpdates(9, kWindowMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kWindowMs));
    EXPECT_EQ(manager->GetAccountsOfType(AccountTypeTwitch).size(), 2);
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    // Each sign-in went through the service's sign-in page.
    EXPECT_EQ(peers->twitch.requestsTo("/oauth2/authorize").size(), 3);
}

TEST_F(AccountMgrSignIn, ClosingTheWindowOfANewAccountStoresNothing)
{
    startWith({});
    LogCapture log;
    peers->twitchOAuth->setAuthorize(FakeOAuthServer::Authorize::PopupRedirect);
    bool closed = false;
    whileOpen([&] {
        KTXOAuthWebWindow* window = visibleSignInWindow();
        if (window && !closed && !peers->twitch.requestsTo("/oauth2/authorize").isEmpty()) {
            closed = true;
            window->close();
        }
    });
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(QStringLiteral("post")), QString(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Failed to link account"); }, kWindowMs));
    EXPECT_TRUE(closed);
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kWindowMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->updates.isEmpty());
    EXPECT_TRUE(manager->GetAllAccountsSorted().isEmpty());
    EXPECT_TRUE(storedIds(AccountTypeTwitch).isEmpty());
}

// The relink window of one Twitch instance stays open (its page waits for a
// click); inside its event loop another Twitch account is linked, which
// makes the type's instances anew. The instance under the open window is
// released with deleteLater and goes once its window's loop is left; under
// AddressSanitizer nothing touches it afterwards.
TEST_F(AccountMgrSignIn, AnInstanceReplacedWhileItsRelinkWindowIsOpen)
{
    startWith({kTessa});
    ASSERT_TRUE(waitForUpdates(1));
    QPointer<KTXServiceInstance> relinking = manager->FindServiceInstance(AccountTypeTwitch, kTessa.id);
    ASSERT_TRUE(relinking);

    peers->twitchOAuth->setAuthorize(FakeOAuthServer::Authorize::PopupRedirect);
    peers->setTwitchSignIn(kBruno);
    bool linkedAnother = false;
    whileOpen([&] {
        if (linkedAnother || !visibleSignInWindow() || peers->twitch.requestsTo("/oauth2/authorize").isEmpty())
            return;
        linkedAnother = true;
        peers->twitchOAuth->setAuthorize(FakeOAuthServer::Authorize::Redirect302);
        manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), QString(), nullptr);
    });
    // The new account is announced right after the type's instances were
    // made anew: the one under the open window is replaced but still there.
    bool replacedAtAnnouncement = false;
    bool stillThereWhenReplaced = false;
    QObject::connect(manager, &AccountMgr::didUpdateAccounts, QCoreApplication::instance(),
                     [&](AccountType, QString id, QString, bool) {
                         if (id != kBruno.id || replacedAtAnnouncement)
                             return;
                         replacedAtAnnouncement =
                             manager->FindServiceInstance(AccountTypeTwitch, kTessa.id) != relinking.data();
                         stillThereWhenReplaced = !relinking.isNull();
                     });

    // Stored tokens that no longer say "linked": the relink signs in.
    Seed unlinked = kTessa;
    unlinked.linked = false;
    std::unique_ptr<AccountAbstract> stale(recordOf(unlinked));
    manager->DoRelinkAccount(AccountTypeTwitch, QVariant(QStringLiteral("after relink")), kTessa.id, stale.get());

    ASSERT_TRUE(waitUntil([&] { return manager->GetAccountsOfType(AccountTypeTwitch).size() == 2; }, kWindowMs));
    EXPECT_TRUE(linkedAnother);
    EXPECT_TRUE(replacedAtAnnouncement);
    EXPECT_TRUE(stillThereWhenReplaced);
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return relinking.isNull();
        },
        kWindowMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kWindowMs));
    KTXServiceInstance* now = manager->FindServiceInstance(AccountTypeTwitch, kTessa.id);
    EXPECT_NE(now, nullptr);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    EXPECT_EQ(storedIds(AccountTypeTwitch).size(), 2);
    // The relink never finished: nothing was announced for it beyond the
    // links of the new instances.
    for (const Update& update : recorder->updates)
        EXPECT_TRUE(update.stored);
}
