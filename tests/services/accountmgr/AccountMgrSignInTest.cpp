// Accounts signed in in the desktop's browser (a stand-in that follows the
// local Twitch peer's sign-in page to the loopback listener) through the
// account manager: a new account, the same user again and another user; a
// sign-in cancelled in its box; a relink left open while another account
// asks to sign in (one sign-in at a time) and while the type's instances
// are made anew under it; and an account not signed in at start that signs
// in when a key asks.
#include "AccountMgrTestSupport.h"

#include "support/ListeningSockets.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QUrlQuery>

using namespace accountmgrtest;

namespace {

const int kSignInMs = 30000;

const Seed kTessa{AccountTypeTwitch, "5005", "tessa", "twitch-token-1"};
const Seed kBruno{AccountTypeTwitch, "5006", "bruno", QString()};
const Seed kCarla{AccountTypeTwitch, "5007", "carla", QString()};

class AccountMgrSignIn : public AccountMgrTest
{
protected:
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

    // No sign-in runs (no box, nothing listens) and every instance left is
    // a live one of a listed account.
    bool settled()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shownSignInBox() == nullptr && ownListeningSocketsOn(signInPort.port()).isEmpty() &&
               manager->InstanceCountForTesting() == liveTwitch();
    }
    int liveTwitch()
    {
        int count = 0;
        for (const AccountAbstract* account : manager->GetAccountsOfType(AccountTypeTwitch))
            count += manager->FindServiceInstance(AccountTypeTwitch, account->uniqueId()) ? 1 : 0;
        return count;
    }

    QList<QStringList> twitchOrder;
};

} // namespace

