// The Streamlabs client against a local REST server in the test process that
// speaks the service's interface version 2.0 only: the sign-in and token
// pages (FakeOAuthServer, "/api/v2.0/authorize" and "/api/v2.0/token"), the
// identity, the socket token, the alert, credits, jar and wheel requests
// and the alert profiles under "/api/v2.0/", each answered only when it
// carries a valid access token in "Authorization: Bearer"; a token in the
// form body or the address is refused (400), as is every other path (404).
// Every result signal of the client is recorded with its error number, flag
// and last query.
#pragma once

#include "services/oauth/KTXServiceEndpointsTesting.h"
#include "services/streamlabs/KTXStreamlabs.h"
#include "services/streamlabs/KTXStreamlabsConnection.h"
#include "support/ChatServicePeer.h"
#include "support/FakeHttpServer.h"
#include "support/FakeOAuthServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSet>
#include <QStringList>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>

namespace streamlabs_test {

const QString kClientId = QStringLiteral("streamlabs-test-client");
const QString kSecret = QStringLiteral("streamlabs-test-secret");
// Characters that would change a form or a query if they went in unencoded.
const QString kAccess = QStringLiteral("sl-acc&x=1+/ \u00e9");
const QString kRefresh = QStringLiteral("sl-refresh-77");

inline QVariantMap storedCredentials(const QString& access = kAccess)
{
    return linkedCredentials(kClientId, access, kRefresh);
}

inline FakeHttpResponse json(const QByteArray& body, int status = 200)
{
    return FakeHttpResponse::json(status, body);
}

// One result signal as the client emitted it.
struct Result
{
    QString signal;
    int errNo = 0;
    QVariant flag; // the on/off results' flag, the profile lists, the account id
    QVariant last;
};

// The hidden socket views that exist now.
inline int socketViewCount()
{
    int n = 0;
    for (QWidget* widget : QApplication::allWidgets())
        n += qobject_cast<QWebEngineView*>(widget) && widget->objectName() == QLatin1String("mWebEngineView");
    return n;
}

class StreamlabsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine (the socket page)";
        ASSERT_TRUE(http.start());
        oauth = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret, QStringLiteral("http://127.0.0.1:8888"));
        oauth->alsoServe(QStringLiteral("/api/v2.0/authorize"), QStringLiteral("/api/v2.0/token"));
        setSocketServer(QUrl(QStringLiteral("http://127.0.0.1:9"))); // nobody listens
        serveGet("user", &userReply);
        serveGet("socket/token", &socketReply);
        serveGet("alert_profiles/get", &profilesReply);
        for (const char* path : {"alerts", "alerts/skip", "alerts/mute_volume", "alerts/unmute_volume",
                                 "alerts/pause_queue", "alerts/unpause_queue", "alerts/show_video", "alerts/hide_video",
                                 "credits/roll", "jar/empty", "wheel/spin", "alert_profiles/activate"}) {
            http.route("POST", QStringLiteral("/api/v2.0/") + QString::fromLatin1(path),
                       [this](const FakeHttpRequest& request) { return checked(request, postReply); });
        }
    }

    void TearDown() override
    {
        service.reset();
        KTXServiceEndpoints_ResetForTesting();
    }

    void setSocketServer(const QUrl& url)
    {
        KTXServiceEndpoint endpoint;
        endpoint.api = http.url(QStringLiteral("/"));
        endpoint.signIn = endpoint.api;
        endpoint.socket = url;
        endpoint.clientId = kClientId;
        endpoint.clientSecret = kSecret;
        KTXServiceEndpoints_SetForTesting(AccountTypeStreamlabs, endpoint);
    }

    void serveGet(const char* path, const FakeHttpResponse* reply)
    {
        http.route("GET", QStringLiteral("/api/v2.0/") + QString::fromLatin1(path),
                   [this, reply](const FakeHttpRequest& request) { return checked(request, *reply); });
    }

    // The reply to a request that carries a token the service takes in its
    // one place.
    FakeHttpResponse checked(const FakeHttpRequest& request, const FakeHttpResponse& reply) const
    {
        bool inBody = false;
        if (request.header("content-type").startsWith("application/x-www-form-urlencoded")) {
            for (const QByteArray& item : request.body.split('&'))
                inBody = inBody || QByteArray::fromPercentEncoding(item.left(item.indexOf('='))) == "access_token";
        }
        if (inBody || request.query.hasQueryItem(QStringLiteral("access_token")))
            return json(R"({"error":"Bad Request","message":"The access token goes in the Authorization header"})",
                        400);
        const QByteArray authorization = request.header("authorization");
        if (!authorization.startsWith("Bearer ") || !validTokens.contains(QString::fromUtf8(authorization.mid(7))))
            return json(R"({"error":"Unauthorized","message":"Unauthorized"})", 401);
        return reply;
    }

    static QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }

    void makeService(bool linkingOnly = false)
    {
        service = std::make_unique<KTXStreamlabs>(linkingOnly);
        service->mAccountUniqueId = QStringLiteral("acc-1");
        KTXStreamlabs* s = service.get();
        QObject::connect(s, &KTXServiceInstance::linkingSucceeded, [this](QVariant q, KTXAccountsSettingsMap m) {
            linked.append({q, m});
        });
        QObject::connect(s, &KTXServiceInstance::linkingFailed, [this] { ++failed; });
        QObject::connect(s, &KTXServiceInstance::settingsUpdated,
                         [this](KTXAccountsSettingsMap m) { updatedSettings.append(m); });
        auto plain = [this](const char* name) {
            return [this, name](int e, QVariant last) { results.append({QString::fromLatin1(name), e, {}, last}); };
        };
        auto flagged = [this](const char* name) {
            return [this, name](int e, bool flag, QVariant last) {
                results.append({QString::fromLatin1(name), e, flag, last});
            };
        };
        QObject::connect(s, &KTXStreamlabs::alertTriggered, plain("alertTriggered"));
        QObject::connect(s, &KTXStreamlabs::alertsSkipping, plain("alertsSkipping"));
        QObject::connect(s, &KTXStreamlabs::alertsMuted, flagged("alertsMuted"));
        QObject::connect(s, &KTXStreamlabs::alertsPaused, flagged("alertsPaused"));
        QObject::connect(s, &KTXStreamlabs::alertsMediaSharing, flagged("alertsMediaSharing"));
        QObject::connect(s, &KTXStreamlabs::creditRolling, plain("creditRolling"));
        QObject::connect(s, &KTXStreamlabs::jarEmptied, plain("jarEmptied"));
        QObject::connect(s, QOverload<int, QVariant>::of(&KTXStreamlabs::spinWheel), plain("spinWheel"));
        QObject::connect(s, &KTXStreamlabs::alertProfileActivated, plain("alertProfileActivated"));
        QObject::connect(s, QOverload<int, QVariantList, QVariant>::of(&KTXStreamlabs::alertProfileList),
                         [this](int e, QVariantList list, QVariant last) {
                             results.append({QStringLiteral("alertProfileList"), e, list, last});
                         });
        QObject::connect(s, QOverload<QString, QVariantList>::of(&KTXStreamlabs::alertProfileList),
                         [this](QString account, QVariantList list) {
                             results.append({QStringLiteral("alertProfileList(account)"), 0, list, account});
                         });
        QObject::connect(s, &KTXStreamlabs::socketAlertsMuted, [this](bool on) {
            results.append({QStringLiteral("socketAlertsMuted"), 0, on, {}});
        });
        QObject::connect(s, &KTXStreamlabs::socketAlertsPaused, [this](bool on) {
            results.append({QStringLiteral("socketAlertsPaused"), 0, on, {}});
        });
    }

    // Links from stored settings and tokens and waits for the first result;
    // after a link, for the answer to the socket token that it asks for next
    // (the page opens, or the link fails after all), which holds the one
    // requestor that the test's own requests go through; then a moment
    // longer, so that a second result would show.
    void link(const QVariantMap& credentials = storedCredentials())
    {
        service->linkAccount(QStringLiteral("last query"), KTXAccountsSettingsMap{{"displayName", "old"}}, credentials,
                             false);
        ASSERT_TRUE(waitUntil([&] { return linked.size() + failed > 0; }));
        if (failed == 0) {
            ASSERT_TRUE(waitUntil([&] {
                return failed > 0 ||
                       (service->streamlabsConnection() && service->streamlabsConnection()->socketView() != nullptr);
            }));
        }
        settle();
    }

    // Makes the client and links it from stored tokens while the service
    // holds the socket token until answered is true; true once the token was
    // asked for, so that requests made from then on wait behind it.
    bool linkWithSocketTokenHeld(const bool& answered)
    {
        socketReply.heldUntil = [&answered] { return answered; };
        makeService();
        service->linkAccount(QStringLiteral("last query"), KTXAccountsSettingsMap{{"displayName", "old"}},
                             storedCredentials(), false);
        return waitUntil([&] { return http.requestsTo("/api/v2.0/socket/token").size() == 1; });
    }

    // Lets queued work run for a moment (to show that nothing more comes).
    static void settle(int ms = 150)
    {
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() > ms; }, ms + 1000);
    }

    // Waits for n results in all.
    bool waitForResults(int n)
    {
        return waitUntil([&] { return results.size() >= n; });
    }

    // The results of one signal, in order: what the hidden socket page or
    // a query of the link reports late stays out of them.
    QList<Result> resultsOf(const QString& signal) const
    {
        QList<Result> of;
        for (const Result& result : results)
            if (result.signal == signal)
                of.append(result);
        return of;
    }

    bool waitForResultsOf(const QString& signal, int n)
    {
        return waitUntil([&] { return resultsOf(signal).size() >= n; });
    }

    QStringList paths() const
    {
        QStringList list;
        for (const FakeHttpRequest& r : http.requests())
            list << r.path;
        return list;
    }

    FakeHttpServer http;
    std::unique_ptr<FakeOAuthServer> oauth;
    QSet<QString> validTokens{kAccess, QStringLiteral("access-1")};
    FakeHttpResponse userReply = json(R"({"streamlabs":{"id":123,"display_name":"Name"}})");
    FakeHttpResponse socketReply = json(R"({"socket_token":"sock-tok-1"})");
    FakeHttpResponse profilesReply = json(R"({"active_profile":7,"profiles":[{"id":7,"name":"A"},)"
                                          R"({"id":9,"name":"B","description":"d"}]})");
    FakeHttpResponse postReply = json(R"({"success":true})");
    std::unique_ptr<KTXStreamlabs> service;
    QList<QPair<QVariant, KTXAccountsSettingsMap>> linked;
    QList<KTXAccountsSettingsMap> updatedSettings;
    int failed = 0;
    QList<Result> results;
};

} // namespace streamlabs_test
