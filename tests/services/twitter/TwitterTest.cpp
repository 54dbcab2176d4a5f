// The Twitter service against its signing peer, which speaks only the
// service's current interface: linking from stored tokens, tweets as signed
// JSON and their error numbers, the name change that X no longer allows,
// the media table and the chunked upload, whose failures fail the tweet.
#include "TwitterPeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitter/KTXTwitter.h"
#include "services/twitter/KTXTwitterTesting.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace {

// One statusProgress signal as the fixture records it; the signal's third argument is dropped. In
// the video test chunk counts from 1 and stops short of nchunks, so the two being equal is no sign
// of the end.
struct Progress
{
    int chunk;
    int nchunks;
};

// Builds the map postStatusUpdate takes. The service hands the same map back with its result and
// the tests compare it whole, so both keys are set even when there is no attachment and the path
// is empty.
QVariantMap message(const QString& text, const QString& path = QString())
{
    return QVariantMap{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), path}};
}

// The exact JSON a tweet must have. Without a media id the "media" member is left out altogether,
// so a text tweet that carried an empty "media" object would not compare equal.
QJsonObject tweetBody(const QString& text, const QString& mediaId = QString())
{
    QJsonObject body{{"text", text}};
    if (!mediaId.isEmpty())
        body.insert("media", QJsonObject{{"media_ids", QJsonArray{mediaId}}});
    return body;
}

// A 200 answer for the finalize and status steps. It carries the id the peer gives its uploads, so
// that the polls which follow ask for the same media; an empty processingInfo leaves the member
// out, which means there is nothing left to process.
FakeHttpResponse mediaAnswer(const QJsonObject& processingInfo)
{
    QJsonObject data{{"id", kTwitterMediaId}, {"media_key", "3_" + kTwitterMediaId}};
    if (!processingInfo.isEmpty())
        data.insert("processing_info", processingInfo);
    return FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"data", data}}).toJson());
}

// Links a service to a fresh peer for each test and records its signals in lists. Tests start
// something, wait until a list grows, then check both the recorded signals and the requests that
// reached the peer.
class Twitter : public ::testing::Test
{
protected:
    // The peer comes first, since the program's Twitter endpoint holds its addresses while it
    // lives. A failed ASSERT here keeps the test body from running, but TearDown still runs.
    void SetUp() override
    {
        peer = std::make_unique<TwitterPeer>();
        ASSERT_TRUE(peer->started());
        ASSERT_TRUE(dir.isValid());
        service = std::make_unique<KTXTwitter>(false);
        // These connections have no receiver object, so they last as long as the service. The
        // lambdas write to lists declared after the service, which are therefore destroyed before
        // it; the reset in TearDown is what ends the service while the lists still exist.
        QObject::connect(service.get(), &KTXServiceInstance::linkingSucceeded,
                         [this](QVariant q, KTXAccountsSettingsMap s) {
                             linked.append({q, s});
                         });
        QObject::connect(service.get(), &KTXServiceInstance::linkingFailed, [this] { ++failed; });
        QObject::connect(service.get(), &KTXTwitter::statusPosted, [this](int n, QVariant m) {
            posted.append({n, m});
        });
        QObject::connect(service.get(), &KTXTwitter::nameChanged, [this](int n, QString name) {
            names.append({n, name});
        });
        QObject::connect(service.get(), &KTXTwitter::statusProgress, [this](int c, int n, QVariant) {
            progress.append({c, n});
        });
    }

    // The service goes before the peer it talks to. The processing limit is not part of the
    // service object, so it is set back to 0, the built-in bound, or the next test would run with
    // a shortened one.
    void TearDown() override
    {
        service.reset();
        peer.reset();
        KTXTwitter_SetProcessingLimitForTesting(0);
    }

