// The Twitter service against its signing peers: linking from stored tokens,
// tweets and name changes with their signatures and error numbers, the
// media table and the chunked upload with its fallbacks.
#include "TwitterPeer.h"

#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/twitter/KTXTwitter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Progress
{
    int chunk;
    int nchunks;
};

QVariantMap message(const QString& text, const QString& path = QString())
{
    return QVariantMap{{QStringLiteral("LastTweetMessage"), text}, {QStringLiteral("UploadMediaPath"), path}};
}

class Twitter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer = std::make_unique<TwitterPeer>();
        ASSERT_TRUE(peer->started());
        ASSERT_TRUE(dir.isValid());
        service = std::make_unique<KTXTwitter>(false);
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

    void TearDown() override
    {
        service.reset();
        peer.reset();
    }

    void linkStored(QVariantMap credentials = QVariantMap())
    {
        service->linkAccount(QStringLiteral("q"), KTXAccountsSettingsMap(),
                             credentials.isEmpty() ? peer->storedCredentials() : credentials, false);
        ASSERT_EQ(linked.size(), 1);
    }

    QString makeFile(const QString& name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray pattern;
        for (int i = 0; i < 251; ++i)
            pattern.append(char(i * 7 + 3));
        qint64 written = 0;
        while (written + pattern.size() <= size)
            written += file.write(pattern);
        file.write(pattern.left(int(size - written)));
        file.close();
        return path;
    }

    int tweet(const QVariantMap& m)
    {
        const int before = posted.size();
        service->postStatusUpdate(m);
        // A video of 10 MiB through the signing peer takes long on a busy
        // machine under the sanitizers.
        EXPECT_TRUE(waitUntil([&] { return posted.size() > before; }, 60000));
        return posted.isEmpty() ? 0 : posted.last().first;
    }

    QList<FakeHttpRequest> statusRequests() const
    {
        return peer->api.requestsTo(QStringLiteral("/1.1/statuses/update.json"));
    }

    QList<QString> uploadCommands() const
    {
        QList<QString> commands;
        for (const FakeHttpRequest& r : peer->upload.requests())
            commands.append(r.method == "GET" ? r.query.queryItemValue(QStringLiteral("command"))
                                              : r.formValue(QStringLiteral("command")));
        return commands;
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

TEST_F(Twitter, StoredTokensLinkWithoutWindowAndTweetsAndNameChangesGoOutSigned)
{
    linkStored();
    EXPECT_EQ(linked[0].first.toString(), QStringLiteral("q"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("displayName")).toString(), QStringLiteral("tess_ter"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("userId")).toString(), QStringLiteral("4242"));
    EXPECT_EQ(linked[0].second.value(QStringLiteral("token")).toMap(), peer->storedCredentials());
    EXPECT_GT(linked[0].second.value(QStringLiteral("createTime")).toLongLong(), 0);
    EXPECT_TRUE(peer->api.requestsTo(QStringLiteral("/oauth/request_token")).isEmpty());

    const QString text = QStringLiteral("Grüße & ~*+= 100% \"live\"!");
    EXPECT_EQ(tweet(message(text)), 0);
    EXPECT_EQ(posted.last().second.toMap(), message(text));
    ASSERT_EQ(statusRequests().size(), 1);
    EXPECT_EQ(statusRequests()[0].formValue(QStringLiteral("status")), text);
    EXPECT_FALSE(QUrlQuery(QString::fromLatin1(statusRequests()[0].body)).hasQueryItem(QStringLiteral("media_ids")));
    EXPECT_TRUE(peer->upload.requests().isEmpty());

    service->ChangeName(QStringLiteral("Tess Ter (live)"));
    ASSERT_TRUE(waitUntil([&] { return !names.isEmpty(); }));
    EXPECT_EQ(names[0], qMakePair(0, QStringLiteral("Tess Ter (live)")));
    const auto profile = peer->api.requestsTo(QStringLiteral("/1.1/account/update_profile.json"));
    ASSERT_EQ(profile.size(), 1);
    EXPECT_EQ(profile[0].formValue(QStringLiteral("name")), QStringLiteral("Tess Ter (live)"));
    EXPECT_EQ(peer->badSignatures, 0);
}

TEST_F(Twitter, AWrongTokenSecretIsRefusedByThePeerAsError89)
{
    QVariantMap credentials = peer->storedCredentials();
    credentials.insert(QStringLiteral("tokensecret.") + kTwitterConsumerKey, QStringLiteral("not-the-secret"));
    linkStored(credentials);
    EXPECT_EQ(tweet(message(QStringLiteral("x"))), 89);
    EXPECT_EQ(peer->badSignatures, 1);
}

TEST_F(Twitter, ErrorBodiesGiveTheServiceCodeOrTheNetworkErrorNeverZero)
{
    linkStored();
    struct Case
    {
        int status;
        QByteArray body;
        int expected;
    } cases[] = {
        {403, R"({"errors":[{"code":187,"message":"Status is a duplicate."}]})", 187},
        {401, R"({"errors":[{"code":89,"message":"Invalid or expired token."}]})", 89},
        {403, R"({"errors":[1,"x",{},{"code":186}]})", 186},
        {500, "not json", int(QNetworkReply::InternalServerError)},
        {403, R"({"errors":["x"]})", int(QNetworkReply::ContentAccessDenied)},
        {400, "", int(QNetworkReply::ProtocolInvalidOperationError)},
    };
    for (const Case& c : cases) {
        peer->queue(QStringLiteral("/1.1/statuses/update.json"), FakeHttpResponse::json(c.status, c.body));
        EXPECT_EQ(tweet(message(QStringLiteral("t"))), c.expected) << c.body.constData();
        EXPECT_EQ(posted.last().second.toMap(), message(QStringLiteral("t")));
        EXPECT_FALSE(service->isUploadingMedia());
    }
    EXPECT_EQ(posted.size(), int(sizeof(cases) / sizeof(cases[0])));

    FakeHttpResponse dropped = FakeHttpResponse::json(200, R"({"id_str":"1234567890"})");
    dropped.dropMidBody = true;
    peer->queue(QStringLiteral("/1.1/account/update_profile.json"), dropped);
    peer->queue(QStringLiteral("/1.1/account/update_profile.json"),
                FakeHttpResponse::json(401, R"({"errors":[{"code":89}]})"));
    service->ChangeName(QStringLiteral("a"));
    service->ChangeName(QStringLiteral("b"));
    ASSERT_TRUE(waitUntil([&] { return names.size() == 2; }));
    for (const auto& n : names)
        EXPECT_NE(n.first, 0) << n.second.toStdString();
}

TEST_F(Twitter, BeforeAnySignInTheHostCheckAnswers1235OrMinusOne)
{
    service->ChangeName(QStringLiteral("n"));
    service->postStatusUpdate(message(QStringLiteral("t")));
    ASSERT_EQ(names.size(), 1);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(names[0].first, 1235);
    EXPECT_EQ(posted[0].first, 1235);

    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& host) {
        QHostInfo info;
        info.setHostName(host);
        info.setError(QHostInfo::HostNotFound);
        info.setErrorString(QStringLiteral("not found"));
        return info;
    });
    service->ChangeName(QStringLiteral("n"));
    service->postStatusUpdate(message(QStringLiteral("t")));
    EXPECT_EQ(names.last().first, -1);
    EXPECT_EQ(posted.last().first, -1);
    service->linkAccount(QVariant(), KTXAccountsSettingsMap(), peer->storedCredentials(), false);
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(peer->api.requests().isEmpty());
}

