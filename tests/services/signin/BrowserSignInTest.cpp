// The sign-in in the desktop's browser on its own: the loopback listener
// driven over real connections as a browser (or another program) would use
// it, the "Continue in your browser" box, the ends of a sign-in (Cancel,
// Escape, the time-out, no browser), the one sign-in at a time, and where
// it listens: on the loopback address only, at a port of the test's own.
#include "services/oauth/KTXBrowserSignIn.h"
#include "services/oauth/KTXBrowserSignInTesting.h"
#include "services/oauth/KTXLoopbackRedirect.h"
#include "support/ListeningSockets.h"
#include "support/SignInPort.h"
#include "support/StandInBrowser.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QUrl kSignInPage(QStringLiteral("https://sign-in.invalid/authorize?client_id=c&state=s"));

// What a connection to the listener got: whether it connected, what came
// back before the listener closed it, and whether it closed it.
struct Exchange
{
    bool connected = false;
    QByteArray answer;
    bool closedByListener = false;
};

// Sends the bytes on a new connection and waits until the listener closes it.
Exchange exchange(const QHostAddress& host, quint16 port, const QByteArray& bytes)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    waitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.error() != QAbstractSocket::UnknownSocketError;
    });
    if (socket.state() != QAbstractSocket::ConnectedState)
        return result;
    result.connected = true;
    socket.write(bytes);
    result.closedByListener = waitUntil([&] {
        result.answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    result.answer += socket.readAll();
    return result;
}

QByteArray get(const QString& target)
{
    return "GET " + target.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

bool machineHasIPv6()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// The addresses as sorted texts.
QStringList sorted(const QList<QHostAddress>& addresses)
{
    QStringList texts;
    for (const QHostAddress& address : addresses)
        texts << address.toString();
    texts.sort();
    return texts;
}

QStringList addressesOf(const QList<ListeningSocket>& sockets)
{
    QList<QHostAddress> addresses;
    for (const ListeningSocket& socket : sockets)
        addresses << socket.address;
    return sorted(addresses);
}

class BrowserSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(port.isValid());
        signIn = std::make_unique<KTXBrowserSignIn>();
        QObject::connect(signIn.get(), &KTXBrowserSignIn::redirected, [this](QUrl url) { redirects << url; });
        QObject::connect(signIn.get(), &KTXBrowserSignIn::failed, [this](QString reason) { failures << reason; });
    }

    void TearDown() override
    {
        signIn.reset();
        closeSignInProblems();
        KTXBrowserSignIn_SetTimeoutForTesting(0);
    }

    QUrl redirectUri(const char* pattern = "http://127.0.0.1:%1/back") const
    {
        return QUrl(QString::fromLatin1(pattern).arg(port.port()));
    }

    // A sign-in that runs, with its page opened and its box shown.
    void start(const QUrl& redirect)
    {
        ASSERT_TRUE(signIn->begin(redirect, QStringLiteral("Tess Service")));
        signIn->openBrowser(kSignInPage);
        ASSERT_EQ(browser.opened(), QList<QUrl>{kSignInPage});
    }

    bool nothingListens() const { return ownListeningSocketsOn(port.port()).isEmpty(); }

    SignInPort port;
    StandInBrowser browser{StandInBrowser::Mode::Stay};
    std::unique_ptr<KTXBrowserSignIn> signIn;
    QList<QUrl> redirects;
    QStringList failures;
};