    // Links from tokens, without a fresh login; an empty map stands for the credentials the peer
    // knows. Tests that need a linked service call this before their first tweet.
    void linkStored(QVariantMap credentials = QVariantMap())
    {
        service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap(),
                             credentials.isEmpty() ? peer->storedCredentials() : credentials, false);
        // Once the host lookup has answered.
        ASSERT_TRUE(waitUntil([&] { return !linked.isEmpty(); }));
        // Delivers what is already pending, so that a second linkingSucceeded for the same link
        // would be counted by the size check below.
        QCoreApplication::processEvents();
        ASSERT_EQ(linked.size(), 1);
    }

    // Writes a file of exactly size bytes into the test's temporary folder and returns its path. A
    // name with a folder in it, such as "pics/a.png", needs that folder made beforehand. Size 0
    // gives an empty file.
    QString makeFile(const QString& name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray pattern;
        // The pattern's 251 bytes all differ, and its length does not divide a segment: 5242880 is
        // 20887 patterns and 243 bytes, so the second segment starts 243 bytes into the pattern.
        // Two swapped or repeated segments thus change the content, which a pattern of 256 bytes
        // would hide.
        for (int i = 0; i < 251; ++i)
            pattern.append(char(i * 7 + 3));
        qint64 written = 0;
        while (written + pattern.size() <= size)
            written += file.write(pattern);
        // The rest is shorter than one pattern, so it fits an int: a file of 300 bytes is one
        // whole pattern and 49 bytes more.
        file.write(pattern.left(int(size - written)));
        file.close();
        return path;
    }

    // Posts and waits for the one result, returning its number (0 is success). On a timeout it
    // returns 0 as well, but the EXPECT_TRUE has already failed the test by then.
    int tweet(const QVariantMap& m)
    {
        // Taken before the call, because the result may be signalled before postStatusUpdate
        // returns.
        const int before = posted.size();
        service->postStatusUpdate(m);
        // A video of 10 MiB through the signing peer takes long on a busy
        // machine under the sanitizers (more than a minute beside 19 other
        // copies and busy loops); the result comes all the same, each
        // request being bounded by the service itself.
        EXPECT_TRUE(waitUntil([&] { return posted.size() > before; }, 300000));
        return posted.size() > before ? posted.last().first : 0;
    }

    std::unique_ptr<TwitterPeer> peer;
    std::unique_ptr<KTXTwitter> service;
    QTemporaryDir dir;
    QList<QPair<QVariant, KTXAccountsSettingsMap>> linked;
    int failed = 0;
    QList<QPair<int, QVariant>> posted;
    QList<QPair<int, QString>> names;
    QList<Progress> progress;
};

TEST_F(Twitter, StoredTokensLinkWithoutWindowAndATweetGoesOutAsSignedJson)
{
    linkStored();
    EXPECT_EQ(linked[0].first.toString(), QStringLiteral("q"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("displayName")).toString(), QStringLiteral("tess_ter"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("userId")).toString(), QStringLiteral("4242"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("token")).toMap(), peer->storedCredentials());
    EXPECT_GT(linked[0].second.value(QStringLiteral("createTime")).toLongLong(), 0);
    // Linking from stored tokens sent nothing, so the single request counted further down is the
    // tweet itself.
    EXPECT_TRUE(peer->api.requests().isEmpty());

    // Holds letters outside ASCII, characters that mean something in a form or a query, and quotes
    // that JSON has to escape. The peer must read back exactly this text, and the signature must
    // hold beside it.
    const QString text = QStringLiteral("Grüße & ~*+= 100% \"live\"!");
    EXPECT_EQ(tweet(message(text)), 0);
    EXPECT_EQ(posted.last().second.toMap(), message(text));
    ASSERT_EQ(peer->api.requests().size(), 1);
    const FakeHttpRequest request = peer->tweets().value(0);
    EXPECT_TRUE(request.header("content-type").startsWith("application/json"));
    EXPECT_EQ(TwitterPeer::json(request), tweetBody(text));
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_EQ(peer->refused, 0);
}

// X lets applications of the self-serve access levels change no display
// name: the key fails without sending anything, signed in or not, and asks
// for no sign-in either.
TEST_F(Twitter, TheNameChangeFailsAtOnceWithoutARequest)
{
    LogCapture log;
    service->ChangeName(QStringLiteral("Before sign-in"));
    linkStored();
    service->ChangeName(QStringLiteral("Tess Ter (live)"));
    // Given a string, RepostLastMessage takes it for a name and goes the way of ChangeName; given
    // a map, it posts a tweet.
    service->RepostLastMessage(QStringLiteral("Reposted"));
    // Nothing is waited for after the last two calls, so nameChanged has to be emitted before they
    // return.
    ASSERT_EQ(names.size(), 3);
    const QStringList expected{"Before sign-in", "Tess Ter (live)", "Reposted"};
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i].first, KTXTwitter::kNameChangeUnavailable);
        EXPECT_EQ(names[i].second, expected[i]);
    }
    EXPECT_TRUE(log.contains("X offers applications no way to change the profile's display name"));
    EXPECT_TRUE(peer->api.requests().isEmpty());
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(Twitter, AWrongTokenSecretIsRefusedByThePeerAsError89)
{
    QVariantMap credentials = peer->storedCredentials();
    // The token stays the one the peer knows and just its secret changes. The peer then computes
    // another signature than the one sent and refuses the request; a count of 1 also shows that
    // the service does not try again.
    credentials.insert(QStringLiteral("tokensecret.") + kTwitterConsumerKey, QStringLiteral("not-the-secret"));
    linkStored(credentials);
    EXPECT_EQ(tweet(message(QStringLiteral("x"))), 89);
    EXPECT_EQ(peer->badSignatures, 1);
}

