// The sign-in window in a real QtWebEngine view on the suite's private X
// server, signing a connection in against the local authorization server:
// a 302 redirect, a script redirect and a redirect in a popup.
#include "services/oauth/AuthInMemorySettingsStore.h"
#include "services/oauth/KTXOAuthConnection.h"
#include "services/oauth/KTXOAuthWebEnginePage.h"
#include "services/oauth/KTXOAuthWebWindow.h"
#include "support/FakeOAuthServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>

namespace {

// SetUp gives this pair to FakeOAuthServer and TestConnection::configure gives it to the library,
// so both ends of the sign-in hold the same credentials.
const QString kClientId = QStringLiteral("window-client");
const QString kSecret = QStringLiteral("window-secret");
// Upper limit for each wait that depends on the web engine loading a page or running a script.
const int kLoadMs = 60000;

// Points the library's connection at the local server. It keeps only a reference, so the server
// has to outlive it; the fixture ensures this by declaring server before connection.
class TestConnection : public KTXOAuthConnection
{
public:
    explicit TestConnection(FakeOAuthServer& server) : mServer(server) {}
    void configure() override
    {
        setAuthorizationUrl(mServer.authorizeUrl());
        setTokenUrl(mServer.tokenUrl());
        // Refreshing goes to the same endpoint as the first token request.
        setRefreshTokenUrl(mServer.tokenUrl());
        setClientId(kClientId);
        setClientSecret(kSecret);
        setAccessTokenHeaderFormat(QStringLiteral("Bearer %1"));
    }

private:
    FakeOAuthServer& mServer;
};

// The using declaration makes the navigation hook public, so a test can call it directly and read
// its verdict without loading anything.
class ProbedPage : public KTXOAuthWebEnginePage
{
public:
    using KTXOAuthWebEnginePage::acceptNavigationRequest;
    using KTXOAuthWebEnginePage::KTXOAuthWebEnginePage;
};

class SignInWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here returns before anything is created, and the test body does not run.
        // TearDown still does, with window null.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
        ASSERT_TRUE(http.start());
        server = std::make_unique<FakeOAuthServer>(http, kClientId, kSecret, QStringLiteral("http://127.0.0.1:8888/"));
        connection = std::make_unique<TestConnection>(*server);
        // Keeps each result as a pair of error number and body, so the tests can check them after
        // the event loop has run.
        QObject::connect(connection.get(), &KTXOAuthConnection::requestFinished,
                         [this](QNetworkReply::NetworkError e, QByteArray d, QVariantMap, QVariant) {
                             outcomes.append({int(e), d});
                         });
        // What a service does with the connection's browser requests.
        QObject::connect(connection.get(), &KTXOAuthConnection::doBrowser, [this](QUrl url, bool dismissed) {
            // Resetting the pointer is also the signal the tests wait for: a null window means the
            // connection has asked for its dismissal.
            if (dismissed) {
                closedByLibrary = true;
                window.reset();
                return;
            }
            // A further request while a window is open leaves that window, and the handlers
            // connected to it below, in place.
            if (window)
                return;
            window = std::make_unique<KTXOAuthWebWindow>(QSize(400, 460), url, connection->redirectUri());
            QObject::connect(window.get(), &KTXOAuthWebWindow::callbackCalled, connection.get(),
                             [this](const QString& redirect) {
                                 // The time is taken before onRedirect, because that call can
                                 // finish the sign-in and delete the window that is reporting.
                                 reportedAt = clock.elapsed();
                                 connection->onRedirect(redirect);
                             });
            QObject::connect(window->page(), &KTXOAuthWebEnginePage::callbackCatched,
                             [this] { caughtAt = clock.elapsed(); });
            window->show();
        });
        clock.start();
    }

    // The window's handlers write to members declared after it, which would be destroyed before
    // it. Resetting it here ends it while they are all still alive.
    void TearDown() override { window.reset(); }

    FakeHttpServer http;
    std::unique_ptr<FakeOAuthServer> server;
    std::unique_ptr<TestConnection> connection;
    std::unique_ptr<KTXOAuthWebWindow> window;
    QVariantMap credentials;
    // The first value is a QNetworkReply::NetworkError as an int: 0 is NoError, 204 is
    // AuthenticationRequiredError.
    QList<QPair<int, QByteArray>> outcomes;
    bool closedByLibrary = false;
    QElapsedTimer clock;
    // Both times are read from clock, and -1 means the event has not happened yet.
    qint64 caughtAt = -1;
    qint64 reportedAt = -1;
};