TEST_F(BrowserSignIn, TakesOneGetOnTheRedirectPathAndAnswersItWithThePage)
{
    start(redirectUri());
    QMessageBox* box = shownSignInBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_EQ(box->text(), "Continue in your browser");
    EXPECT_TRUE(box->informativeText().contains("Tess Service"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), "Cancel");

    // A connection a browser opens ahead and never uses.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port.port());
    ASSERT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));

    // Other paths and methods are not the redirect: answered 404, and the
    // sign-in waits on.
    for (const QByteArray& other : {get("/favicon.ico"), get("/backdoor?code=c&state=s"),
                                    QByteArray("POST /back?code=c&state=s HTTP/1.1\r\nContent-Length: 0\r\n\r\n")}) {
        SCOPED_TRACE(other.toStdString());
        const Exchange answer = exchange(QHostAddress::LocalHost, port.port(), other);
        ASSERT_TRUE(answer.connected);
        EXPECT_TRUE(answer.answer.startsWith("HTTP/1.1 404 ")) << answer.answer.toStdString();
        EXPECT_TRUE(answer.closedByListener);
    }
    EXPECT_TRUE(redirects.isEmpty());

    const Exchange back = exchange(QHostAddress::LocalHost, port.port(), get("/back?code=a%20b&state=s%2Bt"));
    ASSERT_TRUE(back.connected);
    EXPECT_TRUE(back.answer.startsWith("HTTP/1.1 200 OK\r\n")) << back.answer.toStdString();
    EXPECT_TRUE(back.answer.contains("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(back.answer.contains("Connection: close\r\n"));
    EXPECT_TRUE(back.answer.endsWith(KTXLoopbackRedirect::page()));
    EXPECT_TRUE(back.answer.contains("You can close this tab and go back to Tessaly Pad"));
    EXPECT_TRUE(back.closedByListener);
    ASSERT_TRUE(waitUntil([&] { return !redirects.isEmpty(); }));
    ASSERT_EQ(redirects.size(), 1);
    EXPECT_EQ(redirects[0].port(), port.port());
    EXPECT_EQ(redirects[0].path(), "/back");
    const QUrlQuery query(redirects[0]);
    EXPECT_EQ(query.queryItemValue("code", QUrl::FullyDecoded), "a b");
    EXPECT_EQ(query.queryItemValue("state", QUrl::FullyDecoded), "s+t");

    // That was the one request: the idle connection is closed unanswered,
    // a second one finds nothing listening.
    ASSERT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(idle.readAll().isEmpty());
    const Exchange second = exchange(QHostAddress::LocalHost, port.port(), get("/back?code=x&state=s"));
    EXPECT_FALSE(second.connected);
    EXPECT_TRUE(nothingListens());
    EXPECT_EQ(redirects.size(), 1);

    // The sign-in runs on (the owner exchanges the code) until it ends it.
    EXPECT_TRUE(signIn->isRunning());
    EXPECT_TRUE(signIn->isRedirected());
    EXPECT_NE(shownSignInBox(), nullptr);
    signIn->end();
    EXPECT_EQ(shownSignInBox(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(BrowserSignIn, DropsConnectionsThatSendNoHttpRequest)
{
    start(redirectUri());
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not HTTP", "hello there\r\n\r\n"},
        {"an absolute target", "GET http://127.0.0.1/back?code=c&state=s HTTP/1.1\r\n\r\n"},
        {"another protocol version", "GET /back?code=c&state=s HTTP/2.0\r\n\r\n"},
        {"a head larger than 16 KiB", "GET /back?code=" + QByteArray(20000, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Exchange answer = exchange(QHostAddress::LocalHost, port.port(), c.bytes);
        ASSERT_TRUE(answer.connected);
        EXPECT_TRUE(answer.closedByListener);
        EXPECT_TRUE(answer.answer.isEmpty()) << answer.answer.left(80).toStdString();
    }
    EXPECT_TRUE(redirects.isEmpty());
    // Still waiting for the redirect.
    EXPECT_TRUE(exchange(QHostAddress::LocalHost, port.port(), get("/back?code=c")).answer.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
}

TEST_F(BrowserSignIn, ListensOnTheLoopbackAddressOnly)
{
    const bool ipv6 = machineHasIPv6();
    const struct
    {
        const char* redirect;
        QList<QHostAddress> addresses;
    } cases[] = {
        {"http://127.0.0.1:%1/", {QHostAddress(QHostAddress::LocalHost)}},
        {"http://localhost:%1",
         ipv6 ? QList<QHostAddress>{QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)}
              : QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        ASSERT_TRUE(signIn->begin(redirectUri(c.redirect), QStringLiteral("Tess Service")));
        EXPECT_EQ(addressesOf(ownListeningSocketsOn(port.port())), sorted(c.addresses));
        for (const ListeningSocket& socket : ownListeningSockets())
            EXPECT_TRUE(socket.address.isLoopback()) << socket.address.toString().toStdString();
        // Either address takes the redirect.
        const QHostAddress last = c.addresses.last();
        const int before = redirects.size();
        EXPECT_TRUE(exchange(last, port.port(), get("/?code=c")).answer.startsWith("HTTP/1.1 200"));
        EXPECT_TRUE(nothingListens());
        EXPECT_TRUE(waitUntil([&] { return redirects.size() == before + 1; }));
        signIn->end();
    }
    EXPECT_EQ(redirects.size(), 2);

    // An address that is not the loopback one is never listened on.
    for (const char* redirect :
         {"http://192.0.2.1:%1/", "http://sign-in.invalid:%1/", "https://127.0.0.1:%1/", "http://127.0.0.1/"}) {
        SCOPED_TRACE(redirect);
        EXPECT_FALSE(signIn->begin(redirectUri(redirect), QStringLiteral("Tess Service")));
        EXPECT_FALSE(signIn->isRunning());
        EXPECT_TRUE(nothingListens());
        closeSignInProblems();
    }
}

TEST_F(BrowserSignIn, ABusyPortRefusesTheSignInWithAMessageNamingThePort)
{
    const struct
    {
        const char* what;
        const char* redirect;
        QHostAddress busy;
    } cases[] = {
        {"127.0.0.1 taken", "http://127.0.0.1:%1/", QHostAddress(QHostAddress::LocalHost)},
        {"127.0.0.1 taken, for localhost", "http://localhost:%1", QHostAddress(QHostAddress::LocalHost)},
        {"::1 taken, for localhost", "http://localhost:%1", QHostAddress(QHostAddress::LocalHostIPv6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTcpServer other;
        if (!other.listen(c.busy, port.port())) {
            ASSERT_EQ(c.busy, QHostAddress(QHostAddress::LocalHostIPv6)) << other.errorString().toStdString();
            continue; // no IPv6 here
        }
        EXPECT_FALSE(signIn->begin(redirectUri(c.redirect), QStringLiteral("Tess Service")));
        EXPECT_FALSE(signIn->isRunning());
        QMessageBox* problem = shownSignInProblem();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->windowModality(), Qt::NonModal);
        EXPECT_TRUE(problem->informativeText().contains(QStringLiteral("port %1").arg(port.port())))
            << problem->informativeText().toStdString();
        EXPECT_EQ(ownListeningSocketsOn(port.port()).size(), 1); // the other program's alone
        EXPECT_EQ(shownSignInBox(), nullptr);
        closeSignInProblems();
        EXPECT_TRUE(waitUntil([] { return shownSignInProblem() == nullptr; }));
    }
    // Free again: the sign-in starts.
    start(redirectUri("http://localhost:%1"));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(BrowserSignIn, EndsOnCancelOnEscapeOnTimeOutAndWhenNoBrowserOpens)
{
    const struct
    {
        const char* what;
        int timeoutMs;
        StandInBrowser::Mode browserMode;
        std::function<void()> act;
        const char* reason;
    } cases[] = {
        {"Cancel", 0, StandInBrowser::Mode::Stay,
         [] { QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton); }, "cancelled"},
        {"Escape", 0, StandInBrowser::Mode::Stay, [] { QTest::keyClick(shownSignInBox(), Qt::Key_Escape); },
         "cancelled"},
        {"no answer in time", 300, StandInBrowser::Mode::Stay, [] {}, "no answer came from the browser in time"},
        {"no browser", 0, StandInBrowser::Mode::Refuse, [] {}, "the browser could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failures.clear();
        KTXBrowserSignIn_SetTimeoutForTesting(c.timeoutMs);
        browser.setMode(c.browserMode);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(signIn->begin(redirectUri(), QStringLiteral("Tess Service")));
        signIn->openBrowser(kSignInPage);
        if (c.browserMode != StandInBrowser::Mode::Refuse) {
            ASSERT_NE(shownSignInBox(), nullptr);
            c.act();
        }
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList{c.reason});
        if (c.timeoutMs > 0) {
            EXPECT_GE(clock.elapsed(), c.timeoutMs - 50);
        }
        EXPECT_FALSE(signIn->isRunning());
        EXPECT_TRUE(nothingListens());
        EXPECT_TRUE(waitUntil([] { return shownSignInBox() == nullptr; }));
        // Only the browser that did not open is worth a message.
        EXPECT_EQ(shownSignInProblem() != nullptr, c.browserMode == StandInBrowser::Mode::Refuse);
        closeSignInProblems();
        QCoreApplication::processEvents();
        EXPECT_EQ(failures.size(), 1);
        EXPECT_TRUE(redirects.isEmpty());
    }
}

TEST_F(BrowserSignIn, OneSignInAtATime)
{
    start(redirectUri());
    KTXBrowserSignIn second;
    QStringList secondFailures;
    QObject::connect(&second, &KTXBrowserSignIn::failed, [&](QString reason) { secondFailures << reason; });
    EXPECT_FALSE(second.begin(QUrl(QStringLiteral("http://localhost:%1").arg(port.port())), "Other"));
    EXPECT_FALSE(second.isRunning());
    second.openBrowser(QUrl(QStringLiteral("https://other.invalid/authorize")));
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_TRUE(secondFailures.isEmpty());
    // The first one runs on, as it was.
    EXPECT_TRUE(signIn->isRunning());
    EXPECT_NE(shownSignInBox(), nullptr);
    EXPECT_EQ(ownListeningSocketsOn(port.port()).size(), 1);

    // Once it is over, the next may begin.
    signIn->end();
    EXPECT_TRUE(second.begin(QUrl(QStringLiteral("http://localhost:%1").arg(port.port())), "Other"));
    second.end();
}

TEST_F(BrowserSignIn, GoingAwayEndsItQuietly)
{
    start(redirectUri());
    signIn.reset();
    EXPECT_TRUE(nothingListens());
    EXPECT_TRUE(waitUntil([] { return shownSignInBox() == nullptr; }));
    EXPECT_TRUE(failures.isEmpty());
    // And the next sign-in may begin.
    KTXBrowserSignIn next;
    EXPECT_TRUE(next.begin(redirectUri(), QStringLiteral("Tess Service")));
}

} // namespace