TEST_F(AccountMgrSignIn, NewAccountAnotherUserAndTheSameUserAgain)
{
    startWith({});
    recordTwitchOrder();

    // A new account: one sign-in page, then the record and one live instance.
    peers->setTwitchSignIn(kBruno);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), QString(), nullptr);
    ASSERT_TRUE(waitForUpdates(1, kSignInMs));
    EXPECT_EQ(browser.opened().size(), 1);
    {
        const Update& linked = recorder->updates.at(0);
        EXPECT_EQ(linked.type, AccountTypeTwitch);
        EXPECT_EQ(linked.id, kBruno.id);
        EXPECT_EQ(linked.name, kBruno.name);
        EXPECT_TRUE(linked.stored);
        EXPECT_TRUE(linked.onGuiThread);
    }
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{kBruno.id});
    // The new instance links from the fresh tokens by itself; the
    // linking-only instance is gone.
    ASSERT_TRUE(waitForUpdates(2, kSignInMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 1);

    // Another user in the fresh sign-in of the listed account: a second
    // account, the first stays.
    peers->setTwitchSignIn(kCarla);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), kBruno.id,
                              manager->FindAccount(AccountTypeTwitch, kBruno.id));
    ASSERT_TRUE(waitForUpdates(3, kSignInMs));
    EXPECT_EQ(browser.opened().size(), 2);
    EXPECT_EQ(recorder->updates.at(2).id, kCarla.id);
    EXPECT_EQ(twitchOrder.last(), (QStringList{kBruno.id, kCarla.id}));
    ASSERT_TRUE(waitForUpdates(5, kSignInMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kCarla.id), nullptr);

    // carla last (a relink stores it again, from its tokens: no sign-in),
    // then bruno signs in again: one entry for bruno, now at the end, in the
    // list and in the array.
    manager->DoRelinkAccount(AccountTypeTwitch, QVariant(), kCarla.id,
                             manager->FindAccount(AccountTypeTwitch, kCarla.id));
    ASSERT_TRUE(waitForUpdates(6, kSignInMs));
    EXPECT_EQ(browser.opened().size(), 2);
    EXPECT_EQ(twitchOrder.last(), (QStringList{kBruno.id, kCarla.id}));
    peers->setTwitchSignIn(kBruno);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), kBruno.id,
                              manager->FindAccount(AccountTypeTwitch, kBruno.id));
    ASSERT_TRUE(waitForUpdates(7, kSignInMs));
    EXPECT_EQ(browser.opened().size(), 3);
    EXPECT_EQ(recorder->updates.at(6).id, kBruno.id);
    EXPECT_EQ(twitchOrder.last(), (QStringList{kCarla.id, kBruno.id}));
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeTwitch), (QStringList{kCarla.id, kBruno.id}));
    ASSERT_TRUE(waitForUpdates(9, kSignInMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
    EXPECT_EQ(manager->GetAccountsOfType(AccountTypeTwitch).size(), 2);
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    // Each sign-in went through the service's sign-in page, with the
    // redirect to localhost that the service accepts over plain http.
    EXPECT_EQ(peers->twitch.requestsTo("/oauth2/authorize").size(), 3);
    for (const QUrl& page : browser.opened()) {
        EXPECT_EQ(QUrlQuery(page).queryItemValue("redirect_uri", QUrl::FullyDecoded),
                  QStringLiteral("http://localhost:%1").arg(signInPort.port()));
    }
}

TEST_F(AccountMgrSignIn, CancellingTheSignInOfANewAccountStoresNothing)
{
    startWith({});
    LogCapture log;
    browser.setMode(StandInBrowser::Mode::Stay);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(QStringLiteral("post")), QString(), nullptr);
    // Once the host lookup has answered.
    ASSERT_TRUE(waitUntil([] { return shownSignInBox() != nullptr; }));
    QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Failed to link account"); }, kSignInMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
    EXPECT_EQ(manager->InstanceCountForTesting(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->updates.isEmpty());
    EXPECT_TRUE(manager->GetAllAccountsSorted().isEmpty());
    EXPECT_TRUE(storedIds(AccountTypeTwitch).isEmpty());
    EXPECT_TRUE(peers->twitch.requestsTo("/oauth2/token").isEmpty());
}

// A relink's sign-in stays open in the browser (the user has not answered).
// Another account asked for meanwhile does not start a second sign-in: its
// link fails at once and nothing is stored. Then the type's instances are
// made anew, which releases the instance under the open sign-in: its
// sign-in ends with it (under AddressSanitizer nothing touches it
// afterwards), and the next account signs in.
TEST_F(AccountMgrSignIn, OneSignInAtATimeAndAnInstanceReplacedUnderItsOpenSignIn)
{
    startWith({kTessa});
    ASSERT_TRUE(waitForUpdates(1));
    QPointer<KTXServiceInstance> relinking = manager->FindServiceInstance(AccountTypeTwitch, kTessa.id);
    ASSERT_TRUE(relinking);

    // Stored tokens that no longer say "linked": the relink signs in.
    browser.setMode(StandInBrowser::Mode::Stay);
    Seed unlinked = kTessa;
    unlinked.linked = false;
    std::unique_ptr<AccountAbstract> stale(recordOf(unlinked));
    manager->DoRelinkAccount(AccountTypeTwitch, QVariant(QStringLiteral("after relink")), kTessa.id, stale.get());
    ASSERT_TRUE(waitUntil([&] { return shownSignInBox() != nullptr && browser.opened().size() == 1; }));

    LogCapture log;
    peers->setTwitchSignIn(kBruno);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), QString(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Failed to link account"); }));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_NE(shownSignInBox(), nullptr);
    EXPECT_EQ(manager->GetAccountsOfType(AccountTypeTwitch).size(), 1);

    manager->RecreateServiceInstancesForType(AccountTypeTwitch);
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return relinking.isNull();
        },
        kSignInMs));
    EXPECT_EQ(shownSignInBox(), nullptr);
    EXPECT_TRUE(ownListeningSocketsOn(signInPort.port()).isEmpty());

    browser.setMode(StandInBrowser::Mode::Follow);
    manager->DoLinkNewAccount(AccountTypeTwitch, QVariant(), QString(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return manager->GetAccountsOfType(AccountTypeTwitch).size() == 2; }, kSignInMs));
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kTessa.id), nullptr);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kBruno.id), nullptr);
    EXPECT_EQ(manager->InstanceCountForTesting(), 2);
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeTwitch).size(), 2);
    // The relink never finished: what was announced was stored by the links
    // of the new instances.
    for (const Update& update : recorder->updates)
        EXPECT_TRUE(update.stored);
}

// At start no sign-in opens for stored tokens that no longer say "linked":
// the account shows that it is not signed in. A key of the account asks for
// the relink, which signs it in again in the browser.
TEST_F(AccountMgrSignIn, AnAccountNotSignedInAtStartSignsInWhenAKeyAsks)
{
    Seed unlinked = kTessa;
    unlinked.linked = false;
    startWith({unlinked});
    ASSERT_TRUE(waitForUpdates(1));
    EXPECT_FALSE(recorder->updates.at(0).stored);
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_EQ(manager->FindAccount(AccountTypeTwitch, kTessa.id)->lastError(),
              QStringLiteral("Not signed in. Press one of its keys to sign in again."));
    EXPECT_TRUE(peers->twitch.requestsTo("/oauth2/authorize").isEmpty());

    peers->setTwitchSignIn(kTessa);
    manager->DoRelinkAccount(AccountTypeTwitch, QVariant(), kTessa.id,
                             manager->FindAccount(AccountTypeTwitch, kTessa.id));
    ASSERT_TRUE(waitForUpdates(2, kSignInMs));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(recorder->updates.at(1).stored);
    EXPECT_EQ(manager->FindAccount(AccountTypeTwitch, kTessa.id)->lastError(), QString());
    EXPECT_EQ(peers->twitch.requestsTo("/oauth2/authorize").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return settled(); }, kSignInMs));
}
