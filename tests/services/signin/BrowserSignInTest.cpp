// The sign-in in the desktop's browser on its own: the loopback listener
// driven over real connections as a browser (or another program) would use
// it, the state it waits for, the connections it drops (the oldest silent
// one when a new one finds every place taken), the "Continue in
// your browser" box and the address it offers when no browser opens, the
// ends of a sign-in (Cancel, Escape, the time-out, a refusal, a return
// without an answer), the one sign-in at a time, and where it listens: on
// the loopback address only, at a port of the test's own.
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
#include <QTextEdit>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QUrl kSignInPage(QStringLiteral("https://sign-in.invalid/authorize?client_id=c&state=s%2Bt"));
// The state of the test's sign-ins, and as a query carries it.
const QString kState = QStringLiteral("s+t");
const char kStateItem[] = "state=s%2Bt";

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

// A GET of the redirect path "/back" with the query.
QByteArray getBack(const QString& query)
{
    return get(QStringLiteral("/back?") + query);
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
        KTXBrowserSignIn_SetRequestHeadTimeoutForTesting(0);
    }

    QUrl redirectUri(const char* pattern = "http://127.0.0.1:%1/back") const
    {
        return QUrl(QString::fromLatin1(pattern).arg(port.port()));
    }

    // A sign-in that runs and waits for the state kState with a "code" (or
    // an "error").
    void begin(const QUrl& redirect)
    {
        ASSERT_TRUE(signIn->begin(redirect, QStringLiteral("Tess Service")));
        signIn->expectReturn({QStringLiteral("state")}, kState, QStringLiteral("code"), {QStringLiteral("error")});
    }

    // Such a sign-in with its page opened and its box shown.
    void start(const QUrl& redirect)
    {
        begin(redirect);
        signIn->openBrowser(kSignInPage);
        ASSERT_EQ(browser.opened(), QList<QUrl>{kSignInPage});
    }

    bool listens() const { return !ownListeningSocketsOn(port.port()).isEmpty(); }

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
    for (const QByteArray& other :
         {get("/favicon.ico"), get("/backdoor?code=c&state=s%2Bt"),
          QByteArray("POST /back?code=c&state=s%2Bt HTTP/1.1\r\nContent-Length: 0\r\n\r\n")}) {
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
    const Exchange second = exchange(QHostAddress::LocalHost, port.port(), getBack("code=x&state=s%2Bt"));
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
        {"an absolute target", "GET http://127.0.0.1/back?code=c&state=s%2Bt HTTP/1.1\r\n\r\n"},
        {"another protocol version", "GET /back?code=c&state=s%2Bt HTTP/2.0\r\n\r\n"},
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
    EXPECT_TRUE(exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&") + kStateItem))
                    .answer.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
}

// A flood of connections that the listener drops or turns away writes one
// line of each kind, and then counts the alike ones: the counts go to the
// log when the sign-in ends.
TEST_F(BrowserSignIn, AFloodOfConnectionsWritesOneLineOfEachKindAndCountsTheRest)
{
    start(redirectUri());
    constexpr int kFlood = 40;
    LogCapture log;
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(exchange(QHostAddress::LocalHost, port.port(), "hello there\r\n\r\n").closedByListener);
        ASSERT_TRUE(exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&state=other")))
                        .answer.startsWith("HTTP/1.1 404"));
    }
    const auto linesWith = [&](const std::string& text) {
        std::vector<std::string> found;
        for (const std::string& line : log.lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    };
    EXPECT_EQ(linesWith("Dropped a connection that sent no HTTP request").size(), 1u);
    EXPECT_EQ(linesWith("without this sign-in's state").size(), 1u);
    EXPECT_TRUE(linesWith("more like this").empty());

    signIn->end();
    const std::vector<std::string> counts = linesWith("more like this");
    ASSERT_EQ(counts.size(), 2u);
    for (const char* kind : {"Dropped a connection that sent no HTTP request", "without this sign-in's state"}) {
        EXPECT_EQ(std::count_if(counts.begin(), counts.end(),
                                [&](const std::string& line) {
                                    return line.find(std::to_string(kFlood - 1) + " more like this in ") !=
                                               std::string::npos &&
                                           line.find(kind) != std::string::npos;
                                }),
                  1)
            << kind;
    }
}

// Connections that hold every place without sending a whole request head
// (silent ones, and ones that trickle a head that never ends) are dropped
// once their time is up, counted from connecting: the browser's return then
// gets through, long before the sign-in's own time-out.
TEST_F(BrowserSignIn, ConnectionsWithoutAWholeRequestHeadInTimeAreDroppedAndTheReturnGetsThrough)
{
    KTXBrowserSignIn_SetRequestHeadTimeoutForTesting(1000);
    start(redirectUri());
    // Every other one sends a byte of an endless head every 20 ms, from the
    // moment the first one connects: connecting all of them may take longer
    // than their time on a busy machine.
    const QByteArray endless =
        getBack(QStringLiteral("code=c&") + kStateItem).chopped(2) + "X-Slow: " + QByteArray(8000, 'a');
    std::vector<std::unique_ptr<QTcpSocket>> held;
    int sent = 0;
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (size_t i = 1; i < held.size(); i += 2) {
            if (held[i]->state() == QAbstractSocket::ConnectedState)
                held[i]->write(endless.mid(sent, 1));
        }
        sent = std::min(sent + 1, int(endless.size()) - 1);
    });
    trickle.start(20);
    int connected = 0;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        QObject::connect(held.back().get(), &QTcpSocket::connected, [&] { ++connected; });
        held.back()->connectToHost(QHostAddress::LocalHost, port.port());
        ASSERT_TRUE(waitUntil([&] { return connected == i + 1; }));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(held.begin(), held.end(), [](const std::unique_ptr<QTcpSocket>& socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            });
        },
        20000));
    trickle.stop();
    for (const auto& socket : held)
        EXPECT_TRUE(socket->readAll().isEmpty());
    EXPECT_GT(sent, 1);
    EXPECT_TRUE(redirects.isEmpty());
    EXPECT_TRUE(failures.isEmpty());

    const Exchange back =
        exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&") + kStateItem));
    EXPECT_TRUE(back.answer.startsWith("HTTP/1.1 200 OK\r\n")) << back.answer.toStdString();
    EXPECT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
    EXPECT_TRUE(failures.isEmpty());
}

