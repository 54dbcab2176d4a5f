// The account manager against the local service peers: start-up with stored
// accounts of every type, relinks and their reposts, token refreshes,
// removal, the sorted lists, lookups while a save waits on the secret store,
// signals of instances that are gone, and bad input.
#include "AccountMgrTestSupport.h"

#include "services/AccountMgrMainThreadHelper.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/credentials/KTXCredentialStore.h"
#include "services/mixer/KTXMixer.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/streamlabs/KTXStreamlabs.h"
#include "services/tipeeestream/KTXTipeeeStream.h"
#include "services/twitch/KTXTwitch.h"
#include "services/twitter/KTXTwitter.h"
#include "services/youtube/KTXLiveChat.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace accountmgrtest;

namespace {

const Seed kTwitter{AccountTypeTwitter, "4242", "tess_ter", "twitter-token-1"};
const Seed kYouTube{AccountTypeLiveChat, "tess@example.com", "Tess", "youtube-token-1"};
const Seed kYouTubeA{AccountTypeLiveChat, "alma@example.com", "alma", "youtube-token-a"};
const Seed kYouTubeB{AccountTypeLiveChat, "bert@example.com", "bert", "youtube-token-b"};
const Seed kMixerA{AccountTypeMixer, "101", "alma", "mixer-token-1"};
const Seed kMixerB{AccountTypeMixer, "102", "bert", "mixer-token-2"};
const Seed kStreamlabs{AccountTypeStreamlabs, "77", "tess_live", "streamlabs-token-1"};
const Seed kTwitch{AccountTypeTwitch, "5005", "tessa", "twitch-token-1"};
const Seed kTipeee{AccountTypeTipeeeStream, "606", "teo", "tipeee-token-1"};

// The sign-in boxes shown ("Continue in your browser").
int signInWindows()
{
    return shownSignInBox() ? 1 : 0;
}

// Whether the object is gone, after running the deferred deletions (which
// a test body outside any event loop does not run by itself).
bool deferredDeletesDone(const QPointer<KTXServiceInstance>& object)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return object.isNull();
}

// Runs the manager's thread into a wait, so that signals queued to it stay
// queued until go(). The semaphores belong to the waiting call as much as to
// this object: the manager's thread may still be returning from acquire()
// when this object is gone.
class BlockedManagerThread
{
public:
    explicit BlockedManagerThread(AccountMgr* manager)
    {
        QMetaObject::invokeMethod(
            manager,
            [gate = mGate] {
                gate->entered.release();
                gate->go.acquire();
            },
            Qt::QueuedConnection);
        mGate->entered.acquire();
    }
    ~BlockedManagerThread() { go(); }
    void go()
    {
        if (!mReleased) {
            mReleased = true;
            mGate->go.release();
        }
    }

private:
    struct Gate
    {
        QSemaphore entered;
        QSemaphore go;
    };
    std::shared_ptr<Gate> mGate = std::make_shared<Gate>();
    bool mReleased = false;
};

} // namespace