TEST_F(Twitter, RepostChangesTheNameForTextTweetsForAMapAndIgnoresEmpty)
{
    linkStored();
    service->RepostLastMessage(QStringLiteral("New Name"));
    service->RepostLastMessage(QVariant(message(QStringLiteral("again"))));
    service->RepostLastMessage(QVariant());
    service->RepostLastMessage(QString());
    ASSERT_TRUE(waitUntil([&] { return names.size() == 1 && posted.size() == 1; }));
    EXPECT_EQ(names[0].second, QStringLiteral("New Name"));
    EXPECT_EQ(posted[0].second.toMap(), message(QStringLiteral("again")));
    EXPECT_EQ(peer->api.requests().size(), 2);
}

TEST_F(Twitter, MediaTableAcceptsEachKindUpToItsLimit)
{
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
        {"k.Mov", video, true, "tweet_video", "video/mov"},
        {"l.mov", video + 1, false, "", ""},
        {"m.txt", 10, false, "", ""},
        {"png", 10, false, "", ""},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(c.size));
        file.close();
        QString category, type;
        EXPECT_EQ(KTXTwitter::CheckMediaFile(path, &category, &type), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(category, QString::fromLatin1(c.category)) << c.name;
            EXPECT_EQ(type, QString::fromLatin1(c.type)) << c.name;
        }
    }
    QString category, type;
    EXPECT_FALSE(KTXTwitter::CheckMediaFile(dir.filePath(QStringLiteral("missing.png")), &category, &type));
}