// Every place taken by a connection that waits: the newest one (the
// browser's, maybe) still gets in and is answered, in the place of the
// oldest that sent nothing, or, when each has sent part of a request, of
// one of them; the others keep theirs, and one completes the return.
TEST_F(BrowserSignIn, ANewConnectionTakesThePlaceOfTheOldestThatSentNothing)
{
    // None runs out of time meanwhile, however slow the machine.
    KTXBrowserSignIn_SetRequestHeadTimeoutForTesting(120000);
    const QByteArray back = getBack(QStringLiteral("code=c&") + kStateItem);
    const struct
    {
        const char* what;
        int sentBytes; // of the return, by each held connection
    } cases[] = {
        {"silent ones", 0},
        {"ones that sent part of a request", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        redirects.clear();
        begin(redirectUri());
        signIn->openBrowser(kSignInPage);
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 16; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = held.back().get();
            socket->connectToHost(QHostAddress::LocalHost, port.port());
            ASSERT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
            if (c.sentBytes > 0) {
                socket->write(back.left(c.sentBytes));
                ASSERT_TRUE(waitUntil([&] { return socket->bytesToWrite() == 0; }));
            }
        }

        const Exchange newest = exchange(QHostAddress::LocalHost, port.port(), get("/favicon.ico"));
        ASSERT_TRUE(newest.connected);
        EXPECT_TRUE(newest.answer.startsWith("HTTP/1.1 404 ")) << newest.answer.toStdString();

        const auto closed = [&] {
            return int(std::count_if(held.begin(), held.end(), [](const std::unique_ptr<QTcpSocket>& socket) {
                return socket->state() == QAbstractSocket::UnconnectedState;
            }));
        };
        ASSERT_TRUE(waitUntil([&] { return closed() > 0; }));
        EXPECT_EQ(closed(), 1);
        if (c.sentBytes == 0) {
            EXPECT_EQ(held[0]->state(), QAbstractSocket::UnconnectedState);
        }
        for (const auto& socket : held)
            EXPECT_TRUE(socket->readAll().isEmpty());

        // One that kept its place completes the return.
        QTcpSocket* kept = nullptr;
        for (const auto& socket : held) {
            if (!kept && socket->state() == QAbstractSocket::ConnectedState)
                kept = socket.get();
        }
        ASSERT_NE(kept, nullptr);
        kept->write(back.mid(c.sentBytes));
        QByteArray answer;
        ASSERT_TRUE(waitUntil([&] {
            answer += kept->readAll();
            return kept->state() == QAbstractSocket::UnconnectedState;
        }));
        answer += kept->readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
        ASSERT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
        EXPECT_TRUE(failures.isEmpty());
        signIn->end();
    }
}