// The service's problem objects: 401 asks for a new sign-in, anything else
// fails with its HTTP status and its detail in the log; a success without
// the post's id is no success.
TEST_F(Twitter, ProblemAnswersGiveTheirNumbersNeverZero)
{
    linkStored();
    // The expected number is the HTTP status itself, except for two cases: 401 becomes 89, and a
    // 201 without the post's id becomes kUnexpectedReply, since its status alone would pass for
    // success.
    struct Case
    {
        const char* what;
        FakeHttpResponse response;
        int expected;
        const char* logged;
    } cases[] = {
        {"401", TwitterPeer::problem(401, "Unauthorized", "Unauthorized"), 89, nullptr},
        {"403", TwitterPeer::problem(403, "Forbidden", "You are not allowed to create a Tweet with duplicate content."),
         403, "You are not allowed to create a Tweet with duplicate content."},
        {"429", TwitterPeer::problem(429, "Too Many Requests", "Too Many Requests"), 429, "Too Many Requests"},
        {"500 without JSON", FakeHttpResponse::json(500, "not json"), 500, nullptr},
        {"400 without body", FakeHttpResponse::json(400, ""), 400, nullptr},
        {"201 without id", FakeHttpResponse::json(201, R"({"data":{"text":"t"}})"), KTXTwitter::kUnexpectedReply,
         "without its id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // The peer gives a queued answer after the request has passed its shape and signature
        // checks, so each number below comes from how the service reads the answer.
        peer->queue(QStringLiteral("tweet"), c.response);
        EXPECT_EQ(tweet(message(QStringLiteral("t"))), c.expected);
        EXPECT_EQ(posted.last().second.toMap(), message(QStringLiteral("t")));
        EXPECT_FALSE(service->isUploadingMedia());
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }

    // A complete success whose connection breaks inside the body. The 201 has arrived but the id
    // cannot be relied on, so the result must be neither success nor a demand for a new sign-in;
    // which other number it is stays open.
    FakeHttpResponse dropped = FakeHttpResponse::json(201, R"({"data":{"id":"1234567890","text":"t"}})");
    dropped.dropMidBody = true;
    peer->queue(QStringLiteral("tweet"), dropped);
    const int number = tweet(message(QStringLiteral("t")));
    EXPECT_NE(number, 0);
    EXPECT_NE(number, 89);
    // Six cases and the broken answer make seven posts: no failure was sent again, which could
    // have posted a text twice.
    EXPECT_EQ(peer->tweets().size(), int(std::size(cases)) + 1);
}

TEST_F(Twitter, BeforeAnySignInTheHostCheckAnswers1235OrMinusOne)
{
    // The host is found but no account is linked yet, so the tweet ends with 1235. This has to run
    // before the lookup is replaced below.
    EXPECT_EQ(tweet(message(QStringLiteral("t"))), 1235);

    // From here on the lookup finds no host. The same tweet now gives -1, and linking fails
    // although the stored tokens are good.
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& host) {
        QHostInfo info;
        info.setHostName(host);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("not found"));
        return info;
    });
    EXPECT_EQ(tweet(message(QStringLiteral("t"))), -1);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), peer->storedCredentials(), false);
    ASSERT_TRUE(waitUntil([&] { return failed > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(linked.isEmpty());
    EXPECT_EQ(posted.size(), 2);
    EXPECT_TRUE(peer->api.requests().isEmpty());
}

TEST_F(Twitter, RepostTweetsForAMapAndIgnoresEmpty)
{
    linkStored();
    // One map with content, then an invalid variant, an empty string and an empty map. The last
    // three must cause neither a tweet nor a name change, so one post and one request are all that
    // may show.
    service->RepostLastMessage(QVariant(message(QStringLiteral("again"))));
    service->RepostLastMessage(QVariant());
    service->RepostLastMessage(QString());
    service->RepostLastMessage(QVariant(QVariantMap()));
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
    EXPECT_EQ(posted[0].second.toMap(), message(QStringLiteral("again")));
    EXPECT_EQ(peer->api.requests().size(), 1);
    EXPECT_TRUE(names.isEmpty());
}

// The built-in addresses: the API host of the current interface carries the
// tweets and the media upload alike.
TEST_F(Twitter, TheBuiltInAddressesAreTheCurrentApiHost)
{
    // Drops the peer's addresses in favour of the built-in ones. The test must send nothing after
    // this, as a request would go to the real host.
    KTXServiceEndpoints_ResetForTesting();
    const KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitter);
    EXPECT_EQ(endpoint.api, QUrl(QStringLiteral("https://api.x.com")));
    EXPECT_EQ(endpoint.upload, endpoint.api);
    EXPECT_EQ(endpoint.signIn.host(), QStringLiteral("api.x.com"));
}

TEST_F(Twitter, MediaTableAcceptsEachKindUpToItsLimit)
{
    // 5 MiB for images and 15 MiB for videos. GIFs share the video limit but have a category of
    // their own. The table tries a size at the limit and one byte above it.
    const qint64 image = 5242880, video = 15728640;
    struct Case
    {
        const char* name;
        qint64 size;
        bool accepted;
        const char* category;
        const char* type;
    } cases[] = {
        {"a.PNG", image, true, "tweet_image", "image/png"},
        {"b.png", image + 1, false, "", ""},
        {"c.jpg", image, true, "tweet_image", "image/jpeg"},
        {"d.jpeg", 10, false, "", ""},
        {"e.webp", image, true, "tweet_image", "image/webp"},
        {"f.webp", image + 1, false, "", ""},
        {"g.gif", video, true, "tweet_gif", "image/gif"},
        {"h.GIF", video + 1, false, "", ""},
        {"i.mp4", video, true, "tweet_video", "video/mp4"},
        {"j.mp4", video + 1, false, "", ""},
        {"k.Mov", video, true, "tweet_video", "video/quicktime"},
        {"l.mov", video + 1, false, "", ""},
        {"m.txt", 10, false, "", ""},
        {"png", 10, false, "", ""},
    };
    // The case of the extension does not matter ("a.PNG", "k.Mov"), but its spelling does: "jpg"
    // is accepted and "jpeg" is not, and the bare name "png" has no extension at all.
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file gets its size without any image or video data, so the check can go by name and
        // size alone; one that looked into the content would refuse these files.
        ASSERT_TRUE(file.resize(c.size));
        file.close();
        QString category, type;
        EXPECT_EQ(KTXTwitter::CheckMediaFile(path, &category, &type), c.accepted) << c.name;
        // What a refused file leaves in category and type is not laid down here, so callers should
        // read them after a true result.
        if (c.accepted) {
            EXPECT_EQ(category, QString::fromLatin1(c.category)) << c.name;
            EXPECT_EQ(type, QString::fromLatin1(c.type)) << c.name;
        }
    }
    QString category, type;
    EXPECT_FALSE(KTXTwitter::CheckMediaFile(dir.filePath(QStringLiteral("missing.png")), &category, &type));
}