TEST_F(SignInWindow, CatchesA302AndAScriptRedirect)
{
    // A refused sign-in ends inside the window's own report of the redirect:
    // the window is deleted when the connection asks, and nothing breaks.
    const struct
    {
        FakeOAuthServer::Authorize mode;
        int outcome;
    } cases[] = {
        {FakeOAuthServer::Authorize::Redirect302, 0},
        {FakeOAuthServer::Authorize::ScriptRedirect, 0},
        {FakeOAuthServer::Authorize::Deny, 204},
    };
    for (const auto& c : cases) {
        const auto mode = c.mode;
        SCOPED_TRACE(int(mode));
        server->setAuthorize(mode);
        // The three cases share one fixture. A result left from the previous case would satisfy
        // the wait below at once, and an old request would be taken for this case's first page.
        outcomes.clear();
        closedByLibrary = false;
        caughtAt = reportedAt = -1;
        http.clearRequests();
        connection->link(new AuthInMemorySettingsStore(&credentials, "90517063"), true, 1);
        // The window must exist as soon as link returns, with no event loop in between, so
        // doBrowser has to be emitted during the call.
        ASSERT_TRUE(window);
        // The window as laid out.
        EXPECT_EQ(window->size(), QSize(400, 460));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_EQ(window->windowTitle(), "Tessaly Pad");
        EXPECT_EQ(window->objectName(), "KTXOAuthWebWindow");
        EXPECT_EQ(window->view()->objectName(), "webView");
        // A border of one pixel on each side: 400 - 2 = 398 wide and 460 - 2 = 458 high.
        EXPECT_EQ(window->view()->geometry(), QRect(1, 1, 398, 458));
        EXPECT_TRUE(window->profile()->isOffTheRecord());

        // Waits for both the result and the dismissal, so the checks below do not depend on which
        // comes first.
        ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty() && !window; }, kLoadMs));
        EXPECT_EQ(outcomes[0].first, c.outcome) << server->lastTokenProblem().toStdString();
        // The server lives through all the cases and its token count carries on, so the expected
        // name comes from that count and not from a fixed number.
        if (c.outcome == 0)
            EXPECT_EQ(outcomes[0].second, QByteArray("access-") + QByteArray::number(server->issuedTokens()));
        EXPECT_TRUE(closedByLibrary);
        // Reported 100 ms after the page caught it.
        ASSERT_GE(caughtAt, 0);
        // Ten milliseconds of slack, since a timer may fire slightly early.
        EXPECT_GE(reportedAt - caughtAt, 90);
        // The page asked with the program's language.
        const auto pages = http.requestsTo("/authorize");
        ASSERT_FALSE(pages.isEmpty());
        EXPECT_EQ(pages[0].header("accept-language"), "en");
    }
}

