#include "TwitchPeer.h"

#include "services/twitch/KTXTwitch.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

const QString kClientId = QStringLiteral("twitch-test-client");
const QString kStoredAccess = QStringLiteral("stored-access-7f3c");
const QString kLogin = QStringLiteral("tess");
const QString kUserId = QStringLiteral("4711");

namespace {

const QString kStoredRefresh = QStringLiteral("stored-refresh-91ab");

} // namespace

// --- IrcPeer ---------------------------------------------------------------

IrcPeer::IrcPeer(bool tls) : ChatSocketPeer(tls ? Transport::TlsLines : Transport::Lines), mTls(tls) {}

QUrl IrcPeer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(mTls ? "ircs" : "irc").arg(port()));
}

QList<QByteArray> IrcPeer::commands(const QByteArray& verb) const
{
    QList<QByteArray> found;
    for (int connection = 0; connection < connections(); ++connection) {
        for (const QByteArray& line : lines(connection)) {
            if (line == verb || line.startsWith(verb + ' '))
                found << line;
        }
    }
    return found;
}

QStringList IrcPeer::messages() const
{
    QStringList texts;
    for (const QByteArray& line : commands("PRIVMSG"))
        texts << QString::fromUtf8(line.mid(line.indexOf(" :") + 2));
    return texts;
}

void IrcPeer::messageReceived(int connection, const QByteArray& line)
{
    if (!mCloseOn.isEmpty() && (line == mCloseOn || line.startsWith(mCloseOn + ' '))) {
        mCloseOn.clear();
        close(connection);
        return;
    }
    Registration& registration = mRegistrations[connection];
    if (line.startsWith("NICK "))
        registration.nick = line.mid(5);
    if (line.startsWith("USER "))
        registration.user = true;
    if (!registration.welcomed && !mHoldWelcome && !registration.nick.isEmpty() && registration.user)
        welcome(connection);
}

void IrcPeer::welcome(int connection)
{
    Registration& registration = mRegistrations[connection];
    registration.welcomed = true;
    send(connection, ":peer.test 001 " + registration.nick + " :Welcome to the test chat\r\n");
}

void IrcPeer::releaseWelcome()
{
    mHoldWelcome = false;
    for (int connection = 0; connection < connections(); ++connection) {
        const Registration registration = mRegistrations.value(connection);
        if (!registration.welcomed && !registration.nick.isEmpty() && registration.user && isOpen(connection))
            welcome(connection);
    }
}

// --- TwitchPeer ------------------------------------------------------------

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeHttpResponse jsonAnswer(int status, const QJsonObject& object)
{
    return FakeHttpResponse::json(status, compact(object));
}

// The JSON object of a request body sent as JSON, or an error answer.
bool jsonBody(const FakeHttpRequest& request, QJsonObject* object, FakeHttpResponse* refusal)
{
    if (!request.header("content-type").startsWith("application/json")) {
        *refusal = twitchError(400, "Bad Request", QStringLiteral("The body must be JSON (Content-Type)"));
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject()) {
        *refusal = twitchError(400, "Bad Request", QStringLiteral("The body is no JSON object"));
        return false;
    }
    *object = document.object();
    return true;
}

} // namespace

FakeHttpResponse twitchError(int status, const char* error, const QString& message)
{
    return jsonAnswer(status,
                      QJsonObject{{"error", QString::fromLatin1(error)}, {"status", status}, {"message", message}});
}

QStringList TwitchPeer::allScopes()
{
    return {QStringLiteral("user:read:email"),
            QStringLiteral("channel:manage:broadcast"),
            QStringLiteral("clips:edit"),
            QStringLiteral("channel:edit:commercial"),
            QStringLiteral("moderator:manage:chat_settings"),
            QStringLiteral("chat:edit"),
            QStringLiteral("chat:read")};
}

