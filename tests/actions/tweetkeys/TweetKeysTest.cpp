// Tweet and Twitter-name keys on the simulated keypad, with a Twitter
// account linked at start from its stored tokens against the signing peer
// (the API host on 127.0.0.1, every signature checked, only the service's
// current interface served).
#include "LinkedKeysFixture.h"
#include "TwitterPeer.h"

#include "actions/KA_MultiActions.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "actions/integrations/KA_PostTweet.h"
#include "actions/integrations/KA_TwitterName.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfileActionSettings.h"
#include "services/base/KTXServiceInstance.h"
#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitter/KTXTwitter.h"
#include "services/twitter/KTXTwitterTesting.h"
#include "support/SignInPort.h"
#include "support/SlowNameServer.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace linkedkeystest;
using actionstest::key;

namespace {

constexpr char kTweet[] = "com.korvain.tessalypad.twitter.tweet";
constexpr char kName[] = "com.korvain.tessalypad.twitter.name";
const QString kUserId = QStringLiteral("4242");

std::string tweetSettings(const std::string& text, const std::string& attachment = "",
                          const std::string& account = "4242")
{
    return R"({"accountId":")" + account + R"(","msg":")" + text + R"(","attachPatch":")" + attachment + R"("})";
}

std::string nameSettings(const std::string& name, const std::string& account = "4242")
{
    return R"({"accountId":")" + account + R"(","name":")" + name + R"("})";
}

FakeHttpResponse delayed(FakeHttpResponse response, int ms)
{
    response.delayMs = ms;
    return response;
}

// A finalize answer for media that needs no processing.
FakeHttpResponse mediaDone()
{
    return FakeHttpResponse::json(
        200, QStringLiteral(R"({"data":{"id":"%1","media_key":"3_%1"}})").arg(kTwitterMediaId).toUtf8());
}

// The text and the media ids of a post.
QString textOf(const FakeHttpRequest& tweet)
{
    return TwitterPeer::json(tweet).value(QStringLiteral("text")).toString();
}

QJsonArray mediaOf(const FakeHttpRequest& tweet)
{
    return TwitterPeer::json(tweet)
        .value(QStringLiteral("media"))
        .toObject()
        .value(QStringLiteral("media_ids"))
        .toArray();
}

class TweetKeys : public LinkedKeysTest
{
protected:
    void SetUp() override
    {
        LinkedKeysTest::SetUp();
        peer = std::make_unique<TwitterPeer>();
        ASSERT_TRUE(peer->started());
        storeAccounts(AccountTypeTwitter, {KTXAccountsSettingsMap{
                                              {QStringLiteral("userId"), kUserId},
                                              {QStringLiteral("displayName"), QStringLiteral("tess_ter")},
                                              {QStringLiteral("createTime"), qint64(1700000000000)},
                                              {QStringLiteral("token"), peer->storedCredentials()},
                                          }});
        ASSERT_TRUE(startAccounts(1));
        ASSERT_NE(instanceOf(AccountTypeTwitter, kUserId), nullptr);
    }

    void TearDown() override
    {
        LinkedKeysTest::TearDown();
        peer.reset();
        KTXTwitter_SetProcessingLimitForTesting(0);
    }

    // A small picture the service may attach.
    QString writeMedia(const QString& name = QStringLiteral("photo.png"))
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 90));
        const QString path = media.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QList<FakeHttpRequest> tweets() const { return peer->tweets(); }

    // The progress look of the key: its cached picture with the success mark
    // in a pie slice of the percentage.
    QImage progressLook(int column, int row, int percent) const
    {
        const QImage base = model->GetCachedKeyImage({column, row}).toImage();
        const QImage mark(QString::fromStdString(resourceImagePath("ok_2_green_symbol", "png", kResourceImageNormal)));
        return overlayImagePie(base, mark, percent);
    }

    // Whether the pictures hold the progress looks of the percentages, in order.
    bool showedProgress(const QList<QImage>& pictures, int column, int row, const QList<int>& percents) const
    {
        int next = 0;
        for (const QImage& picture : pictures) {
            if (next < percents.size() && samePicture(picture, progressLook(column, row, percents[next])))
                ++next;
        }
        return next == percents.size();
    }

    std::unique_ptr<TwitterPeer> peer;
    QTemporaryDir media;
};