// The peer processes a video after finalize: the tweet goes out only once a
// status poll has found it done.
TEST_F(Twitter, AVideoOfTwoSegmentsAndOneByteGoesUpInThreeAppendsAndIsPostedOnceProcessed)
{
    linkStored();
    // 2 * 5242880 + 1 = 10485761 bytes: two full segments and a third of a single byte, the
    // smallest size that needs three appends.
    const QString path = makeFile(QStringLiteral("clip.mp4"), 2 * qint64(KTXTwitter::kSegmentSize) + 1);
    EXPECT_EQ(tweet(message(QStringLiteral("with clip"), path)), 0);
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "append", "append", "finalize", "status"}));
    EXPECT_EQ(TwitterPeer::json(peer->mediaRequests()[0]),
              (QJsonObject{{"media_type", "video/mp4"}, {"total_bytes", 10485761}, {"media_category", "tweet_video"}}));
    EXPECT_EQ(peer->segmentIndexes, (QList<int>{0, 1, 2}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(peer->appended == file.readAll());
    QList<int> chunks;
    for (const Progress& p : progress) {
        chunks.append(p.chunk);
        EXPECT_EQ(p.nchunks, 6);
    }
    // Five reports of a total of 6, and the sixth does not come: statusPosted marks the end. The
    // total is not the number of requests either, which is seven here with the status poll and the
    // tweet.
    EXPECT_EQ(chunks, (QList<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(peer->tweets().size(), 1);
    EXPECT_EQ(TwitterPeer::json(peer->tweets()[0]), tweetBody(QStringLiteral("with clip"), kTwitterMediaId));
    EXPECT_FALSE(service->isUploadingMedia());
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_EQ(peer->refused, 0);
}

TEST_F(Twitter, AnEmptyImageStillSendsOneEmptyAppend)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("empty.png"), 0);
    EXPECT_EQ(tweet(message(QStringLiteral("empty"), path)), 0);
    // Zero bytes make zero segments when rounded up, yet one append with index 0 must go out
    // between initialize and finalize. An image needs no status poll.
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "finalize"}));
    EXPECT_EQ(peer->segmentIndexes, (QList<int>{0}));
    EXPECT_TRUE(peer->appended.isEmpty());
    EXPECT_EQ(TwitterPeer::json(peer->tweets()[0]), tweetBody(QStringLiteral("empty"), kTwitterMediaId));
    EXPECT_EQ(peer->refused, 0);
}