TEST_F(AccountMgrTest, StartUpLinksEveryStoredAccountFromItsTokensWithoutAWindow)
{
    LogCapture log;
    int windowsSeen = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] { windowsSeen = std::max(windowsSeen, signInWindows()); });
    watch.start();

    const QList<Seed> seeds{kTwitter, kYouTube, kMixerB, kMixerA, kStreamlabs, kTwitch, kTipeee};
    startWith(seeds);

    // Loading rewrote each array once, in list order (sorted by name).
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeMixer), (QStringList{"101", "102"}));

    // The manager's own thread.
    EXPECT_EQ(manager->thread(), manager->managerThread());
    EXPECT_EQ(manager->managerThread()->objectName(), QStringLiteral("AccountMgr"));
    EXPECT_TRUE(manager->managerThread()->isRunning());

    // One live instance of the right class per account.
    EXPECT_NE(qobject_cast<KTXTwitter*>(manager->FindServiceInstance(AccountTypeTwitter, kTwitter.id)), nullptr);
    EXPECT_NE(qobject_cast<KTXLiveChat*>(manager->FindServiceInstance(AccountTypeLiveChat, kYouTube.id)), nullptr);
    EXPECT_NE(qobject_cast<KTXMixer*>(manager->FindServiceInstance(AccountTypeMixer, kMixerA.id)), nullptr);
    EXPECT_NE(qobject_cast<KTXMixer*>(manager->FindServiceInstance(AccountTypeMixer, kMixerB.id)), nullptr);
    EXPECT_NE(qobject_cast<KTXStreamlabs*>(manager->FindServiceInstance(AccountTypeStreamlabs, kStreamlabs.id)),
              nullptr);
    EXPECT_NE(qobject_cast<KTXTwitch*>(manager->FindServiceInstance(AccountTypeTwitch, kTwitch.id)), nullptr);
    EXPECT_NE(qobject_cast<KTXTipeeeStream*>(manager->FindServiceInstance(AccountTypeTipeeeStream, kTipeee.id)),
              nullptr);

    // Mixer has closed: its accounts stay listed with their instances, but
    // never link, so they announce nothing.
    ASSERT_TRUE(waitForUpdates(5));
    QMap<QString, Update> byId;
    for (const Update& update : recorder->updates) {
        EXPECT_TRUE(update.onGuiThread);
        byId.insert(update.id, update);
    }
    ASSERT_EQ(byId.size(), 5);
    EXPECT_FALSE(byId.contains(kMixerA.id));
    EXPECT_FALSE(byId.contains(kMixerB.id));
    EXPECT_EQ(log.LinesOf("KTXMixer::linkAccount").size(), 2u);
    for (const Seed& seed : {kTwitter, kYouTube, kStreamlabs, kTwitch}) {
        SCOPED_TRACE(seed.name.toStdString());
        const Update& update = byId.value(seed.id);
        EXPECT_EQ(update.type, seed.type);
        EXPECT_EQ(update.name, displayNameOf(seed));
        EXPECT_TRUE(update.stored);
        // Stored again: one record, one array element.
        ASSERT_NE(manager->FindAccount(seed.type, seed.id), nullptr);
        EXPECT_EQ(manager->FindAccount(seed.type, seed.id)->displayName(), displayNameOf(seed));
    }
    // A TipeeeStream account with its API key links without a request and
    // reports no settings: announced, nothing stored.
    EXPECT_EQ(byId.value(kTipeee.id).name, QString());
    EXPECT_FALSE(byId.value(kTipeee.id).stored);
    EXPECT_EQ(manager->GetAllAccountsSorted().size(), 7);
    EXPECT_EQ(storedIds(AccountTypeMixer).size(), 2);
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{kTwitch.id});
    EXPECT_EQ(windowsSeen, 0);
    EXPECT_TRUE(browser.opened().isEmpty());
    EXPECT_EQ(log.LinesOf("AccountMgr::onAccountLinkingSucceeded").size(), 5u);

    // Neither loading nor storing what the links reported wrote a credential
    // again: none of them changed.
    for (const Seed& seed : seeds)
        EXPECT_EQ(store.writesOf(targetOf(seed)), 0) << seed.name.toStdString();
}

// A start whose stored sign-ins cannot be used (no Secret Service, a locked
// keyring, tokens that no longer say "linked") opens no sign-in window:
// every account stays listed, shows why as its last error, and keeps its
// stored credential as it was.
TEST_F(AccountMgrTest, AStartThatCannotUseTheStoredSignInsOpensNoWindow)
{
    int windowsSeen = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] { windowsSeen = std::max(windowsSeen, signInWindows()); });
    watch.start();

    struct Case
    {
        const char* what;
        bool unavailable;
        bool locked;
        bool linked;
    };
    const Case cases[] = {
        {"no Secret Service", true, false, true},
        {"a locked keyring", false, true, true},
        {"stored tokens that are not linked", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<Seed> seeds{kTwitter, kYouTube, kMixerA, kStreamlabs, kTwitch, kTipeee};
        for (Seed& seed : seeds)
            seed.linked = c.linked;
        storeAccounts(seeds);
        const QMap<QString, QByteArray> secrets = store.secrets;
        store.unavailable = c.unavailable;
        store.locked = c.locked;
        LogCapture log;
        startWith(seeds, false);
        // Every account but the Mixer one, which never signs in (Mixer has
        // closed), reports that it needs a sign-in.
        const int signIns = seeds.size() - 1;
        ASSERT_TRUE(waitForUpdates(signIns));
        ASSERT_TRUE(waitForSaves());
        QCoreApplication::processEvents();
        EXPECT_EQ(windowsSeen, 0);
        EXPECT_TRUE(browser.opened().isEmpty());
        EXPECT_EQ(recorder->updates.size(), signIns);
        for (const Seed& seed : seeds) {
            SCOPED_TRACE(seed.name.toStdString());
            const AccountAbstract* account = manager->FindAccount(seed.type, seed.id);
            ASSERT_NE(account, nullptr);
            if (seed.type != AccountTypeMixer) {
                EXPECT_FALSE(account->lastError().isEmpty());
            }
            EXPECT_NE(manager->FindServiceInstance(seed.type, seed.id), nullptr);
            EXPECT_EQ(storedIds(seed.type), QStringList{seed.id});
        }
        for (const Update& update : recorder->updates)
            EXPECT_FALSE(update.stored);
        int withheld = 0;
        for (const std::string& line : log.lines())
            withheld +=
                line.find("needs a sign-in; no window opens without the user asking for it") != std::string::npos;
        EXPECT_EQ(withheld, signIns);
        EXPECT_TRUE(store.writes().isEmpty());
        EXPECT_EQ(store.secrets, secrets);

        // Afresh for the next case.
        recorder.reset();
        AccountMgr::DeleteInstance();
        manager = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        store.unavailable = false;
        store.locked = false;
        store.secrets.clear();
        KTXCredentialStore_ResetAvailabilityForTesting();
        for (int type = 1; type <= 6; ++type)
            saveAccountsToSettings(accountSettingsKey(AccountType(type)), {});
    }
}