TEST_F(TweetKeys, ATweetWithoutAttachmentGoesOutSignedAndShowsTheSuccessMark)
{
    LogCapture log;
    showKeys({{"0,0", key(kTweet, "", tweetSettings("Hello from the keypad"))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(TwitterPeer::json(tweets()[0]), (QJsonObject{{"text", "Hello from the keypad"}}));
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_EQ(peer->api.requests().size(), 1);
    // The request stamped the account when it left.
    EXPECT_EQ(stampOf(AccountTypeTwitter, kUserId), clock);
}

// A name server that takes 2 s for every lookup holds neither the start nor
// a tweet: the start returns at once and links the account once the lookup
// has answered, and the press returns at once and the tweet goes out.
TEST_F(TweetKeys, ASlowNameServerHoldsNeitherTheStartNorATweet)
{
    AccountMgr::DeleteInstance();
    accounts = nullptr;
    SlowNameServer names(2000);
    KTXServiceEndpoints_SetHostLookupForTesting(names.lookup());
    linkedUpdates = 0;
    QElapsedTimer start;
    start.start();
    AccountMgr::instance();
    EXPECT_LT(start.elapsed(), 500);
    ASSERT_TRUE(startAccounts(1));
    EXPECT_EQ(names.lookups(), 1);

    showKeys({{"0,0", key(kTweet, "", tweetSettings("Hello through a slow name server"))}});
    EXPECT_LT(actionstest::pressAndReleaseTime(kDevice, 0), 500);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(textOf(tweets()[0]), "Hello through a slow name server");
    EXPECT_EQ(names.lookups(), 1);
}

// The service goes away while it works on a tweet (the connection closes
// before any answer): the tweet is not posted again, and the key shows the
// alert, since whether it went out is unknown.
TEST_F(TweetKeys, ATweetWhoseConnectionClosesUnansweredGoesOutOnceAndAlerts)
{
    showKeys({{"0,0", key(kTweet, "", tweetSettings("Only once"))}});
    // A first tweet leaves its connection open for the next, as in use.
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    clock += 5000;
    FakeHttpResponse gone;
    gone.closeWithoutAnswer = true;
    peer->queue(QStringLiteral("tweet"), gone);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(tweets().size(), 2);
}

// The gaps per kind: one account's stamp, then the second key pressed that
// long after it. The name key keeps its gap although X lets it change
// nothing: past the gap it fails without a request.
TEST_F(TweetKeys, GapsPerKindShareTheAccountsStamp)
{
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("plain"))},
              {"1,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))},
              {"2,0", key(kName, "", nameSettings("Tess Ter"))}});
    enum Outcome
    {
        Refused,
        Sent,
        Unavailable, // the name key: past its gap, it fails at once
    };
    struct Row
    {
        int column;
        qint64 elapsedMs;
        Outcome outcome;
        const char* logged; // the log line of a refusal or failure
    };
    const Row rows[] = {
        {0, 4999, Refused, "Can't tweet in next 5secs!"},
        {0, 5000, Sent, nullptr},
        {1, 10000, Refused, "Can't tweet in next 20secs!"}, // 10 s is enough only without attachment
        {1, 20000, Sent, nullptr},
        {2, 1000, Refused, "Can't change twitter name in next 5secs!"},
        {2, 5000, Unavailable, "Got Twitter error 453"},
    };
    int sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "key " << row.column << " after " << row.elapsedMs << " ms");
        // Let the last request finish, so that its result's stamp is older.
        ASSERT_TRUE(waitFor([&] { return !model->GetActionAtPosition({1, 0})->isBusy(); }, 20000));
        clock += 100000;
        setStamp(AccountTypeTwitter, kUserId, clock);
        const qint64 stamped = clock;
        clock += row.elapsedMs;
        LogCapture log;
        const int requests = peer->api.requests().size();
        tap(row.column, 0);
        if (row.outcome == Sent) {
            ++sent;
            ASSERT_TRUE(waitFor([&] { return showsSuccessLook(row.column, 0); }, 20000));
            EXPECT_GT(peer->api.requests().size(), requests);
        } else {
            // The alert of this press: the key may still show one of the
            // press before.
            ASSERT_TRUE(waitFor([&] { return log.contains(row.logged) && showsAlertLook(row.column, 0); }));
            settle(200);
            EXPECT_EQ(peer->api.requests().size(), requests);
            EXPECT_TRUE(log.contains(row.logged));
            // A refusal leaves the stamp alone; a request that got past its
            // gap took it, whatever came of it.
            EXPECT_EQ(stampOf(AccountTypeTwitter, kUserId), row.outcome == Refused ? stamped : clock);
        }
    }
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(peer->badSignatures, 0);
}