TEST_F(Twitter, AVideoOfTwoSegmentsAndOneByteGoesInThreeAppendsWithProgress)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("clip.mp4"), 2 * qint64(KTXTwitter::kSegmentSize) + 1);
    EXPECT_EQ(tweet(message(QStringLiteral("with clip"), path)), 0);
    EXPECT_EQ(uploadCommands(), (QList<QString>{"INIT", "APPEND", "APPEND", "APPEND", "FINALIZE"}));
    const FakeHttpRequest init = peer->upload.requests()[0];
    EXPECT_EQ(init.formValue(QStringLiteral("total_bytes")), QStringLiteral("10485761"));
    EXPECT_EQ(init.formValue(QStringLiteral("media_type")), QStringLiteral("video/mp4"));
    EXPECT_EQ(init.formValue(QStringLiteral("media_category")), QStringLiteral("tweet_video"));
    EXPECT_EQ(peer->segmentIndexes, (QList<int>{0, 1, 2}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(peer->appended == file.readAll());
    QList<int> chunks;
    for (const Progress& p : progress) {
        chunks.append(p.chunk);
        EXPECT_EQ(p.nchunks, 6);
    }
    EXPECT_EQ(chunks, (QList<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(statusRequests().size(), 1);
    EXPECT_EQ(statusRequests()[0].formValue(QStringLiteral("media_ids")), QStringLiteral("7"));
    EXPECT_FALSE(service->isUploadingMedia());
    EXPECT_EQ(peer->badSignatures, 0);
}

TEST_F(Twitter, AnEmptyFileStillSendsOneEmptyAppend)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("empty.png"), 0);
    EXPECT_EQ(tweet(message(QStringLiteral("empty"), path)), 0);
    EXPECT_EQ(uploadCommands(), (QList<QString>{"INIT", "APPEND", "FINALIZE"}));
    EXPECT_EQ(peer->segmentIndexes, (QList<int>{0}));
    EXPECT_TRUE(peer->appended.isEmpty());
    EXPECT_EQ(statusRequests()[0].formValue(QStringLiteral("media_ids")), QStringLiteral("7"));
}

TEST_F(Twitter, AsynchronousProcessingPollsStatusUntilItSucceeds)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("anim.gif"), 1000);
    peer->queue(QStringLiteral("FINALIZE"),
                FakeHttpResponse::json(200, R"({"media_id_string":"7","processing_info":{"state":"pending"}})"));
    peer->queue(QStringLiteral("STATUS"), FakeHttpResponse::json(200, R"({"processing_info":{"state":"odd"}})"));
    service->postStatusUpdate(message(QStringLiteral("gif"), path));
    ASSERT_TRUE(waitUntil([&] { return service->statusPollIntervalMs() > 0; }));
    EXPECT_EQ(service->statusPollIntervalMs(), 1000); // no interval given: once a second, not a busy loop
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }, 20000));
    EXPECT_EQ(posted[0].first, 0);
    EXPECT_EQ(uploadCommands(), (QList<QString>{"INIT", "APPEND", "FINALIZE", "STATUS", "STATUS"}));
    const FakeHttpRequest status = peer->upload.requests().last();
    EXPECT_EQ(status.query.queryItemValue(QStringLiteral("media_id")), QStringLiteral("7"));
    EXPECT_EQ(statusRequests()[0].formValue(QStringLiteral("media_ids")), QStringLiteral("7"));
    EXPECT_EQ(service->statusPollIntervalMs(), -1);
    EXPECT_EQ(peer->badSignatures, 0);
}

