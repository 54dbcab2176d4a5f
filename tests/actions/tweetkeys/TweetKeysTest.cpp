// Tweet and Twitter-name keys on the simulated keypad, with a Twitter
// account linked at start from its stored tokens against the signing peers
// (API and upload hosts on 127.0.0.1, every signature checked).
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
#include "services/twitter/KTXTwitter.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace linkedkeystest;
using actionstest::key;

namespace {

constexpr char kTweet[] = "com.korvain.tessalypad.twitter.tweet";
constexpr char kName[] = "com.korvain.tessalypad.twitter.name";
const QString kUserId = QStringLiteral("4242");
const QString kStatusPath = QStringLiteral("/1.1/statuses/update.json");
const QString kProfilePath = QStringLiteral("/1.1/account/update_profile.json");
const QString kUploadPath = QStringLiteral("/1.1/media/upload.json");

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

FakeHttpResponse twitterError(int status, int code)
{
    return FakeHttpResponse::json(status,
                                  QStringLiteral(R"({"errors":[{"code":%1,"message":"no"}]})").arg(code).toUtf8());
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

    QList<FakeHttpRequest> tweets() const { return peer->api.requestsTo(kStatusPath); }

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
    EXPECT_EQ(tweets()[0].formValue(QStringLiteral("status")), QStringLiteral("Hello from the keypad"));
    EXPECT_TRUE(tweets()[0].formValue(QStringLiteral("media_ids")).isEmpty());
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_TRUE(peer->upload.requests().isEmpty());
    // The request stamped the account when it left.
    EXPECT_EQ(stampOf(AccountTypeTwitter, kUserId), clock);
}

// The gaps per kind: one account's stamp, then the second key pressed that
// long after it.
TEST_F(TweetKeys, GapsPerKindShareTheAccountsStamp)
{
    const QString photo = writeMedia();
    showKeys({{"0,0", key(kTweet, "", tweetSettings("plain"))},
              {"1,0", key(kTweet, "", tweetSettings("with photo", photo.toStdString()))},
              {"2,0", key(kName, "", nameSettings("Tess Ter"))}});
    struct Row
    {
        int column;
        qint64 elapsedMs;
        bool sent;
        const char* refusal; // the log line of a refusal
    };
    const Row rows[] = {
        {0, 4999, false, "Can't tweet in next 5secs!"},
        {0, 5000, true, nullptr},
        {1, 10000, false, "Can't tweet in next 20secs!"}, // 10 s is enough only without attachment
        {1, 20000, true, nullptr},
        {2, 1000, false, "Can't change twitter name in next 5secs!"},
        {2, 5000, true, nullptr},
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
        const int requests =
            tweets().size() + peer->api.requestsTo(kProfilePath).size() + peer->upload.requestsTo(kUploadPath).size();
        tap(row.column, 0);
        if (row.sent) {
            ++sent;
            ASSERT_TRUE(waitFor([&] { return showsSuccessLook(row.column, 0); }, 20000));
            EXPECT_GT(tweets().size() + peer->api.requestsTo(kProfilePath).size() +
                          peer->upload.requestsTo(kUploadPath).size(),
                      requests);
        } else {
            ASSERT_TRUE(waitFor([&] { return showsAlertLook(row.column, 0); }));
            settle(200);
            EXPECT_EQ(tweets().size() + peer->api.requestsTo(kProfilePath).size() +
                          peer->upload.requestsTo(kUploadPath).size(),
                      requests);
            EXPECT_TRUE(log.contains(row.refusal));
            // A refusal leaves the stamp alone.
            EXPECT_EQ(stampOf(AccountTypeTwitter, kUserId), stamped);
        }
    }
    EXPECT_EQ(sent, 3);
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

    // Each step of the upload waits a little, so that every look arrives.
    peer->queue(QStringLiteral("APPEND"), delayed(FakeHttpResponse::json(204, ""), 1500));
    peer->queue(QStringLiteral("FINALIZE"), delayed(FakeHttpResponse::json(200, R"({"media_id_string":"7"})"), 600));
    const int before = imagesOf(0, 0);
    auto* action = dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({0, 0}));
    ASSERT_NE(action, nullptr);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return action->isBusy(); }));
    ASSERT_TRUE(waitFor([&] { return peer->upload.requestsTo(kUploadPath).size() >= 2; })); // INIT, APPEND

    // While it uploads: its own presses are ignored, the other tweet key of
    // the account is not set up.
    const int initsBefore = peer->upload.requestsTo(kUploadPath).size();
    tap(0, 0);
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_FALSE(showsAlert(0, 0));

    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(0, 0); }, 20000));
    EXPECT_FALSE(action->isBusy());
    EXPECT_EQ(peer->upload.requestsTo(kUploadPath).size(), initsBefore + 1); // FINALIZE only
    ASSERT_EQ(tweets().size(), 1);
    EXPECT_EQ(tweets()[0].formValue(QStringLiteral("status")), QStringLiteral("with photo"));
    EXPECT_EQ(tweets()[0].formValue(QStringLiteral("media_ids")), QStringLiteral("7"));
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray appended;
    for (const FakeHttpRequest& request : peer->upload.requestsTo(kUploadPath))
        if (request.formValue(QStringLiteral("command")) == QLatin1String("APPEND"))
            appended += QByteArray::fromBase64(request.formValue(QStringLiteral("media_data")).toLatin1());
    EXPECT_EQ(appended, file.readAll());
    EXPECT_EQ(peer->badSignatures, 0);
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
    peer->queue(QStringLiteral("APPEND"), delayed(FakeHttpResponse::json(204, ""), 4000));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return action->isBusy(); }));
    ASSERT_TRUE(waitFor([&] { return peer->upload.requestsTo(kUploadPath).size() >= 2; }));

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
    peer->queue(kStatusPath, twitterError(401, 89));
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
    EXPECT_EQ(tweets()[1].formValue(QStringLiteral("status")), QStringLiteral("after sign-in"));
    QString token;
    EXPECT_TRUE(peer->signatureValid(peer->api, tweets()[1], &token));
    EXPECT_EQ(token, QStringLiteral("access-1"));
    EXPECT_EQ(peer->api.requestsTo(QStringLiteral("/oauth/access_token")).size(), 1);
    EXPECT_EQ(browser.opened().size(), 1);
}