TEST_F(AccountMgrTest, WithoutStoredAccountsNoInstanceIsMade)
{
    LogCapture log;
    startWith({});
    EXPECT_TRUE(manager->GetAllAccountsSorted().isEmpty());
    for (int type = 1; type <= 6; ++type)
        EXPECT_TRUE(log.contains("Recreate service instances for " + std::to_string(type)));
    EXPECT_TRUE(log.contains("AccountMgr initialized"));
    EXPECT_TRUE(log.contains("Reload all accounts"));
    EXPECT_EQ(peers->mixer.requests().size() + peers->twitch.requests().size() + peers->youtube.requests().size(), 0);
}

// The last query of a relink is reposted to the same instance when it is a
// text or a map with something in it (a text is a name change, which X no
// longer allows: it fails without a request).
TEST_F(AccountMgrTest, RelinkRepostsOnlyANonEmptyLastQuery)
{
    startWith({kTwitter});
    ASSERT_TRUE(waitForUpdates(1));
    KTXServiceInstance* live = manager->FindServiceInstance(AccountTypeTwitter, kTwitter.id);
    ASSERT_NE(live, nullptr);
    AccountAbstract* account = manager->FindAccount(AccountTypeTwitter, kTwitter.id);

    struct Case
    {
        const char* what;
        QVariant query;
        const char* path; // the request a repost sends, or none
        bool renames;     // the repost tries the name change
    };
    const QString status = QStringLiteral("/2/tweets");
    const QList<Case> cases{
        {"text", QVariant(QStringLiteral("Tess Renamed")), nullptr, true},
        {"null", QVariant(), nullptr, false},
        {"map", QVariant(QVariantMap{{"LastTweetMessage", "live now"}}), "/2/tweets", false},
        {"empty map", QVariant(QVariantMap()), nullptr, false},
        {"empty text", QVariant(QString("")), nullptr, false},
        {"closing text", QVariant(QStringLiteral("Tess Again")), nullptr, true},
    };
    QStringList renamed;
    QObject::connect(qobject_cast<KTXTwitter*>(live), &KTXTwitter::nameChanged,
                     [&renamed](int, QString name) { renamed.append(name); });
    int expectedRequests = 0;
    QStringList expectedNames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = recorder->updates.size();
        manager->DoRelinkAccount(AccountTypeTwitter, c.query, kTwitter.id, account);
        ASSERT_TRUE(waitForUpdates(before + 1));
        EXPECT_TRUE(recorder->updates.last().stored);
        EXPECT_EQ(recorder->updates.last().id, kTwitter.id);
        if (c.path) {
            ++expectedRequests;
            ASSERT_TRUE(waitUntil([&] { return peers->twitterRequests(status).size() == expectedRequests; }));
            EXPECT_EQ(peers->twitter.requests().last().path, QString::fromLatin1(c.path));
        }
        if (c.renames)
            expectedNames.append(c.query.toString());
        ASSERT_TRUE(waitUntil([&] { return renamed == expectedNames; }));
        account = manager->FindAccount(AccountTypeTwitter, kTwitter.id);
    }
    EXPECT_EQ(peers->twitter.requests().size(), expectedRequests);
    EXPECT_TRUE(peers->twitterRequests(status).at(0).body.contains("live now"));
    // Relinks keep the instance: nothing was recreated.
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeTwitter, kTwitter.id), live);
    EXPECT_EQ(manager->GetAccountsOfType(AccountTypeTwitter).size(), 1);
}

TEST_F(AccountMgrTest, RefreshedTokensAreStoredWithoutRecreatingTheInstance)
{
    startWith({kYouTubeA, kYouTubeB});
    ASSERT_TRUE(waitForUpdates(2));
    KTXServiceInstance* live = manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_NE(live, nullptr);
    Seed refreshed = kYouTubeA;
    refreshed.token = QStringLiteral("youtube-token-refreshed");
    std::unique_ptr<AccountAbstract> record(recordOf(refreshed));
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    record->saveToMap(settings, credentials);
    settings.insert(QStringLiteral("token"), credentials);
    store.clearWrites();

    emit live->settingsUpdated(settings);
    ASSERT_TRUE(waitForUpdates(3));
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(recorder->updates.last().id, kYouTubeA.id);
    EXPECT_TRUE(recorder->updates.last().stored);
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id), live);
    // Replaced at the end of the list; the array and credentials rewritten.
    EXPECT_EQ(manager->GetAccountsOfType(AccountTypeLiveChat).last()->uniqueId(), kYouTubeA.id);
    EXPECT_EQ(storedIds(AccountTypeLiveChat), (QStringList{kYouTubeB.id, kYouTubeA.id}));
    EXPECT_EQ(manager->FindAccount(AccountTypeLiveChat, kYouTubeA.id)
                  ->credentials()
                  .value("token." + clientIdOf(AccountTypeLiveChat)),
              QStringLiteral("youtube-token-refreshed"));
    EXPECT_EQ(store.writesOf(targetOf(kYouTubeA)), 1);
}