TEST_F(Twitter, UploadFailuresFallBackToTheTweetWithoutMedia)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("pic.jpg"), 300);
    struct Case
    {
        const char* command;
        FakeHttpResponse response;
    } cases[] = {
        {"INIT", FakeHttpResponse::json(400, R"({"errors":[{"code":324}]})")},
        {"INIT", FakeHttpResponse::json(200, R"({"media_id":7})")},
        {"APPEND", FakeHttpResponse::json(500, "oops")},
        {"FINALIZE", FakeHttpResponse::json(400, R"({"errors":"none"})")},
        {"STATUS", FakeHttpResponse::json(200, R"({"processing_info":{"state":"failed","error":{"code":1,)"
                                               R"("name":"InvalidMedia","message":"bad"}}})")},
    };
    int n = 0;
    for (Case& c : cases) {
        if (QLatin1String(c.command) == QLatin1String("STATUS"))
            peer->queue(
                QStringLiteral("FINALIZE"),
                FakeHttpResponse::json(200, R"({"media_id_string":"7","processing_info":{"check_after_secs":1}})"));
        peer->queue(QString::fromLatin1(c.command), c.response);
        peer->api.clearRequests();
        EXPECT_EQ(tweet(message(QStringLiteral("text %1").arg(n), path)), 0) << c.command;
        ASSERT_EQ(statusRequests().size(), 1) << c.command;
        EXPECT_EQ(statusRequests()[0].formValue(QStringLiteral("status")), QStringLiteral("text %1").arg(n));
        EXPECT_FALSE(QUrlQuery(QString::fromLatin1(statusRequests()[0].body)).hasQueryItem(QStringLiteral("media_ids")))
            << c.command;
        EXPECT_FALSE(service->isUploadingMedia());
        ++n;
    }
    EXPECT_EQ(posted.size(), n);
}

TEST_F(Twitter, AnUploadEndingIn89ReportsItWithThePathAndEndsTheUpload)
{
    linkStored();
    const QString path = makeFile(QStringLiteral("pic.png"), 300);
    peer->queue(QStringLiteral("APPEND"), FakeHttpResponse::json(401, R"({"errors":[{"code":89}]})"));
    EXPECT_EQ(tweet(message(QStringLiteral("t"), path)), 89);
    EXPECT_EQ(posted[0].second.toMap(), message(QStringLiteral("t"), path));
    EXPECT_TRUE(statusRequests().isEmpty());
    EXPECT_FALSE(service->isUploadingMedia());
}

TEST_F(Twitter, UnusablePathsPostTheTextAlone)
{
    linkStored();
    QDir(dir.path()).mkdir(QStringLiteral("none"));
    makeFile(QStringLiteral("none/notes.txt"), 10);
    makeFile(QStringLiteral("none/big.png"), 5242881);
    const QString unreadable = makeFile(QStringLiteral("locked.png"), 10);
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    const bool canStillRead = QFile(unreadable).open(QIODevice::ReadOnly); // as root
    QStringList paths{dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("missing.png")),
                      dir.filePath(QStringLiteral("a.jpeg"))};
    if (!canStillRead)
        paths << unreadable;
    for (const QString& path : paths) {
        EXPECT_EQ(tweet(message(QStringLiteral("alone"), path)), 0) << path.toStdString();
        EXPECT_FALSE(
            QUrlQuery(QString::fromLatin1(statusRequests().last().body)).hasQueryItem(QStringLiteral("media_ids")));
    }
    EXPECT_TRUE(peer->upload.requests().isEmpty());
}

TEST_F(Twitter, AFolderUploadsOneOfItsAcceptableFiles)
{
    linkStored();
    QDir(dir.path()).mkdir(QStringLiteral("pics"));
    const QString a = makeFile(QStringLiteral("pics/a.png"), 100);
    const QString b = makeFile(QStringLiteral("pics/b.webp"), 200);
    makeFile(QStringLiteral("pics/c.txt"), 50);
    EXPECT_EQ(tweet(message(QStringLiteral("folder"), dir.filePath(QStringLiteral("pics")))), 0);
    const qint64 size = peer->appended.size();
    EXPECT_TRUE(size == 100 || size == 200);
    EXPECT_EQ(peer->upload.requests()[0].formValue(QStringLiteral("media_type")),
              size == 100 ? QStringLiteral("image/png") : QStringLiteral("image/webp"));
    (void)a;
    (void)b;
}

} // namespace