// Each answer says when to ask again; one without a time is asked again a
// second later, not in a tight loop.
TEST_F(Twitter, ProcessingIsPolledAtTheServicesIntervalsUntilItSucceeds)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("anim.gif"), 1000);
    // The finalize answer names no time, which gives the default of 1000 ms; the first poll's
    // answer asks for 2 seconds. The second poll finds nothing queued and gets the peer's default
    // answer, which reports the processing as done.
    peer->queue(QStringLiteral("finalize"), mediaAnswer({{"state", "pending"}}));
    peer->queue(QStringLiteral("status"), mediaAnswer({{"state", "in_progress"}, {"check_after_secs", 2}}));
    // Called directly, as tweet() would return after the last poll, when the intervals in between
    // can no longer be seen.
    service->postStatusUpdate(message(QStringLiteral("gif"), path));
    ASSERT_TRUE(waitUntil([&] { return service->statusPollIntervalMs() > 0; }));
    EXPECT_EQ(service->statusPollIntervalMs(), 1000);
    // Also ends when the tweet is already out, so that a service ignoring the 2 seconds fails the
    // checks instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return service->statusPollIntervalMs() == 2000 || !posted.isEmpty(); }));
    EXPECT_EQ(peer->mediaSteps().count(QStringLiteral("status")), 1);
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }, 20000));
    EXPECT_EQ(posted[0].first, 0);
    EXPECT_EQ(peer->mediaSteps(), (QStringList{"initialize", "append", "finalize", "status", "status"}));
    const FakeHttpRequest status = peer->mediaRequests().last();
    EXPECT_EQ(status.query.queryItemValue(QStringLiteral("media_id")), kTwitterMediaId);
    EXPECT_EQ(status.query.queryItemValue(QStringLiteral("command")), QStringLiteral("STATUS"));
    EXPECT_EQ(TwitterPeer::json(peer->tweets()[0]), tweetBody(QStringLiteral("gif"), kTwitterMediaId));
    EXPECT_EQ(service->statusPollIntervalMs(), -1);
    EXPECT_EQ(peer->badSignatures, 0);
    EXPECT_EQ(peer->refused, 0);
}