TEST_F(AccountMgrTest, RemovalRewritesTheArrayDeletesTheCredentialAndAnnouncesNothing)
{
    startWith({kYouTubeA, kYouTubeB});
    ASSERT_TRUE(waitForUpdates(2));
    QPointer<KTXServiceInstance> instance = manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_TRUE(instance);
    AccountAbstract* removed = manager->FindAccount(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_TRUE(store.has(targetOf(kYouTubeA)));

    manager->RemoveAccount(removed);
    EXPECT_EQ(manager->FindAccount(AccountTypeLiveChat, kYouTubeA.id), nullptr);
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeLiveChat), QStringList{kYouTubeB.id});
    EXPECT_FALSE(store.has(targetOf(kYouTubeA)));
    EXPECT_TRUE(store.has(targetOf(kYouTubeB)));
    QSettings settings(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"), QStringLiteral("TessalyPad"));
    EXPECT_FALSE(settings.contains(KTXCredentialStore::cipherSettingsKey(targetOf(kYouTubeA))));
    // The record a caller still holds stays readable.
    EXPECT_EQ(removed->uniqueId(), kYouTubeA.id);
    // The old instance stays until the type's instances are made again.
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id), instance.data());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->updates.size(), 2);

    manager->RecreateServiceInstancesForType(AccountTypeLiveChat);
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id), nullptr);
    EXPECT_NE(manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeB.id), nullptr);
    // Released with deleteLater.
    EXPECT_TRUE(instance);
    EXPECT_TRUE(waitUntil([&] { return deferredDeletesDone(instance); }));
}

// The live instance of a removed account lives on until its type's
// instances are made again, but it leaves the chat, and a token it
// refreshes (a 401, a refresh, the retry) no longer brings the account
// back. A new link of the same account still counts.
TEST_F(AccountMgrTest, ARemovedAccountStaysRemovedAfterItsOldInstanceRefreshes)
{
    const auto chats = [&] {
        int open = 0;
        for (QTcpSocket* socket : peers->irc.findChildren<QTcpSocket*>())
            open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return open;
    };
    startWith({kTwitch});
    ASSERT_TRUE(waitForUpdates(1));
    auto* instance = qobject_cast<KTXTwitch*>(manager->FindServiceInstance(AccountTypeTwitch, kTwitch.id));
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chats() == 1; }));
    LogCapture log;
    int chatsOpened = 0;
    QObject counting; // the count ends with the test
    QObject::connect(&peers->irc, &QTcpServer::newConnection, &counting, [&] { ++chatsOpened; });

    manager->RemoveAccount(manager->FindAccount(AccountTypeTwitch, kTwitch.id));
    EXPECT_TRUE(waitUntil([&] { return chats() == 0; }));
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeTwitch, kTwitch.id), instance);

    // The service refuses the old token; the refresh gives a new one.
    peers->twitch.route("GET", QStringLiteral("/helix/games"), FakeHttpResponse::json(401, R"({"status":401})"));
    peers->twitchOAuth->scriptTokenReplies({FakeHttpResponse::json(
        200, R"({"access_token":"twitch-token-2","refresh_token":"twitch-refresh-2","expires_in":3600})")});
    instance->setGameAndStatus(QStringLiteral("Chess"), QStringLiteral("Live"));
    ASSERT_TRUE(waitUntil([&] { return log.contains("A settings update from a service instance that is gone"); }));
    EXPECT_EQ(peers->twitch.requestsTo(QStringLiteral("/oauth2/token")).size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->FindAccount(AccountTypeTwitch, kTwitch.id), nullptr);
    EXPECT_TRUE(storedIds(AccountTypeTwitch).isEmpty());
    EXPECT_FALSE(store.has(targetOf(kTwitch)));
    EXPECT_EQ(recorder->updates.size(), 1);
    // The refresh did not take it back into the chat.
    EXPECT_EQ(chats(), 0);
    EXPECT_EQ(chatsOpened, 0);

    // A change from the old instance that was already on its way when the
    // account went is dropped as well; a new link of the account counts.
    std::unique_ptr<AccountAbstract> record(recordOf(kTwitch));
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    record->saveToMap(settings, credentials);
    settings.insert(QStringLiteral("token"), credentials);
    AccountMgrMainThreadHelper helper;
    helper.notifyAccountChanged(AccountTypeTwitch, kTwitch.id, settings, QVariant(QStringLiteral("post")), false);
    EXPECT_TRUE(log.contains("The account of type 5 is no longer listed: its update is dropped"));
    EXPECT_EQ(recorder->updates.size(), 1);
    EXPECT_EQ(manager->FindAccount(AccountTypeTwitch, kTwitch.id), nullptr);
    helper.notifyAccountChanged(AccountTypeTwitch, QString(), settings, QVariant(), true);
    ASSERT_EQ(recorder->updates.size(), 2);
    EXPECT_TRUE(recorder->updates.last().stored);
    EXPECT_NE(manager->FindAccount(AccountTypeTwitch, kTwitch.id), nullptr);
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{kTwitch.id});
    EXPECT_NE(manager->FindServiceInstance(AccountTypeTwitch, kTwitch.id), instance);
}