TwitchPeer::TwitchPeer(const QUrl& chat)
    : ChatServicePeer({AccountTypeTwitch, kClientId, QStringLiteral("twitch-test-secret"), QByteArray()})
{
    if (!id.start() || !start())
        return;
    addToken(kStoredAccess);
    oauth = std::make_unique<FakeOAuthServer>(id, kClientId, mService.clientSecret,
                                              QStringLiteral("http://127.0.0.1:8888"));
    oauth->alsoServe(QStringLiteral("/oauth2/authorize"), QStringLiteral("/oauth2/token"));
    oauth->setScopeList(true);
    id.route("GET", QStringLiteral("/oauth2/validate"), [this](const FakeHttpRequest& r) { return validate(r); });

    helix("GET", QStringLiteral("/helix/users"), QString(),
          [this](const FakeHttpRequest&, const QStringList& scopes) { return users(scopes); });
    helix("GET", QStringLiteral("/helix/games"), QString(),
          [this](const FakeHttpRequest& r, const QStringList&) { return gamesAnswer(r); });
    helix("PATCH", QStringLiteral("/helix/channels"), QStringLiteral("channel:manage:broadcast"),
          [this](const FakeHttpRequest& r, const QStringList&) { return patchChannel(r); });
    helix("POST", QStringLiteral("/helix/clips"), QStringLiteral("clips:edit"),
          [this](const FakeHttpRequest& r, const QStringList&) { return createClip(r); });
    helix("GET", QStringLiteral("/helix/clips"), QString(),
          [this](const FakeHttpRequest& r, const QStringList&) { return getClips(r); });
    helix("PATCH", QStringLiteral("/helix/chat/settings"), QStringLiteral("moderator:manage:chat_settings"),
          [this](const FakeHttpRequest& r, const QStringList&) { return patchChatSettings(r); });
    helix("POST", QStringLiteral("/helix/channels/commercial"), QStringLiteral("channel:edit:commercial"),
          [this](const FakeHttpRequest& r, const QStringList&) { return startCommercial(r); });
    helix("GET", QStringLiteral("/helix/streams"), QString(),
          [this](const FakeHttpRequest& r, const QStringList&) { return streams(r); });
    setChat(chat);
}

void TwitchPeer::addToken(const QString& token, const QStringList& scopes)
{
    mTokens.insert(token, scopes);
    mRevoked.remove(token);
}

bool TwitchPeer::knows(const QString& token, QStringList* scopes) const
{
    if (token.isEmpty() || mRevoked.contains(token))
        return false;
    if (mTokens.contains(token)) {
        *scopes = mTokens.value(token);
        return true;
    }
    if (oauth && oauth->isValidToken(token)) {
        *scopes = oauth->scopesOf(token);
        return true;
    }
    return false;
}

void TwitchPeer::helix(const QByteArray& method, const QString& path, const QString& scope, Handler handler)
{
    const QString key = routeKey(method, path);
    api.route(method, path, [this, key, scope, handler](const FakeHttpRequest& request) {
        FakeHttpResponse response;
        QStringList scopes;
        if (request.header("client-id") != kClientId.toUtf8()) {
            response = twitchError(401, "Unauthorized", QStringLiteral("Client ID is missing or not the token's"));
        } else if (!knows(requestToken(request), &scopes)) {
            response = twitchError(401, "Unauthorized", QStringLiteral("Invalid OAuth token"));
        } else if (mRateRemaining <= 0) {
            response = twitchError(429, "Too Many Requests", QStringLiteral("Too Many Requests"));
        } else if (!scope.isEmpty() && !scopes.contains(scope)) {
            --mRateRemaining;
            response = twitchError(401, "Unauthorized", QStringLiteral("Missing scope: ") + scope);
        } else {
            --mRateRemaining;
            response = scripted(key, [&] { return handler(request, scopes); });
        }
        const qint64 reset = QDateTime::currentSecsSinceEpoch() + 60;
        response.headers << qMakePair(QByteArray("Ratelimit-Limit"), QByteArray("800"))
                         << qMakePair(QByteArray("Ratelimit-Remaining"), QByteArray::number(qMax(0, mRateRemaining)))
                         << qMakePair(QByteArray("Ratelimit-Reset"), QByteArray::number(reset));
        return response;
    });
}