// Only this sign-in's return counts: a GET of the redirect path without its
// state (none yet expected, another, none, twice, an earlier sign-in's) is
// answered 404 with a page saying the sign-in did not complete, and the
// listener waits on for the right one.
TEST_F(BrowserSignIn, AGetWithoutThisSignInsStateIsAnswered404AndTheSignInGoesOn)
{
    ASSERT_TRUE(signIn->begin(redirectUri(), QStringLiteral("Tess Service")));
    signIn->openBrowser(kSignInPage);
    const Exchange early =
        exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&") + kStateItem));
    EXPECT_TRUE(early.answer.startsWith("HTTP/1.1 404 ")) << early.answer.toStdString();
    signIn->expectReturn({QStringLiteral("state")}, kState, QStringLiteral("code"), {QStringLiteral("error")});
    for (const char* query :
         {"code=c&state=other", "code=c", "code=c&state=", "code=c&state=s%2Bt&state=s%2Bt",
          "code=c&state=s%2Bt&state=other", "error=access_denied", "code=c&state=s%2Bt%2Bt", "code=c&State=s%2Bt"}) {
        SCOPED_TRACE(query);
        const Exchange answer = exchange(QHostAddress::LocalHost, port.port(), getBack(QString::fromLatin1(query)));
        ASSERT_TRUE(answer.connected);
        EXPECT_TRUE(answer.answer.startsWith("HTTP/1.1 404 ")) << answer.answer.toStdString();
        EXPECT_TRUE(answer.answer.contains("The sign-in did not complete."));
        EXPECT_TRUE(answer.closedByListener);
        EXPECT_TRUE(listens());
        EXPECT_TRUE(signIn->isRunning());
        EXPECT_NE(shownSignInBox(), nullptr);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(redirects.isEmpty());
    EXPECT_TRUE(failures.isEmpty());

    const Exchange back =
        exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&") + kStateItem));
    EXPECT_TRUE(back.answer.startsWith("HTTP/1.1 200 OK\r\n")) << back.answer.toStdString();
    EXPECT_TRUE(back.answer.contains("You can close this tab and go back to Tessaly Pad"));
    ASSERT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
    EXPECT_EQ(QUrlQuery(redirects[0]).queryItemValue("code"), "c");
    EXPECT_TRUE(nothingListens());
    EXPECT_TRUE(failures.isEmpty());
}

// A return with this sign-in's state that refuses it, or that carries no
// answer, ends it: the browser's page says the sign-in did not complete,
// and a message in the program says it was refused, or that it does not
// match.
TEST_F(BrowserSignIn, ARefusalOrAReturnWithoutAnAnswerEndsTheSignInWithAMessage)
{
    const struct
    {
        const char* query;
        const char* reason;
        const char* message;
    } cases[] = {
        {"error=access_denied&state=s%2Bt", "the service refused the sign-in",
         "The sign-in to Tess Service was refused, so the account is not linked."},
        {"error=server_error&code=c&state=s%2Bt", "the service refused the sign-in",
         "The sign-in to Tess Service was refused, so the account is not linked."},
        {"state=s%2Bt", "the browser came back without an answer to this sign-in",
         "What your browser brought back does not match the sign-in to Tess Service, so the account is not "
         "linked."},
        {"code=&state=s%2Bt", "the browser came back without an answer to this sign-in",
         "What your browser brought back does not match the sign-in to Tess Service, so the account is not "
         "linked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        failures.clear();
        begin(redirectUri());
        signIn->openBrowser(kSignInPage);
        const Exchange answer = exchange(QHostAddress::LocalHost, port.port(), getBack(QString::fromLatin1(c.query)));
        EXPECT_TRUE(answer.answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.answer.toStdString();
        EXPECT_TRUE(answer.answer.contains("The sign-in did not complete."));
        EXPECT_TRUE(answer.answer.contains("You can close this tab and go back to Tessaly Pad."));
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList{c.reason});
        EXPECT_FALSE(signIn->isRunning());
        EXPECT_TRUE(nothingListens());
        EXPECT_EQ(shownSignInBox(), nullptr);
        QMessageBox* problem = shownSignInProblem();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->windowModality(), Qt::NonModal);
        EXPECT_EQ(problem->text(), "The sign-in did not complete");
        EXPECT_EQ(problem->informativeText(), c.message);
        closeSignInProblems();
    }
    EXPECT_TRUE(redirects.isEmpty());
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
        begin(redirectUri(c.redirect));
        EXPECT_EQ(addressesOf(ownListeningSocketsOn(port.port())), sorted(c.addresses));
        for (const ListeningSocket& socket : ownListeningSockets())
            EXPECT_TRUE(socket.address.isLoopback()) << socket.address.toString().toStdString();
        // Either address takes the redirect.
        const QHostAddress last = c.addresses.last();
        const int before = redirects.size();
        EXPECT_TRUE(exchange(last, port.port(), get(QStringLiteral("/?code=c&") + kStateItem))
                        .answer.startsWith("HTTP/1.1 200"));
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

TEST_F(BrowserSignIn, EndsOnCancelOnEscapeAndOnTimeOut)
{
    const struct
    {
        const char* what;
        int timeoutMs;
        std::function<void()> act;
        const char* reason;
    } cases[] = {
        {"Cancel", 0, [] { QTest::mouseClick(shownSignInBox()->buttons()[0], Qt::LeftButton); }, "cancelled"},
        {"Escape", 0, [] { QTest::keyClick(shownSignInBox(), Qt::Key_Escape); }, "cancelled"},
        {"no answer in time", 300, [] {}, "no answer came from the browser in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        failures.clear();
        KTXBrowserSignIn_SetTimeoutForTesting(c.timeoutMs);
        QElapsedTimer clock;
        clock.start();
        begin(redirectUri());
        signIn->openBrowser(kSignInPage);
        ASSERT_NE(shownSignInBox(), nullptr);
        c.act();
        ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList{c.reason});
        if (c.timeoutMs > 0) {
            EXPECT_GE(clock.elapsed(), c.timeoutMs - 50);
        }
        EXPECT_FALSE(signIn->isRunning());
        EXPECT_TRUE(nothingListens());
        EXPECT_TRUE(waitUntil([] { return shownSignInBox() == nullptr; }));
        EXPECT_EQ(shownSignInProblem(), nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(failures.size(), 1);
        EXPECT_TRUE(redirects.isEmpty());
    }
}

// A browser that does not open (no opener at all, or the desktop's opener
// exiting with a failure: a desktop without a default browser) turns the box
// into the message that says so, with the sign-in page's address to copy;
// the sign-in goes on, and the address opened by hand completes it.
TEST_F(BrowserSignIn, ABrowserThatDoesNotOpenLeavesTheAddressToCopyAndTheSignInGoesOn)
{
    const QString address = kSignInPage.toString(QUrl::FullyEncoded);
    for (const bool viaOpener : {false, true}) {
        SCOPED_TRACE(viaOpener ? "the desktop's opener exits with 3" : "no opener");
        redirects.clear();
        std::unique_ptr<StandInOpener> opener;
        if (viaOpener) {
            opener = std::make_unique<StandInOpener>(3);
            ASSERT_TRUE(opener->isValid());
        }
        browser.setMode(viaOpener ? StandInBrowser::Mode::Desktop : StandInBrowser::Mode::Refuse);
        begin(redirectUri());
        signIn->openBrowser(kSignInPage);
        ASSERT_NE(shownSignInBox(), nullptr);
        ASSERT_TRUE(waitUntil([] { return shownSignInBox() && !shownSignInBox()->detailedText().isEmpty(); }));
        QMessageBox* box = shownSignInBox();
        EXPECT_EQ(box->text(), "Continue in your browser");
        EXPECT_TRUE(box->informativeText().startsWith(
            "Tessaly Pad could not open your web browser for the sign-in. Check that the desktop has a default web "
            "browser and try again."))
            << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains("copy the address"));
        EXPECT_EQ(box->detailedText(), address);
        // Shown at once, in a field that lets it be copied.
        auto* details = box->findChild<QTextEdit*>();
        ASSERT_NE(details, nullptr);
        EXPECT_TRUE(details->isVisible());
        EXPECT_EQ(details->toPlainText(), address);
        if (opener) {
            EXPECT_EQ(opener->starts(), QStringList{address});
        }
        EXPECT_EQ(shownSignInProblem(), nullptr);
        EXPECT_TRUE(signIn->isRunning());
        EXPECT_TRUE(listens());
        EXPECT_TRUE(failures.isEmpty());

        const Exchange back =
            exchange(QHostAddress::LocalHost, port.port(), getBack(QStringLiteral("code=c&") + kStateItem));
        EXPECT_TRUE(back.answer.startsWith("HTTP/1.1 200 OK\r\n")) << back.answer.toStdString();
        ASSERT_TRUE(waitUntil([&] { return redirects.size() == 1; }));
        signIn->end();
        EXPECT_EQ(shownSignInBox(), nullptr);
        EXPECT_TRUE(failures.isEmpty());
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