TEST_F(AccountMgrTest, SortedListsCompareDisplayNamesByCodeUnits)
{
    startWith({});
    struct Entry
    {
        AccountType type;
        const char* id;
        const char* name;
    };
    const Entry entries[] = {
        {AccountTypeMixer, "1", "bob"},     {AccountTypeTwitch, "2", "Émile"}, {AccountTypeMixer, "3", "Zed"},
        {AccountTypeTwitter, "4", "alice"}, {AccountTypeMixer, "5", "Bob"},    {AccountTypeMixer, "6", "Ann"},
        {AccountTypeTwitch, "7", "ann"},    {AccountTypeMixer, "8", "Bob"},
    };
    for (const Entry& entry : entries) {
        std::unique_ptr<AccountAbstract> record(recordOf(Seed{entry.type, entry.id, entry.name, "t"}));
        record->setDisplayName(QString::fromUtf8(entry.name));
        manager->AddAccountForTesting(std::move(record));
    }
    QStringList all;
    for (const AccountAbstract* account : manager->GetAllAccountsSorted())
        all << account->displayName();
    EXPECT_EQ(all, (QStringList{"Ann", "Bob", "Bob", "Zed", "alice", "ann", "bob", "Émile"}));
    QStringList mixers;
    QStringList mixerIds;
    for (const AccountAbstract* account : manager->GetSortedAccountsOfType(AccountTypeMixer)) {
        mixers << account->displayName();
        mixerIds << account->uniqueId();
    }
    EXPECT_EQ(mixers, (QStringList{"Ann", "Bob", "Bob", "Zed", "bob"}));
    // Equal names side by side, in either order.
    EXPECT_TRUE(mixerIds.mid(1, 2) == (QStringList{"5", "8"}) || mixerIds.mid(1, 2) == (QStringList{"8", "5"}));
    // The unsorted list keeps the order of adding.
    QStringList inOrder;
    for (const AccountAbstract* account : manager->GetAccountsOfType(AccountTypeMixer))
        inOrder << account->uniqueId();
    EXPECT_EQ(inOrder, (QStringList{"1", "3", "5", "6", "8"}));
}

// A save waits on the secret store without holding the list's lock: a lookup
// from another thread answers meanwhile.
TEST_F(AccountMgrTest, LookupFromAnotherThreadWhileASaveWaitsOnTheStore)
{
    startWith({});
    std::atomic<bool> foundWhileWaiting{false};
    std::atomic<bool> done{false};
    std::thread other([&] {
        const bool waiting = waitUntil([&] { return store.waitingWrite(); });
        const AccountAbstract* found = manager->FindAccount(AccountTypeMixer, kMixerA.id);
        foundWhileWaiting = waiting && found != nullptr && store.waitingWrite();
        // Without an answer the save would wait for ever: give it one.
        store.release();
        done = true;
    });
    store.hold();
    manager->AddOrReplaceAccount(recordOf(kMixerA));
    const bool finished = waitUntil([&] { return done.load(); });
    other.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(foundWhileWaiting);
    ASSERT_TRUE(waitForSaves());
    EXPECT_EQ(storedIds(AccountTypeMixer), QStringList{kMixerA.id});
}