TEST_F(TweetKeys, ANameChangeReachesTheProfileAndNeverAdoptsTheOnlyAccount)
{
    showKeys({{"0,0", key(kName, "", nameSettings("Tess on air"))},
              {"1,0", key(kName, "", nameSettings("Nobody", ""))},
              {"2,0", key(kTweet, "", tweetSettings("adopted", "", ""))}});
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    const QList<FakeHttpRequest> updates = peer->api.requestsTo(kProfilePath);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].formValue(QStringLiteral("name")), QStringLiteral("Tess on air"));
    EXPECT_EQ(peer->badSignatures, 0);

    // The name key without account stays without; the tweet key took the
    // only account when its page was shown.
    EXPECT_TRUE(dynamic_cast<KA_TwitterName*>(model->GetActionAtPosition({1, 0}))->accountId.isEmpty());
    EXPECT_EQ(dynamic_cast<KA_PostTweet*>(model->GetActionAtPosition({2, 0}))->accountId, kUserId);
    clock += 10000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    EXPECT_EQ(peer->api.requestsTo(kProfilePath).size(), 1);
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
    EXPECT_EQ(tweets()[0].formValue(QStringLiteral("status")), QStringLiteral("from a routine"));
    settle(300);
    EXPECT_TRUE(peer->api.requestsTo(kProfilePath).isEmpty());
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
    peer->queue(kStatusPath, twitterError(403, 187));
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_TRUE(log.contains("Got Twitter error 187"));
    EXPECT_TRUE(directory.relinks.isEmpty());

    // The media file is gone: the tweet goes out without media.
    clock += 30000;
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccessLook(1, 0); }));
    EXPECT_TRUE(log.contains("Could not upload twitter attachment because of invalid file path"));
    EXPECT_EQ(tweets().last().formValue(QStringLiteral("status")), QStringLiteral("vanished"));
    EXPECT_TRUE(tweets().last().formValue(QStringLiteral("media_ids")).isEmpty());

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
    FakeHttpResponse dropped = FakeHttpResponse::json(200, R"({"id_str":"1","padding":"xxxxxxxxxxxxxxxx"})");
    dropped.dropMidBody = true;
    peer->queue(kStatusPath, dropped);
    const int sent = tweets().size();
    tap(4, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(4, 0); }));
    EXPECT_EQ(tweets().size(), sent + 1);
    EXPECT_TRUE(directory.relinks.isEmpty());
}

} // namespace