FakeHttpResponse TwitchPeer::validate(const FakeHttpRequest& request)
{
    QStringList scopes;
    if (!knows(requestToken(request, {"OAuth"}), &scopes))
        return jsonAnswer(401, QJsonObject{{"status", 401}, {"message", "invalid access token"}});
    return scripted(QStringLiteral("GET /oauth2/validate"), [&] {
        return jsonAnswer(200, QJsonObject{{"client_id", kClientId},
                                           {"login", kLogin},
                                           {"scopes", QJsonArray::fromStringList(scopes)},
                                           {"user_id", kUserId},
                                           {"expires_in", 3600}});
    });
}

FakeHttpResponse TwitchPeer::users(const QStringList& scopes) const
{
    QJsonObject user{{"id", kUserId},
                     {"login", kLogin},
                     {"display_name", "Tess"},
                     {"type", ""},
                     {"broadcaster_type", "partner"},
                     {"description", ""},
                     {"profile_image_url", "https://img/tess.png"},
                     {"offline_image_url", ""},
                     {"view_count", 0},
                     {"created_at", "2016-01-02T03:04:05Z"}};
    // The address only with its scope.
    if (scopes.contains(QStringLiteral("user:read:email")))
        user.insert(QStringLiteral("email"), QStringLiteral("tess@example.com"));
    return jsonAnswer(200, QJsonObject{{"data", QJsonArray{user}}});
}

FakeHttpResponse TwitchPeer::gamesAnswer(const FakeHttpRequest& request) const
{
    if (!request.query.hasQueryItem(QStringLiteral("name")) && !request.query.hasQueryItem(QStringLiteral("id")))
        return twitchError(400, "Bad Request", QStringLiteral("Missing required parameter \"name\" or \"id\""));
    const QString name = request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    QJsonArray found;
    for (auto it = games.constBegin(); it != games.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            found.append(QJsonObject{{"id", it.value()}, {"name", it.key()}, {"box_art_url", ""}, {"igdb_id", ""}});
    }
    return jsonAnswer(200, QJsonObject{{"data", found}});
}

FakeHttpResponse TwitchPeer::patchChannel(const FakeHttpRequest& request)
{
    if (request.query.queryItemValue(QStringLiteral("broadcaster_id")) != kUserId)
        return twitchError(401, "Unauthorized",
                           QStringLiteral("The ID in broadcaster_id must match the user ID in the access token"));
    QJsonObject body;
    FakeHttpResponse refusal;
    if (!jsonBody(request, &body, &refusal))
        return refusal;
    if (!body.contains(QStringLiteral("game_id")) && !body.contains(QStringLiteral("title")) &&
        !body.contains(QStringLiteral("broadcaster_language")) && !body.contains(QStringLiteral("delay")) &&
        !body.contains(QStringLiteral("tags")))
        return twitchError(400, "Bad Request", QStringLiteral("The request must update at least one field"));
    if (body.contains(QStringLiteral("title"))) {
        const QJsonValue title = body.value(QStringLiteral("title"));
        if (!title.isString() || title.toString().isEmpty())
            return twitchError(400, "Bad Request", QStringLiteral("The title must not be empty"));
    }
    if (body.contains(QStringLiteral("game_id"))) {
        const QJsonValue game = body.value(QStringLiteral("game_id"));
        if (!game.isString() || (!game.toString().isEmpty() && game.toString() != QLatin1String("0") &&
                                 !games.values().contains(game.toString())))
            return twitchError(400, "Bad Request", QStringLiteral("The game_id is not valid"));
        channel.gameId = game.toString();
    }
    if (body.contains(QStringLiteral("title")))
        channel.title = body.value(QStringLiteral("title")).toString();
    FakeHttpResponse done;
    done.status = 204;
    return done;
}

FakeHttpResponse TwitchPeer::createClip(const FakeHttpRequest& request)
{
    if (request.query.queryItemValue(QStringLiteral("broadcaster_id")) != kUserId)
        return twitchError(403, "Forbidden", QStringLiteral("The broadcaster does not allow this clip"));
    if (!channel.live)
        return twitchError(404, "Not Found", QStringLiteral("Clipping is not possible for an offline channel."));
    const QString clip = QStringLiteral("Clip%1").arg(++channel.clips);
    clips.insert(clip, clipLookupsBeforeListed);
    return jsonAnswer(
        202, QJsonObject{
                 {"data", QJsonArray{QJsonObject{
                              {"id", clip}, {"edit_url", QStringLiteral("https://clips.test/%1/edit").arg(clip)}}}}});
}