TEST_F(TweetKeys, AnAttachmentUploadsWithProgressOnTheKeyWhileTheKeysOfTheAccountWait)
{
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))},
              {"1,0", key(kTweet, "", tweetSettings("plain"))}});
    // The key shows the attachment picture: the bubble's blue at its top left.
    EXPECT_TRUE(actionstest::near(actionstest::pixel(panel(0, 0), 14, 14), QColor(64, 160, 230), 30));
    EXPECT_FALSE(actionstest::near(actionstest::pixel(panel(1, 0), 14, 14), QColor(64, 160, 230), 30));

    // Each step of the upload is answered once the keypad shows the look of
    // the step before, so that a newer look never replaces one still on its
    // way; the append waits a little longer, for the presses below.
    const int before = imagesOf(0, 0);
    const auto shown = [this, before](const QList<int>& percents) {
        return [this, before, percents] { return showedProgress(picturesSince(0, 0, before), 0, 0, percents); };
    };
    FakeHttpResponse appended = delayed(FakeHttpResponse::json(200, R"({"data":{"expires_at":1}})"), 1500);
    appended.heldUntil = shown({25});
    FakeHttpResponse finalized = mediaDone();
    finalized.heldUntil = shown({25, 50});
    FakeHttpResponse posted =
        FakeHttpResponse::json(201, R"({"data":{"id":"1460323737035677698","text":"with photo"}})");
    posted.heldUntil = shown({25, 50, 75});
    peer->queue(QStringLiteral("append"), appended);
    peer->queue(QStringLiteral("finalize"), finalized);
    peer->queue(QStringLiteral("tweet"), posted);
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(action, nullptr);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return action->isBusy(); }));
    ASSERT_TRUE(waitFor([&] { return peer->mediaRequests().size() >= 2; })); // initialize, append

    // While it uploads: its own presses are ignored, the other tweet key of
    // the account is not set up.
    const int initsBefore = peer->mediaRequests().size();
    tap(0, 0);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_FALSE(showsAlert(0, 0));

    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(0, 0); }, 20000));
    EXPECT_FALSE(action->isBusy());
    EXPECT_EQ(peer->mediaRequests().size(), initsBefore + 1); // finalize only
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "finalize"}));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(textOf(tweets()[0]), QStringLiteral("with photo"));
    EXPECT_EQ(mediaOf(tweets()[0]), QJsonArray{kTwitterMediaId});
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(peer->appended, file.readAll());
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_EQ(peer->refused, 0);
    // One segment: steps 1 to 3 of 4.
    EXPECT_TRUE(showedProgress(picturesSince(0, 0, before), 0, 0, {25, 50, 75}));
}

// Each upload step puts the key's cached picture with the progress look on
// the keypad, the percentage rounded up; a report without steps is ignored.
TEST_F(TweetKeys, ProgressReportsShowTheirPercentageRoundedUp)
{
    showKeys({{"2,1", key(kTweet, "", tweetSettings("plain"))}});
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({2, 1}));
    ASSERT_NE(action, nullptr);
    struct Row
    {
        int chunk;
        int nchunks;
        int percent; // -1: ignored
    };
    const Row rows[] = {{1, 3, 34}, {3, 3, 100}, {2, 4, 50}, {1, 0, -1}, {1, -2, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.chunk << " of " << row.nchunks);
        EXPECT_EQ(KA_PostTweet::ProgressPercent(row.chunk, row.nchunks), row.percent);
        const int before = imagesOf(2, 1);
        ASSERT_TRUE(QMetaObject::invokeMethod(action, "onTweetStatusProgress", Q_ARG(int, row.chunk),
                                              Q_ARG(int, row.nchunks), Q_ARG(QVariant, QVariant())));
        if (row.percent < 0) {
            settle(200);
            EXPECT_EQ(imagesOf(2, 1), before);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return imagesOf(2, 1) > before && idle(); }));
        EXPECT_TRUE(samePicture(panel(2, 1), progressLook(2, 1, row.percent)));
    }
}