// Processing is bounded (10 minutes from the finalize answer): a time to
// ask again past the bound fails the tweet at once, without waiting for
// it, and so does processing that is still running when the next poll would
// pass it. Nothing is posted, the upload ends, and the next tweet goes out.
TEST_F(Twitter, ProcessingPastItsBoundFailsTheTweetAndTheNextGoesOut)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("clip.mp4"), 2000);
    // With the limit of 1500 ms the first poll is due at about 1000 ms and may go. Its answer asks
    // for another second, which would end at about 2000 ms, past the bound, so the tweet fails
    // after one poll.
    const QJsonObject running{{"state", "in_progress"}, {"check_after_secs", 1}};
    const struct
    {
        const char* what;
        int limitMs; // 0: the built-in 10 minutes
        QJsonObject finalizeInfo;
        int statusPolls;
    } cases[] = {
        {"asked to wait past the bound", 0, {{"state", "pending"}, {"check_after_secs", 601}}, 0},
        {"asked to wait for an age", 0, {{"state", "pending"}, {"check_after_secs", 1e15}}, 0},
        {"still running when the bound comes", 1500, {{"state", "pending"}, {"check_after_secs", 1}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KTXTwitter_SetProcessingLimitForTesting(c.limitMs);
        // The steps and tweets are read from the requests received, so each case starts from none.
        // As many status answers are queued as polls are expected, which leaves none over for the
        // next case.
        peer->api.clearRequests();
        peer->queue(QStringLiteral("finalize"), mediaAnswer(c.finalizeInfo));
        for (int i = 0; i < c.statusPolls; ++i)
            peer->queue(QStringLiteral("status"), mediaAnswer(running));
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(tweet(message(QStringLiteral("clip"), path)), KTXTwitter::kMediaProcessingTimedOut);
        // Far less than the 601 seconds asked for, so the service gave up on reading the answer
        // and did not wait first.
        EXPECT_LT(clock.elapsed(), 30000);
        EXPECT_EQ(peer->mediaSteps().count(QStringLiteral("status")), c.statusPolls);
        EXPECT_TRUE(log.contains(QStringLiteral("Twitter media processing did not finish within %1 ms")
                                     .arg(c.limitMs > 0 ? c.limitMs : 600000)
                                     .toStdString()));
        EXPECT_TRUE(peer->tweets().isEmpty());
        EXPECT_FALSE(service->isUploadingMedia());
        EXPECT_EQ(service->statusPollIntervalMs(), -1);
    }
    EXPECT_EQ(tweet(message(QStringLiteral("after all that"), makeFile(QStringLiteral("pic.png"), 300))), 0);
    ASSERT_EQ(peer->tweets().size(), 1);
    EXPECT_EQ(TwitterPeer::json(peer->tweets()[0]), tweetBody(QStringLiteral("after all that"), kTwitterMediaId));
}

// An attachment that does not go up fails the tweet: its text never goes
// out alone, the upload ends, and the next tweet goes out as usual.
TEST_F(Twitter, UploadFailuresFailTheTweetAndPostNothing)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("pic.jpg"), 300);
    const QJsonObject processing{{"state", "pending"}, {"check_after_secs", 1}};
    const QJsonObject failedProcessing{
        {"state", "failed"},
        {"error", QJsonObject{{"code", 1}, {"name", "InvalidMedia"}, {"message", "Unsupported image format"}}}};
    // Each case lets the upload run normally up to one step and has that step fail. With processes
    // set, finalize first answers "pending", since otherwise an image would be posted without a
    // poll.
    struct Case
    {
        const char* what;
        const char* step;
        FakeHttpResponse response;
        bool processes; // the finalize answer asks for status polls
        int expected;
    } cases[] = {
        {"initialize refused", "initialize", TwitterPeer::problem(400, "Invalid Request", "bad"), false, 400},
        {"initialize without id", "initialize", FakeHttpResponse::json(200, R"({"data":{}})"), false,
         KTXTwitter::kUnexpectedReply},
        {"initialize with a path for an id", "initialize",
         FakeHttpResponse::json(200, R"({"data":{"id":"../../../2/tweets"}})"), false, KTXTwitter::kUnexpectedReply},
        {"append fails", "append", FakeHttpResponse::json(500, "oops"), false, 500},
        {"append limited", "append", TwitterPeer::problem(429, "Too Many Requests", "Too Many Requests"), false, 429},
        {"finalize refused", "finalize", TwitterPeer::problem(400, "Invalid Request", "bad"), false, 400},
        {"finalize reports failed processing", "finalize", mediaAnswer(failedProcessing), false,
         KTXTwitter::kMediaProcessingFailed},
        {"processing fails", "status", mediaAnswer(failedProcessing), true, KTXTwitter::kMediaProcessingFailed},
        {"status refused", "status", TwitterPeer::problem(403, "Forbidden", "no"), true, 403},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.processes)
            peer->queue(QStringLiteral("finalize"), mediaAnswer(processing));
        peer->queue(QString::fromLatin1(c.step), c.response);
        // Clears the requests of the case before. The queued answers are kept by the peer, not by
        // its server, so they stay.
        peer->api.clearRequests();
        EXPECT_EQ(tweet(message(QStringLiteral("text"), path)), c.expected);
        EXPECT_EQ(posted.last().second.toMap(), message(QStringLiteral("text"), path));
        // The failing step is the last one sent: after a failed append, for example, no finalize
        // follows.
        EXPECT_EQ(peer->mediaSteps().last(), QString::fromLatin1(c.step));
        EXPECT_TRUE(peer->tweets().isEmpty());
        EXPECT_FALSE(service->isUploadingMedia());
        EXPECT_EQ(service->statusPollIntervalMs(), -1);
    }
    // Goes through the whole upload with the same file, which shows that no failure left state
    // behind that would block or spoil the next one.
    EXPECT_EQ(tweet(message(QStringLiteral("after all that"), path)), 0);
    EXPECT_EQ(TwitterPeer::json(peer->tweets().value(0)), tweetBody(QStringLiteral("after all that"), kTwitterMediaId));
    EXPECT_EQ(peer->refused, 0);
}