FakeHttpResponse TwitchPeer::getClips(const FakeHttpRequest& request)
{
    const QStringList ids = request.query.allQueryItemValues(QStringLiteral("id"), QUrl::FullyDecoded);
    const int selectors = (ids.isEmpty() ? 0 : 1) + int(request.query.hasQueryItem(QStringLiteral("broadcaster_id"))) +
                          int(request.query.hasQueryItem(QStringLiteral("game_id")));
    if (selectors != 1)
        return twitchError(400, "Bad Request",
                           QStringLiteral("The request must specify exactly one of id, broadcaster_id or game_id"));
    if (ids.isEmpty())
        return twitchError(400, "Bad Request", QStringLiteral("This peer lists clips by id only"));
    QJsonArray data;
    for (const QString& id : ids) {
        auto it = clips.find(id);
        if (it == clips.end() || it.value() < 0)
            continue;
        if (it.value() > 0) {
            --it.value();
            continue;
        }
        data.append(QJsonObject{{"id", id},
                                {"url", QStringLiteral("https://clips.test/%1").arg(id)},
                                {"embed_url", QStringLiteral("https://clips.test/embed?clip=%1").arg(id)},
                                {"broadcaster_id", kUserId},
                                {"broadcaster_name", "Tess"},
                                {"creator_id", kUserId},
                                {"creator_name", "Tess"},
                                {"video_id", ""},
                                {"game_id", channel.gameId},
                                {"language", "en"},
                                {"title", channel.title},
                                {"view_count", 0},
                                {"created_at", "2024-01-02T03:04:05Z"},
                                {"thumbnail_url", ""},
                                {"duration", 30},
                                {"vod_offset", QJsonValue()},
                                {"is_featured", false}});
    }
    return jsonAnswer(200, QJsonObject{{"data", data}, {"pagination", QJsonObject()}});
}

QJsonObject TwitchPeer::chatSettings() const
{
    return QJsonObject{
        {"broadcaster_id", kUserId},
        {"moderator_id", kUserId},
        {"slow_mode", channel.slowMode},
        {"slow_mode_wait_time", channel.slowMode ? QJsonValue(channel.slowWait) : QJsonValue()},
        {"follower_mode", channel.followerMode},
        {"follower_mode_duration", channel.followerMode ? QJsonValue(channel.followerMinutes) : QJsonValue()},
        {"subscriber_mode", channel.subscriberMode},
        {"emote_mode", channel.emoteMode},
        {"unique_chat_mode", false},
        {"non_moderator_chat_delay", false},
        {"non_moderator_chat_delay_duration", QJsonValue()}};
}

FakeHttpResponse TwitchPeer::patchChatSettings(const FakeHttpRequest& request)
{
    if (request.query.queryItemValue(QStringLiteral("moderator_id")) != kUserId)
        return twitchError(401, "Unauthorized",
                           QStringLiteral("The ID in moderator_id must match the user ID in the access token"));
    if (request.query.queryItemValue(QStringLiteral("broadcaster_id")) != kUserId)
        return twitchError(403, "Forbidden",
                           QStringLiteral("The user in moderator_id is not one of the broadcaster's moderators"));
    QJsonObject body;
    FakeHttpResponse refusal;
    if (!jsonBody(request, &body, &refusal))
        return refusal;
    Channel next = channel;
    const auto flag = [&](const char* name, bool* out) {
        const QJsonValue value = body.value(QLatin1String(name));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return false;
        *out = value.toBool();
        return true;
    };
    if (!flag("slow_mode", &next.slowMode) || !flag("follower_mode", &next.followerMode) ||
        !flag("subscriber_mode", &next.subscriberMode) || !flag("emote_mode", &next.emoteMode))
        return twitchError(400, "Bad Request", QStringLiteral("A mode must be true or false"));
    // A wait or a follow time goes with its mode, within the service's bounds.
    const QJsonValue wait = body.value(QStringLiteral("slow_mode_wait_time"));
    if (!wait.isUndefined()) {
        if (!body.contains(QStringLiteral("slow_mode")) || !wait.isDouble() ||
            wait.toDouble() != double(wait.toInt()) || wait.toInt() < 3 || wait.toInt() > 120)
            return twitchError(400, "Bad Request",
                               QStringLiteral("slow_mode_wait_time must be 3 to 120 and go with slow_mode"));
        next.slowWait = wait.toInt();
    } else if (next.slowMode && !channel.slowMode) {
        next.slowWait = 30;
    }
    const QJsonValue duration = body.value(QStringLiteral("follower_mode_duration"));
    if (!duration.isUndefined()) {
        if (!body.contains(QStringLiteral("follower_mode")) || !duration.isDouble() ||
            duration.toDouble() != double(duration.toInt()) || duration.toInt() < 0 || duration.toInt() > 129600)
            return twitchError(400, "Bad Request",
                               QStringLiteral("follower_mode_duration must be 0 to 129600 and go with follower_mode"));
        next.followerMinutes = duration.toInt();
    } else if (next.followerMode && !channel.followerMode) {
        next.followerMinutes = 0;
    }
    channel = next;
    return jsonAnswer(200, QJsonObject{{"data", QJsonArray{chatSettings()}}});
}