// The account removed (or linked anew) during an upload deletes the instance
// the key waits on; no result comes, and the key must not stay busy.
TEST_F(TweetKeys, TheKeyIsNoLongerBusyWhenTheInstanceItWaitsOnGoesAway)
{
    LogCapture log;
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))}});
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(action, nullptr);
    peer->queue(QStringLiteral("append"), delayed(FakeHttpResponse::json(200, R"({"data":{"expires_at":1}})"), 4000));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return action->isBusy(); }));
    ASSERT_TRUE(waitFor([&] { return peer->mediaRequests().size() >= 2; }));

    accounts->RemoveAccount(accounts->FindAccount(AccountTypeTwitter, kUserId));
    accounts->RecreateServiceInstancesForType(AccountTypeTwitter);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitFor([&] { return !action->isBusy(); }));
    EXPECT_TRUE(log.contains("The Twitter instance went away during the upload"));

    // The next press reaches the key, which has no account any more.
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_TRUE(tweets().isEmpty());
}

TEST_F(TweetKeys, TheAttachmentPictureGivesWayToTheUsersOwnImage)
{
    struct Row
    {
        const char* attachment;
        const char* stateImage;
        bool custom;
    };
    const Row rows[] = {{"/tmp/a.png", "", true}, {"/tmp/a.png", "mine.png", false}, {"", "", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stateImage);
        auto record = KTXProfileActionSettings::Create(kTweet, "", 1);
        record->SetStateImage(0, row.stateImage);
        std::unique_ptr<KTXAction> action(KTXActionCreator::CreateActionWithDefaultSettings(kTweet, ""));
        ASSERT_NE(action, nullptr);
        action->CreateSettingsRecord(record.get());
        action->setSettings(nlohmann::json{{"attachPatch", row.attachment}});
        QPixmap picture;
        EXPECT_EQ(action->customImage(picture, true), row.custom);
        if (row.custom) {
            EXPECT_EQ(picture.width(), 72);
        }
    }
}

TEST_F(TweetKeys, ErrorEightyNineSignsInAgainAndPostsTheTweetAgain)
{
    // The sign-in runs in a stand-in of the desktop's browser, with the
    // callback on a port of the test's own.
    SignInPort port;
    StandInBrowser browser;
    LogCapture log;
    showKeys({{"0,0", key(kTweet, "", tweetSettings("after sign-in"))}});
    peer->queue(QStringLiteral("tweet"), TwitterPeer::problem(401, "Unauthorized", "Unauthorized"));
    tap(0, 0);
    // The browser runs the whole exchange by itself (the peer's authorize
    // page redirects at once); the account's new instance posts the tweet
    // again, and its result reaches the key.
    ASSERT_TRUE(waitFor([&] { return tweets().size() >= 2 && showsSuccess(0, 0); }, 60000));
    EXPECT_TRUE(log.contains("Got Twitter error that requires relinking"));
    ASSERT_EQ(directory.relinks.size(), 1);
    EXPECT_TRUE(directory.relinks[0].fresh);
    EXPECT_EQ(directory.relinks[0].lastQuery.toMap().value(QStringLiteral("LastTweetMessage")).toString(),
              QStringLiteral("after sign-in"));
    EXPECT_EQ(textOf(tweets()[1]), QStringLiteral("after sign-in"));
    QString token;
    EXPECT_TRUE(peer->signatureValid(peer->api, tweets()[1], &token));
    EXPECT_EQ(token, QStringLiteral("access-1"));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    EXPECT_EQ(browser.opened().size(), 1);
}

// A service that refuses every tweet whatever token it carries: the press
// signs in once, the tweet goes out again with the new token and meets the
// refusal again, and the key shows the alert instead of opening sign-in
// after sign-in.
TEST_F(TweetKeys, AServiceThatRefusesEveryTokenGetsOneSignInPerPressAndTheAlert)
{
    SignInPort port;
    StandInBrowser browser;
    LogCapture log;
    showKeys({{"0,0", key(kTweet, "", tweetSettings("refused"))}});
    for (int i = 0; i < 40; ++i)
        peer->queue(QStringLiteral("tweet"), TwitterPeer::problem(401, "Unauthorized", "Unauthorized"));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0) || browser.opened().size() > 1; }, 60000));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(showsAlert(0, 0));
    ASSERT_EQ(directory.relinks.size(), 1);
    EXPECT_TRUE(directory.relinks[0].fresh);
    EXPECT_TRUE(log.contains("The request was refused again after its account was linked anew; not linked again"));
    ASSERT_EQ(tweets().size(), 2);
    QString token;
    EXPECT_TRUE(peer->signatureValid(peer->api, tweets()[1], &token));
    EXPECT_EQ(token, QStringLiteral("access-1"));
}