TEST_F(SignInWindow, PopupRedirectReachesTheWindowAndPopupsClose)
{
    server->setAuthorize(FakeOAuthServer::Authorize::PopupRedirect);
    connection->link(new AuthInMemorySettingsStore(&credentials, "90517063"), true, 1);
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return !http.requestsTo("/authorize").isEmpty(); }, kLoadMs));
    // Both raw pointers belong to the window and are used only before the sign-in completes,
    // because completion deletes it.
    KTXOAuthWebEnginePage* page = window->page();
    QWebEngineProfile* profile = window->profile();

    // A popup that closes itself from JavaScript, and one the user closes.
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    // The document must be loaded before scripts run in it; the click further down needs its popup
    // element to exist.
    ASSERT_TRUE(waitUntil([&] { return loaded; }, kLoadMs));
    page->runJavaScript(QStringLiteral("window.open('about:blank', '_blank');"));
    ASSERT_TRUE(waitUntil([&] { return page->popups().size() == 1; }, kLoadMs));
    KTXOAuthWebWindow* first = page->popups()[0];
    EXPECT_EQ(first->size(), QSize(600, 500));
    // Sharing the profile gives the popup the same cookies and session as the sign-in page.
    EXPECT_EQ(first->profile(), profile);
    EXPECT_TRUE(first->profile()->isOffTheRecord());
    first->page()->runJavaScript(QStringLiteral("window.close();"));
    // The script runs asynchronously, so the popup's removal has to be waited for. The pointer
    // first is not used after this.
    ASSERT_TRUE(waitUntil([&] { return page->popups().isEmpty(); }, kLoadMs));

    page->runJavaScript(QStringLiteral("window.open('about:blank', '_blank');"));
    ASSERT_TRUE(waitUntil([&] { return page->popups().size() == 1; }, kLoadMs));
    page->popups()[0]->close();
    // Checked without a wait: close() has to take the popup off the list before it returns.
    EXPECT_TRUE(page->popups().isEmpty());

    // The popup of the sign-in page: its redirect signs the connection in.
    page->runJavaScript(QStringLiteral("document.getElementById('popup').click();"));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }, kLoadMs));
    EXPECT_EQ(outcomes[0].first, 0) << server->lastTokenProblem().toStdString();
    EXPECT_EQ(outcomes[0].second, "access-1");
    // 100 ms in the popup, another 100 ms in the window.
    EXPECT_GE(reportedAt - caughtAt, 90);
    EXPECT_TRUE(waitUntil([&] { return !window; }, kLoadMs));
}

TEST_F(SignInWindow, RedirectPrefixIsCaughtAndReportedLater)
{
    // Declared before the page so that it is destroyed after it, as QtWebEngine requires.
    QWebEngineProfile profile;
    ProbedPage page(&profile, QStringLiteral("http://127.0.0.1:8888/Cb"));
    QStringList caught;
    QObject::connect(&page, &KTXOAuthWebEnginePage::callbackCatched, [&](const QString& url) { caught << url; });
    const struct
    {
        const char* url;
        // False means the navigation is refused and its address reported. The match is a
        // case-sensitive prefix: /Cbx begins with /Cb and is caught, /cb is let through, and so is
        // the example.com address, which has the prefix only inside its query.
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8888/Cb", false},  {"http://127.0.0.1:8888/Cb?code=1&state=2", false},
        {"http://127.0.0.1:8888/Cbx", false}, {"http://127.0.0.1:8888/cb", true},
        {"http://127.0.0.1:8888/", true},     {"https://example.com/?next=http://127.0.0.1:8888/Cb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        caught.clear();
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(page.acceptNavigationRequest(url, QWebEnginePage::NavigationTypeRedirect, true), c.accepted);
        // The signal must arrive during the call, since no event loop runs before this check.
        EXPECT_EQ(caught, c.accepted ? QStringList() : QStringList{url.toString()});
    }

    // The window reports a caught address only after 100 ms, and tells when
    // it is closed.
    KTXOAuthWebWindow signIn(QSize(600, 500), QUrl(), QStringLiteral("http://127.0.0.1:8888"));
    QStringList reported;
    int closed = 0;
    QObject::connect(&signIn, &KTXOAuthWebWindow::callbackCalled, [&](const QString& url) { reported << url; });
    QObject::connect(&signIn, &KTXOAuthWebWindow::windowClosed, [&] { ++closed; });
    QElapsedTimer timer;
    timer.start();
    // Called directly, so the delay is measured without any page load.
    signIn.onCallbackCatched(QStringLiteral("http://127.0.0.1:8888/?code=a"));
    // Still empty right after the call, which shows that the report is deferred and not made from
    // inside it.
    EXPECT_TRUE(reported.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }, 10000));
    EXPECT_GE(timer.elapsed(), 95);
    EXPECT_EQ(reported, QStringList{"http://127.0.0.1:8888/?code=a"});
    signIn.show();
    signIn.close();
    EXPECT_EQ(closed, 1);
}

} // namespace