// A signal queued to the manager's thread by an instance that is deleted
// before the handler runs is ignored; so are the signals of an instance the
// manager replaced.
TEST_F(AccountMgrTest, SignalsOfInstancesThatAreGoneAreIgnored)
{
    startWith({kYouTubeA});
    ASSERT_TRUE(waitForUpdates(1));
    LogCapture log;
    KTXServiceInstance* live = manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_NE(live, nullptr);
    std::unique_ptr<AccountAbstract> other(recordOf(kYouTubeB));
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    other->saveToMap(settings, credentials);
    settings.insert(QStringLiteral("token"), credentials);
    {
        BlockedManagerThread blocked(manager);
        manager->DoRelinkAccount(AccountTypeLiveChat, QVariant(), kYouTubeA.id, nullptr);
        emit live->linkingSucceeded(QVariant(QStringLiteral("repost")), settings);
        emit live->settingsUpdated(settings);
        delete live;
        EXPECT_EQ(manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return log.LinesOf("AccountMgr::TakeLinkingResult").size() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return log.contains("A settings update from a service instance that is gone"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->updates.size(), 1);
    EXPECT_EQ(manager->FindAccount(AccountTypeLiveChat, kYouTubeB.id), nullptr);

    // A replaced instance: its late signals change nothing.
    manager->RecreateServiceInstancesForType(AccountTypeLiveChat);
    ASSERT_TRUE(waitForUpdates(2)); // the recreated instance links
    QPointer<KTXServiceInstance> replaced = manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_TRUE(replaced);
    manager->RecreateServiceInstancesForType(AccountTypeLiveChat);
    ASSERT_TRUE(replaced); // not deleted at once
    emit replaced->settingsUpdated(settings);
    ASSERT_TRUE(waitForUpdates(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->FindAccount(AccountTypeLiveChat, kYouTubeB.id), nullptr);
    EXPECT_TRUE(waitUntil([&] { return deferredDeletesDone(replaced); }));
}

TEST_F(AccountMgrTest, BadStoredAccountsAreKeptButNotLinked)
{
    LogCapture log;
    // The credentials of alma are stored; its array is replaced by one with
    // an element without its identity and two elements of alma.
    storeAccounts({kMixerA});
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"), QStringLiteral("TessalyPad"));
        settings.remove(QStringLiteral("settings_account_mixer"));
        settings.beginWriteArray(QStringLiteral("settings_account_mixer"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("displayName"), QStringLiteral("No identity"));
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("displayName"), QStringLiteral("alma first"));
        settings.setValue(QStringLiteral("userId"), kMixerA.id);
        settings.setArrayIndex(2);
        settings.setValue(QStringLiteral("displayName"), QStringLiteral("alma second"));
        settings.setValue(QStringLiteral("userId"), kMixerA.id);
        settings.endArray();
        settings.beginWriteArray(QStringLiteral("settings_account_twitch"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("unknown"), 17);
        settings.endArray();
    }
    startWith({kMixerA}, false);
    ASSERT_TRUE(waitForSaves());
    EXPECT_TRUE(log.contains("A stored account of type 3 has no identity: it is listed but not linked"));
    EXPECT_TRUE(log.contains("Two stored accounts of type 3 share one id: the later one is kept"));
    const QList<AccountAbstract*> mixers = manager->GetAccountsOfType(AccountTypeMixer);
    ASSERT_EQ(mixers.size(), 2);
    EXPECT_EQ(manager->FindAccount(AccountTypeMixer, kMixerA.id)->displayName(), QStringLiteral("alma second"));
    EXPECT_EQ(storedIds(AccountTypeMixer), (QStringList{"", kMixerA.id}));
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{""});
    // The account without identity gets no instance; nothing opens a window.
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeMixer, QString()), nullptr);
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeTwitch, QString()), nullptr);
    EXPECT_EQ(signInWindows(), 0);
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(AccountMgrTest, TypesOutsideTheTableAndSettingsWithoutIdentity)
{
    startWith({});
    LogCapture log;
    for (int number : {0, 7}) {
        SCOPED_TRACE(number);
        const AccountType type = AccountType(number);
        EXPECT_EQ(AccountMgr::CreateServiceInstance(type, true), nullptr);
        EXPECT_EQ(AccountMgr::SettingsKeyForType(type), "");
        EXPECT_EQ(manager->FindServiceInstance(type, QStringLiteral("1")), nullptr);
        manager->DoLinkNewAccount(type, QVariant(), QString(), nullptr);
        manager->DoRelinkAccount(type, QVariant(), QStringLiteral("1"), nullptr);
        manager->RecreateServiceInstancesForType(type);
    }
    EXPECT_EQ(AccountMgr::SettingsKeyForType(AccountTypeStreamlabs), "settings_account_streamlabs");
    EXPECT_NE(
        qobject_cast<KTXStreamlabs*>(
            std::unique_ptr<KTXServiceInstance>(AccountMgr::CreateServiceInstance(AccountTypeStreamlabs, true)).get()),
        nullptr);
    EXPECT_EQ(log.LinesOf("AccountMgr::DoLinkNewAccount").size(), 2u);
    EXPECT_EQ(manager->FindServiceInstance(AccountTypeMixer, QString()), nullptr);

    // Settings of a type outside the table, and settings without the id.
    AccountMgrMainThreadHelper helper;
    helper.notifyAccountChanged(AccountType(7), QStringLiteral("x"), KTXAccountsSettingsMap{{"displayName", "Nine"}},
                                QVariant(QStringLiteral("post")), true);
    helper.notifyAccountChanged(AccountTypeMixer, QString(), KTXAccountsSettingsMap{{"displayName", "Nobody"}},
                                QVariant(QStringLiteral("post")), true);
    helper.notifyAccountChanged(AccountTypeMixer, QStringLiteral("3"), KTXAccountsSettingsMap(), QVariant(), true);
    ASSERT_EQ(recorder->updates.size(), 3);
    EXPECT_EQ(recorder->updates[0].type, AccountType(7));
    EXPECT_EQ(recorder->updates[0].id, QStringLiteral("x"));
    EXPECT_FALSE(recorder->updates[0].stored);
    EXPECT_EQ(recorder->updates[1].name, QString());
    EXPECT_FALSE(recorder->updates[1].stored);
    EXPECT_EQ(recorder->updates[2].id, QStringLiteral("3"));
    EXPECT_FALSE(recorder->updates[2].stored);
    EXPECT_TRUE(log.contains("The account of type 3 came without its identity: nothing is stored"));
    EXPECT_TRUE(manager->GetAllAccountsSorted().isEmpty());
    EXPECT_TRUE(storedIds(AccountTypeMixer).isEmpty());
}