// X lets such applications change no display name: the key shows the
// alert at once, says why in the log, sends nothing and asks for no new
// sign-in.
TEST_F(TweetKeys, ANameKeyFailsAtOnceWithoutARequestAndNeverAdoptsTheOnlyAccount)
{
    showKeys({{"0,0", key(kName, "", nameSettings("Tess on air"))},
              {"1,0", key(kName, "", nameSettings("Nobody", ""))},
              {"2,0", key(kTweet, "", tweetSettings("adopted", "", ""))}});
    LogCapture log;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlertLook(0, 0); }));
    EXPECT_TRUE(log.contains("X offers applications no way to change the profile's display name"));
    EXPECT_TRUE(log.contains("Got Twitter error 453"));
    EXPECT_TRUE(peer->api.requests().isEmpty());
    EXPECT_TRUE(directory.relinks.isEmpty());

    // The name key without account stays without; the tweet key took the
    // only account when its page was shown.
    EXPECT_TRUE(dynamic_cast<KA_TwitterName*>(model->GetActionAtPosition({1, 0}))->accountId.isEmpty());
    EXPECT_EQ(dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({2, 0}))->accountId, kUserId);
    clock += 10000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_TRUE(peer->api.requests().isEmpty());
}

// In a routine a tweet goes out without gap or mark; a name change is
// dropped when the routine is built.
TEST_F(TweetKeys, RoutineStepsTweetWithoutGapAndNeverChangeTheName)
{
    const std::string steps = "[" + routinestest::item(kTweet, tweetSettings("from a routine")) + "," +
                              routinestest::item(kName, nameSettings("Never")) + "]";
    showKeys({{"0,0", key("com.korvain.tessalypad.multiactions.routine", "", R"({"Routine":)" + steps + "}")}});
    auto* routine = dynamic_cast<KA_MultiActions*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(routine, nullptr);
    ASSERT_EQ(routine->GetSteps().size(), 1u);
    EXPECT_NE(dynamic_cast<KA_PostTweet*>(routine->GetSteps()[0]), nullptr);

    setStamp(AccountTypeTwitter, kUserId, clock); // a key's tweet would be refused now
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return tweets().size() == 1; }));
    EXPECT_EQ(textOf(tweets()[0]), QStringLiteral("from a routine"));
    settle(300);
    EXPECT_EQ(peer->api.requests().size(), 1);
    EXPECT_EQ(stampOf(AccountTypeTwitter, kUserId), clock);
}

// Bad input: the results the rules give, logged, nothing more.
TEST_F(TweetKeys, BadInputEndsInTheRulesResults)
{
    const QString vanished = media.filePath(QStringLiteral("gone.png"));
    showKeys({{"0,0", key(kTweet, "", tweetSettings("odd error"))},
              {"1,0", key(kTweet, "", tweetSettings("vanished", vanished.toStdString()))},
              {"2,0", key(kTweet, "", tweetSettings(""))},
              {"3,0", key(kTweet, "", R"({"accountId":4242,"msg":["x"],"attachPatch":7})")},
              {"4,0", key(kTweet, "", tweetSettings("dropped"))}});
    LogCapture log;
    peer->queue(
        QStringLiteral("tweet"),
        TwitterPeer::problem(403, "Forbidden", "You are not allowed to create a Tweet with duplicate content."));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_TRUE(log.contains("Got Twitter error 403"));
    EXPECT_TRUE(log.contains("You are not allowed to create a Tweet with duplicate content."));
    EXPECT_TRUE(directory.relinks.isEmpty());

    // The media file is gone: the tweet fails rather than going out without
    // it, and nothing is sent.
    clock += 30000;
    const int before = peer->api.requests().size();
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlertLook(1, 0); }));
    EXPECT_TRUE(log.contains("Could not upload twitter attachment because of invalid file path"));
    EXPECT_EQ(peer->api.requests().size(), before);
    EXPECT_FALSE(model->GetActionAtPosition({1, 0})->isBusy());

    // An empty text and settings of the wrong types: not set up.
    for (int column : {2, 3}) {
        tap(column, 0);
        ASSERT_TRUE(waitFor([&] { return showsAlert(column, 0); }));
    }
    auto* wrong = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({3, 0}));
    EXPECT_TRUE(wrong->accountId == kUserId); // adopted: its own id was no text
    EXPECT_TRUE(wrong->msg.isEmpty());
    EXPECT_TRUE(wrong->attachPatch.isEmpty());

    // The peer drops the connection in the middle of its answer.
    clock += 30000;
    FakeHttpResponse dropped = FakeHttpResponse::json(201, R"({"data":{"id":"1","text":"xxxxxxxxxxxxxxxx"}})");
    dropped.dropMidBody = true;
    peer->queue(QStringLiteral("tweet"), dropped);
    const int sent = tweets().size();
    tap(4, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(4, 0); }));
    EXPECT_EQ(tweets().size(), sent + 1);
    EXPECT_TRUE(directory.relinks.isEmpty());
}