FakeHttpResponse TwitchPeer::startCommercial(const FakeHttpRequest& request)
{
    QJsonObject body;
    FakeHttpResponse refusal;
    if (!jsonBody(request, &body, &refusal))
        return refusal;
    const QJsonValue broadcaster = body.value(QStringLiteral("broadcaster_id"));
    const QJsonValue length = body.value(QStringLiteral("length"));
    if (!broadcaster.isString() || !length.isDouble())
        return twitchError(400, "Bad Request", QStringLiteral("broadcaster_id and length are required"));
    if (broadcaster.toString() != kUserId)
        return twitchError(401, "Unauthorized",
                           QStringLiteral("The ID in broadcaster_id must match the user ID in the access token"));
    if (length.toInt() < 1 || length.toInt() > 180)
        return twitchError(400, "Bad Request", QStringLiteral("length must be 1 to 180 seconds"));
    if (!channel.live)
        return twitchError(400, "Bad Request",
                           QStringLiteral("To start a commercial, the broadcaster must be streaming live."));
    if (mCommercialClock.isValid() && mCommercialClock.elapsed() < channel.commercialCooldownMs)
        return twitchError(429, "Too Many Requests",
                           QStringLiteral("The broadcaster may not run another commercial until the cooldown "
                                          "period expires."));
    mCommercialClock.start();
    return jsonAnswer(
        200, QJsonObject{
                 {"data", QJsonArray{QJsonObject{{"length", length.toInt()}, {"message", ""}, {"retry_after", 480}}}}});
}

FakeHttpResponse TwitchPeer::streams(const FakeHttpRequest& request) const
{
    QJsonArray data;
    if (channel.live && request.query.queryItemValue(QStringLiteral("user_id"), QUrl::FullyDecoded) == kUserId) {
        data.append(QJsonObject{{"id", "40952121085"},
                                {"user_id", kUserId},
                                {"user_login", kLogin},
                                {"user_name", "Tess"},
                                {"game_id", channel.gameId},
                                {"type", "live"},
                                {"title", channel.title},
                                {"viewer_count", channel.viewers},
                                {"started_at", "2024-01-02T03:04:05Z"},
                                {"language", "en"}});
    }
    return jsonAnswer(200, QJsonObject{{"data", data}, {"pagination", QJsonObject()}});
}

QVariantMap storedCredentials(const QString& access)
{
    return linkedCredentials(kClientId, access, kStoredRefresh);
}

// --- Results and message capture -------------------------------------------