// A new account whose sign-in fails before any window (the service's host
// is not found): the linking-only instance goes, nothing is stored or
// announced.
TEST_F(AccountMgrTest, AFailedNewLinkStoresAndAnnouncesNothing)
{
    startWith({});
    LogCapture log;
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& host) {
        QHostInfo info;
        info.setHostName(host);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("Host not found"));
        return info;
    });
    manager->DoLinkNewAccount(AccountTypeMixer, QVariant(QStringLiteral("post")), QString(), nullptr);
    EXPECT_EQ(manager->InstanceCountForTesting(), 1);
    ASSERT_TRUE(waitUntil([&] { return log.contains("Failed to link account"); }));
    // Shut down and released on the GUI thread.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return manager->InstanceCountForTesting() == 0;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->updates.isEmpty());
    EXPECT_TRUE(manager->GetAllAccountsSorted().isEmpty());
    EXPECT_TRUE(storedIds(AccountTypeMixer).isEmpty());
}

namespace {

// The settings a live instance reports after refreshing the account's token.
KTXAccountsSettingsMap refreshedSettings(const Seed& seed, const char* token)
{
    Seed refreshed = seed;
    refreshed.token = QString::fromLatin1(token);
    std::unique_ptr<AccountAbstract> record(recordOf(refreshed));
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    record->saveToMap(settings, credentials);
    settings.insert(QStringLiteral("token"), credentials);
    return settings;
}

QString storedToken(const Seed& seed)
{
    std::unique_ptr<AccountAbstract> record(recordOf(seed));
    const QByteArray text = QByteArray::fromStdString(
        KTXCredentialStore::GetPasswordWithServerAndUserName(record->host(), seed.id.toStdString(), ""));
    return QJsonDocument::fromJson(text).object().value("token." + clientIdOf(seed.type)).toString();
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// A token refresh's save that the keyring holds (its unlock prompt open, a
// stuck daemon) holds neither the GUI thread nor the list: the GUI thread
// asks the keyring nothing and sees it hold the write, and meanwhile the
// settings file on the disk lists every account. Later refreshes wait for it in turn, the
// latest taking the place of the one before: once the keyring answers, the
// first refreshed token and then only the latest are stored.
TEST_F(AccountMgrTest, ASaveThatWaitsOnTheKeyringHoldsNeitherTheGuiThreadNorTheList)
{
    startWith({kYouTubeA, kYouTubeB});
    ASSERT_TRUE(waitForUpdates(2));
    ASSERT_TRUE(waitForSaves());
    KTXServiceInstance* live = manager->FindServiceInstance(AccountTypeLiveChat, kYouTubeA.id);
    ASSERT_NE(live, nullptr);
    const QStringList both = sorted({kYouTubeA.id, kYouTubeB.id});
    store.clearWrites();
    // Released below; at the latest after 30 s.
    store.hold(std::chrono::milliseconds(30000));

    emit live->settingsUpdated(refreshedSettings(kYouTubeA, "youtube-token-2"));
    ASSERT_TRUE(waitUntil([&] { return store.waitingWrite(); }));
    EXPECT_EQ(sorted(idsOnDisk(AccountTypeLiveChat)), both);
    emit live->settingsUpdated(refreshedSettings(kYouTubeA, "youtube-token-3"));
    emit live->settingsUpdated(refreshedSettings(kYouTubeA, "youtube-token-4"));
    ASSERT_TRUE(waitForUpdates(5));
    EXPECT_TRUE(store.waitingWrite());
    EXPECT_TRUE(manager->SavesUnderWay());
    EXPECT_EQ(sorted(idsOnDisk(AccountTypeLiveChat)), both);
    EXPECT_EQ(manager->FindAccount(AccountTypeLiveChat, kYouTubeA.id)
                  ->credentials()
                  .value("token." + clientIdOf(AccountTypeLiveChat)),
              QStringLiteral("youtube-token-4"));

    store.release();
    ASSERT_TRUE(waitForSaves());
    EXPECT_FALSE(store.calledOn(std::this_thread::get_id()));
    EXPECT_EQ(store.writes(), (QStringList{targetOf(kYouTubeA), targetOf(kYouTubeA)}));
    EXPECT_EQ(idsOnDisk(AccountTypeLiveChat), (QStringList{kYouTubeB.id, kYouTubeA.id}));
    EXPECT_EQ(storedToken(kYouTubeA), QStringLiteral("youtube-token-4"));
    EXPECT_EQ(storedToken(kYouTubeB), kYouTubeB.token);
}

// A sign-in killed during its save leaves its account's ciphertext in the
// settings and its key in the keyring, though the account is not listed.
// The next save of the service's array removes every credential of the
// service that no listed account names, as the program writes them (a byte
// array named by the host and the id, under the usual name or waiting), and
// nothing else.
TEST_F(AccountMgrTest, ASaveRemovesTheCredentialsOfItsServiceThatNoListedAccountNames)
{
    const Seed killed{AccountTypeTwitch, "6006", "lost", "twitch-token-lost"};
    const Seed killedWaiting{AccountTypeTwitch, "6007", "lost_too", "twitch-token-lost-too"};
    storeAccounts({kTwitch, kStreamlabs});
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"lost\"}", "www.twitch.tv",
                                                          killed.id.toStdString());
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"lost too\"}", "www.twitch.tv",
                                                          killedWaiting.id.toStdString());
    const QString settingsKeyLeft = KTXCredentialStore::cipherSettingsKey(targetOf(killedWaiting));
    const QString oldVersionKey = QStringLiteral("www.twitch.tv/6008");
    const QString textKey = QStringLiteral("www.twitch.tvNote");
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"), QStringLiteral("TessalyPad"));
        // Cut short between its key and the move of its ciphertext.
        settings.setValue("PendingCredentials/" + settingsKeyLeft, settings.value(settingsKeyLeft));
        settings.remove(settingsKeyLeft);
        settings.setValue(textKey, QStringLiteral("a text of someone else's"));
    }
    store.secrets.insert(oldVersionKey, "an older version's token, without a ciphertext");
    ASSERT_TRUE(store.has(targetOf(killed)));
    ASSERT_TRUE(store.has(targetOf(killedWaiting)));

    LogCapture log;
    startWith({kTwitch, kStreamlabs}, false);
    ASSERT_TRUE(waitForSaves());
    EXPECT_FALSE(store.has(targetOf(killed)));
    EXPECT_FALSE(store.has(targetOf(killedWaiting)));
    QSettings settings(QSettings::UserScope, QStringLiteral("Korvain Systems GmbH"), QStringLiteral("TessalyPad"));
    for (const Seed& seed : {killed, killedWaiting}) {
        EXPECT_FALSE(settings.contains(KTXCredentialStore::cipherSettingsKey(targetOf(seed))));
        EXPECT_FALSE(settings.contains(KTXCredentialStore::pendingCipherSettingsKey(targetOf(seed))));
    }
    int removals = 0;
    for (const std::string& line : log.lines())
        removals += line.find("A credential of settings_account_twitch that no listed account names is removed") !=
                    std::string::npos;
    EXPECT_EQ(removals, 2);
    // What the program did not write in that form stays, and so do the
    // listed accounts' credentials.
    EXPECT_TRUE(store.has(oldVersionKey));
    EXPECT_EQ(settings.value(textKey).toString(), QStringLiteral("a text of someone else's"));
    EXPECT_EQ(storedToken(kTwitch), kTwitch.token);
    EXPECT_EQ(storedToken(kStreamlabs), kStreamlabs.token);
    EXPECT_EQ(storedIds(AccountTypeTwitch), QStringList{kTwitch.id});
}