// An attachment that the service does not take fails the key: no tweet
// goes out without it, the key is free again, and its next press uploads
// and posts as usual.
TEST_F(TweetKeys, AnAttachmentThatFailsToUploadFailsTheKeyAndPostsNothing)
{
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))}});
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(action, nullptr);
    LogCapture log;
    peer->queue(QStringLiteral("finalize"), TwitterPeer::problem(400, "Invalid Request", "The media is corrupt."));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlertLook(0, 0); }, 20000));
    EXPECT_FALSE(action->isBusy());
    EXPECT_TRUE(tweets().isEmpty());
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "finalize"}));
    EXPECT_TRUE(log.contains("The media is corrupt."));
    EXPECT_TRUE(directory.relinks.isEmpty());

    clock += 30000;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(0, 0); }, 20000));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(mediaOf(tweets()[0]), QJsonArray{kTwitterMediaId});
}

// Media that the service keeps processing past the bound (shortened here)
// fails the key instead of holding the account's tweet keys: the alert,
// nothing posted, the key free again, and the next tweet goes out.
TEST_F(TweetKeys, ProcessingPastItsBoundFailsTheKeyAndTheNextTweetGoesOut)
{
    KTXTwitter_SetProcessingLimitForTesting(1500);
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))},
              {"1,0", key(kTweet, "", tweetSettings("plain"))}});
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(action, nullptr);
    const QJsonObject running{{"state", "in_progress"}, {"check_after_secs", 1}};
    const auto processing = [&](const QJsonObject& info) {
        return FakeHttpResponse::json(
            200, QJsonDocument(QJsonObject{{"data", QJsonObject{{"id", kTwitterMediaId}, {"processing_info", info}}}})
                     .toJson(QJsonDocument::Compact));
    };
    peer->queue(QStringLiteral("finalize"), processing({{"state", "pending"}, {"check_after_secs", 1}}));
    for (int i = 0; i < 5; ++i)
        peer->queue(QStringLiteral("status"), processing(running));
    LogCapture log;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlertLook(0, 0); }, 20000));
    EXPECT_TRUE(log.contains("Twitter media processing did not finish within 1500 ms"));
    EXPECT_FALSE(action->isBusy());
    EXPECT_TRUE(tweets().isEmpty());
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "finalize", "status"}));
    EXPECT_TRUE(directory.relinks.isEmpty());

    clock += 30000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(1, 0); }, 20000));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(textOf(tweets()[0]), QStringLiteral("plain"));
}

// An answer that trickles in a byte at a time never falls silent long
// enough for the silence time-out: the overall limit ends it, the key shows
// the alert, and the next tweet goes out.
TEST_F(TweetKeys, ATricklingAnswerEndsAtTheOverallLimitAndTheNextTweetGoesOut)
{
    TricklingServer trickling;
    ASSERT_TRUE(trickling.start());
    KTXServiceEndpoint slow = peer->endpoint();
    slow.api = trickling.url();
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, slow);
    KTXServiceEndpoints_SetRequestLimitForTesting(1500);
    showKeys({{"0,0", key(kTweet, "", tweetSettings("slowly"))}});
    LogCapture log;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlertLook(0, 0); }, 30000));
    EXPECT_TRUE(log.contains("Twitter request ended: no answer within 1500 ms"));
    EXPECT_TRUE(directory.relinks.isEmpty());

    KTXServiceEndpoints_SetForTesting(AccountTypeTwitter, peer->endpoint());
    KTXServiceEndpoints_SetRequestLimitForTesting(0);
    clock += 10000;
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(0, 0); }));
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(textOf(tweets()[0]), QStringLiteral("slowly"));
}

} // namespace