TEST_F(Twitter, AnUploadRefusedWith401ReportsItAs89WithThePath)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("pic.png"), 300);
    peer->queue(QStringLiteral("append"), TwitterPeer::problem(401, "Unauthorized", "Unauthorized"));
    // A 401 means the same during an upload as for the tweet itself. The whole message comes back,
    // path included, so nothing of it is lost when it has to be posted again.
    EXPECT_EQ(tweet(message(QStringLiteral("t"), path)), 89);
    EXPECT_EQ(posted[0].second.toMap(), message(QStringLiteral("t"), path));
    EXPECT_TRUE(peer->tweets().isEmpty());
    EXPECT_FALSE(service->isUploadingMedia());
}

// An attachment that names nothing usable fails the tweet before anything
// is sent.
TEST_F(Twitter, UnusableAttachmentsFailTheTweetWithoutARequest)
{
    linkStored();
    // A folder without a usable file: one has the wrong extension, the other is a single byte over
    // the image limit. It must be refused like a missing file.
    QDir(dir.path()).mkdir(QStringLiteral("none"));
    makeFile(QStringLiteral("none/notes.txt"), 10);
    makeFile(QStringLiteral("none/big.png"), 5242881);
    const QString unreadable = makeFile(QStringLiteral("locked.png"), 10);
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    // Root can read a file whatever its permissions, so the locked file joins the list just where
    // opening it really fails.
    const bool canStillRead = QFile(unreadable).open(QIODevice::ReadOnly); // as root
    QStringList paths{dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("missing.png")),
                      makeFile(QStringLiteral("a.jpeg"), 10)};
    if (!canStillRead)
        paths << unreadable;
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        LogCapture log;
        EXPECT_EQ(tweet(message(QStringLiteral("alone"), path)), KTXTwitter::kAttachmentUnusable);
        EXPECT_EQ(posted.last().second.toMap(), message(QStringLiteral("alone"), path));
        EXPECT_TRUE(
            log.contains("Could not upload twitter attachment because of invalid file path: " + path.toStdString()));
    }
    EXPECT_TRUE(peer->api.requests().isEmpty());
}

TEST_F(Twitter, AFolderUploadsOneOfItsAcceptableFiles)
{
    linkStored();
    QDir(dir.path()).mkdir(QStringLiteral("pics"));
    makeFile(QStringLiteral("pics/a.png"), 100);
    makeFile(QStringLiteral("pics/b.webp"), 200);
    makeFile(QStringLiteral("pics/c.txt"), 50);
    EXPECT_EQ(tweet(message(QStringLiteral("folder"), dir.filePath(QStringLiteral("pics")))), 0);
    // Either picture may be chosen, and the size tells which: 100 bytes is the PNG, 200 the WebP.
    // The sizes must stay different, and 50 would mean that the text file was taken.
    const qint64 size = peer->appended.size();
    EXPECT_TRUE(size == 100 || size == 200);
    EXPECT_EQ(TwitterPeer::json(peer->mediaRequests()[0]).value("media_type").toString(),
              size == 100 ? QStringLiteral("image/png") : QStringLiteral("image/webp"));
    EXPECT_EQ(TwitterPeer::json(peer->tweets()[0]), tweetBody(QStringLiteral("folder"), kTwitterMediaId));
}

} // namespace