// At the end of the program, with its event loop ended, the saves still under
// way are carried out: once the keyring answers, the new account's key is
// stored and the account listed; a keyring that does not answer within the
// end's time lists the account all the same (its credential stays readable,
// old or new) and holds the end no longer.
TEST_F(AccountMgrTest, TheEndOfTheProgramFinishesTheSavesWithinItsTime)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the keyring answers" : "the keyring does not answer");
        startWith({kMixerA});
        ASSERT_TRUE(waitForSaves());
        store.hold();
        manager->AddOrReplaceAccount(recordOf(kMixerB));
        ASSERT_TRUE(waitUntil([&] { return store.waitingWrite(); }));
        EXPECT_EQ(idsOnDisk(AccountTypeMixer), QStringList{kMixerA.id});
        std::thread keyring;
        if (answers)
            keyring = std::thread([&] { store.release(); });
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        manager->FinishSaves(std::chrono::milliseconds(answers ? 60000 : 500));
        const qint64 took = clock.elapsed();
        if (keyring.joinable())
            keyring.join();
        EXPECT_FALSE(manager->SavesUnderWay());
        EXPECT_EQ(idsOnDisk(AccountTypeMixer), (QStringList{kMixerA.id, kMixerB.id}));
        EXPECT_EQ(store.has(targetOf(kMixerB)), answers);
        EXPECT_EQ(log.contains("The Secret Service has not answered"), !answers);
        if (!answers)
            EXPECT_LT(took, 5000);

        // Afresh for the next case, once the key the keyring held has landed.
        store.release();
        ASSERT_TRUE(waitUntil([&] { return store.has(targetOf(kMixerB)); }));
        recorder.reset();
        AccountMgr::DeleteInstance();
        manager = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int type = 1; type <= 6; ++type)
            saveAccountsToSettings(accountSettingsKey(AccountType(type)), {});
    }
}