void TwitchResults::record(KTXTwitch* service)
{
    recordAccount(service);
    QObject::connect(service, &KTXTwitch::chatMsgPosted, [this](int n, QString text, QString last) {
        all.append({"chat", n, text, last});
    });
    QObject::connect(service, &KTXTwitch::viewersQueried, [this](int n, QString text) {
        all.append({"viewers", n, text, QString()});
    });
    QObject::connect(service, &KTXTwitch::setGameAndStatusFinished, [this](int n) {
        all.append({"game", n, QString(), QString()});
    });
    QObject::connect(service, &KTXTwitch::createClipFinished, [this](int n, QString clip) {
        all.append({"clip", n, clip, QString()});
    });
    QObject::connect(service, &KTXTwitch::chatModeFinished, [this](int n, int mode, bool on) {
        all.append({"mode", n, QString::number(mode), QString(), on});
    });
    QObject::connect(service, &KTXTwitch::commercialFinished, [this](int n) {
        all.append({"commercial", n, QString(), QString()});
    });
    QObject::connect(service, &KTXTwitch::signalReconnectToChannel, [this](QString name, QString token) {
        reconnects.append({name, token});
    });
}

// --- ngircd ----------------------------------------------------------------

QString NgircdServer::executable()
{
    return QStandardPaths::findExecutable(
        QStringLiteral("ngircd"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/bin")});
}

bool NgircdServer::start(const QString& token)
{
    const QString program = executable();
    if (program.isEmpty() || !mDir.isValid())
        return false;
    // A free port, kept from other servers of the machine while ngircd
    // binds it beside the reservation (it shares the address) and runs.
    if (!mReserved.isValid())
        return false;
    mPort = mReserved.port();
    const QString config = mDir.filePath(QStringLiteral("ngircd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[Global]\n"
                              "Name = irc.tessalypad.test\n"
                              "Info = Tessaly Pad test server\n"
                              "Listen = 127.0.0.1\n"
                              "Ports = %1\n"
                              "Password = oauth:%2\n"
                              "PidFile = %3/ngircd.pid\n"
                              "MotdPhrase = test\n"
                              "ServerUID = 0\n"
                              "ServerGID = 0\n"
                              "[Limits]\n"
                              "MaxNickLength = 30\n"
                              "[Options]\n"
                              "PAM = no\n"
                              "Ident = no\n"
                              "DNS = no\n")
                   .arg(mPort)
                   .arg(token, mDir.path())
                   .toUtf8());
    file.close();
    mProcess.setProcessChannelMode(QProcess::MergedChannels);
    mProcess.start(program, {QStringLiteral("-n"), QStringLiteral("-f"), config});
    if (!mProcess.waitForStarted(5000))
        return false;
    return waitUntil(
               [this] {
                   if (mProcess.state() != QProcess::Running)
                       return true;
                   QTcpSocket socket;
                   socket.connectToHost(QHostAddress::LocalHost, quint16(mPort));
                   return socket.waitForConnected(200);
               },
               10000) &&
           mProcess.state() == QProcess::Running;
}

NgircdServer::~NgircdServer()
{
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.terminate();
        if (!mProcess.waitForFinished(5000)) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
}

QString NgircdServer::output() const
{
    return QString::fromUtf8(const_cast<QProcess&>(mProcess).readAll());
}

// --- IrcWatcher --------------------------------------------------------------

bool IrcWatcher::join(int port, const QByteArray& password, const QByteArray& nick, const QByteArray& channel)
{
    mSocket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!mSocket.waitForConnected(5000))
        return false;
    mSocket.write("PASS " + password + "\r\nNICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN " +
                  channel + "\r\n");
    return waitUntil([&] {
        readLines();
        for (const QByteArray& line : mLines) {
            if (line.contains(" JOIN ") && line.startsWith(":" + nick + "!"))
                return true;
        }
        return false;
    });
}

void IrcWatcher::readLines()
{
    mBuffer += mSocket.readAll();
    int end;
    while ((end = mBuffer.indexOf("\r\n")) >= 0) {
        const QByteArray line = mBuffer.left(end);
        mBuffer.remove(0, end + 2);
        if (line.startsWith("PING "))
            mSocket.write("PONG " + line.mid(5) + "\r\n");
        mLines << line;
    }
}

QStringList IrcWatcher::messages()
{
    readLines();
    QStringList texts;
    for (const QByteArray& line : mLines) {
        const int at = line.indexOf(" PRIVMSG ");
        if (at > 0)
            texts << QString::fromUtf8(line.mid(line.indexOf(" :", at) + 2));
    }
    return texts;
}
