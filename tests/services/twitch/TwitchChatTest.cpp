// The Twitch chat on its worker thread: lines split at their line ends
// (empty ones left out) and paced within the service's limit, the bound on
// the lines that wait, the first refused line stopping the rest, lines too
// long for IRC, the answers by the chat's state, the chat host looked up
// once per connection, hostile peers, reconnects, TLS with the certificate
// checked, and a real IRC server (ngircd) relaying the lines to a viewer.
#include "TwitchFixture.h"

#include "services/twitch/IrcClient.h"
#include "services/twitch/KTXTwitchNetworking.h"
#include "support/SlowNameServer.h"

#include <QHostInfo>
#include <QSslConfiguration>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

class TwitchChat : public TwitchFixture
{
};

bool hasCommand(const QList<QByteArray>& lines, const QByteArray& verb)
{
    for (const QByteArray& line : lines) {
        if (line == verb || line.startsWith(verb + ' '))
            return true;
    }
    return false;
}

// The longest text whose PRIVMSG to "#tess" fits IRC's 512 bytes.
QString longestText()
{
    const int room =
        IrcClient::kMaxCommandBytes - 2 - IrcClient::messageLine(QStringLiteral("#tess"), QString()).size();
    return QString(room, QLatin1Char('x'));
}

TEST_F(TwitchChat, SplitsLines)
{
    struct Case
    {
        const char* message;
        QStringList lines;
    } cases[] = {
        {"one", {"one"}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "b"}},
        {"\r", {}},
        {"", {}},
        {" \n", {" "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(KTXTwitchNetworking::splitLines(QString::fromUtf8(c.message)), c.lines);
    }
}

TEST_F(TwitchChat, PostsEachLineToTheChannel)
{
    linkStored();
    LogCapture log;
    TwitchResults::Result r = post(QStringLiteral("first\r\nsecond\rthird"));
    EXPECT_EQ(r.number, 0);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.last, "first\r\nsecond\rthird");
    r = post(QStringLiteral("a\n\nb"));
    EXPECT_EQ(r.number, 0);
    r = post(QStringLiteral("last words"));
    EXPECT_EQ(r.number, 0);
    const QStringList expected{"first", "second", "third", "a", "b", "last words"};
    ASSERT_TRUE(waitUntil([&] { return irc->messages().size() == expected.size(); }));
    EXPECT_EQ(irc->messages(), expected);
    EXPECT_EQ(irc->commands("PRIVMSG")[0], "PRIVMSG #tess :first");
    EXPECT_TRUE(logged(log, "KTXTwitchNetworking::doPostChatMsg", "Current irc connection status: 3"));
    EXPECT_TRUE(logged(log, "IrcClient::sendMsg", "Sent message to Twitch channel"));
    EXPECT_TRUE(results.reconnects.isEmpty());
}

// A message of nothing but line ends sends nothing and answers 1 at once,
// while the chat connects too; the chat goes on.
TEST_F(TwitchChat, AMessageOfEmptyLinesSendsNothing)
{
    LogCapture log;
    irc->setHoldWelcome(true);
    linkStored(false);
    ASSERT_TRUE(waitUntil([&] { return irc->commands("USER").size() == 1; }));
    TwitchResults::Result r = post(QStringLiteral("\n"));
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.last, "\n");
    irc->releaseWelcome();
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 1; }));
    r = post(QStringLiteral("\r\n\r\r\n"));
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.last, "\r\n\r\r\n");
    EXPECT_EQ(post(QStringLiteral("")).number, 1);
    EXPECT_EQ(post(QStringLiteral("after")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return !irc->messages().isEmpty(); }));
    EXPECT_EQ(irc->messages(), QStringList{"after"});
    EXPECT_EQ(irc->commands("PRIVMSG").size(), 1);
    int nothingSent = 0;
    for (const LogCapture::Line& line : log.LinesOf("KTXTwitchNetworking::doPostChatMsg"))
        nothingSent += line.message == "The Twitch chat message has no line that is not empty; nothing sent";
    EXPECT_EQ(nothingSent, 3);
    EXPECT_TRUE(results.reconnects.isEmpty());
}

// At most 100 lines wait for their turn: a message that would take them
// past that is refused at once, whole, with a log line; the lines already
// waiting keep their turn.
TEST_F(TwitchChat, AtMost100LinesWait)
{
    // One line goes out, the next ones wait for a window longer than the test.
    KTXTwitchNetworking_SetChatPaceForTesting(1, 600000);
    linkStored();
    LogCapture log;
    const auto lines = [](int count, const QString& prefix) {
        QStringList made;
        for (int i = 1; i <= count; ++i)
            made << prefix + QString::number(i);
        return made.join(QLatin1Char('\n'));
    };
    EXPECT_EQ(post(QStringLiteral("goes out")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages() == QStringList{"goes out"}; }));
    const int answered = results.all.size();

    struct Case
    {
        const char* name;
        QString message;
        bool refused;
    } cases[] = {
        {"101 lines", lines(101, QStringLiteral("too many ")), true},
        {"60 lines wait", lines(60, QStringLiteral("first ")), false},
        {"41 more", lines(41, QStringLiteral("over ")), true},
        {"40 more make 100", lines(40, QStringLiteral("second ")), false},
        {"one more", QStringLiteral("one more"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = results.all.size();
        service->postChatMessage(c.message);
        if (c.refused) {
            ASSERT_TRUE(waitUntil([&] { return results.all.size() == before + 1; }));
            EXPECT_EQ(results.all.last().number, 1);
            EXPECT_EQ(results.all.last().last, c.message);
        }
    }
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::queueMessage",
               "0 Twitch chat lines wait already (at most 100 may wait); the message of 101 lines is not sent"));
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::queueMessage",
               "60 Twitch chat lines wait already (at most 100 may wait); the message of 41 lines is not sent"));
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::queueMessage",
               "100 Twitch chat lines wait already (at most 100 may wait); the message of 1 lines is not sent"));
    // Only the refusals were answered; nothing more went out.
    EXPECT_EQ(results.all.size(), answered + 3);
    EXPECT_EQ(irc->messages(), QStringList{"goes out"});
    EXPECT_TRUE(results.reconnects.isEmpty());
}

// At most so many lines in any window: the rest wait their turn, in order,
// and each message is answered once its last line went out.
TEST_F(TwitchChat, LinesArePacedWithinTheServicesLimit)
{
    KTXTwitchNetworking_SetChatPaceForTesting(3, 400);
    linkStored();
    QElapsedTimer elapsed;
    elapsed.start();
    service->postChatMessage(QStringLiteral("1\n2\n3\n4\n5"));
    service->postChatMessage(QStringLiteral("6\n7"));
    ASSERT_TRUE(waitUntil([&] { return results.all.size() == 2; }));
    // Lines 4 to 6 wait for the first window, line 7 for the second.
    EXPECT_GE(elapsed.elapsed(), 800);
    EXPECT_EQ(results.all[0].last, "1\n2\n3\n4\n5");
    EXPECT_EQ(results.all[0].number, 0);
    EXPECT_EQ(results.all[1].last, "6\n7");
    EXPECT_EQ(results.all[1].number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages().size() == 7; }));
    EXPECT_EQ(irc->messages(), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(TwitchChat, ALineTooLongForIrcIsRefusedAndStopsTheRest)
{
    linkStored();
    LogCapture log;
    const QString longest = longestText();
    const QString tooLong = longest + QLatin1Char('y');
    EXPECT_EQ(post(longest).number, 0);
    const TwitchResults::Result r = post(QStringLiteral("before\n") + tooLong + QStringLiteral("\nafter"));
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.text, "");
    // Multi-byte characters count by their UTF-8 bytes.
    EXPECT_EQ(post(QString(longest.size() / 2 + 1, QChar(0x00e9))).number, 1);
    EXPECT_EQ(post(QStringLiteral("still connected")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages().size() == 3; }));
    EXPECT_EQ(irc->messages(), (QStringList{longest, "before", "still connected"}));
    EXPECT_EQ(irc->commands("PRIVMSG")[0].size() + 2, IrcClient::kMaxCommandBytes);
    EXPECT_TRUE(
        logged(log, "KTXTwitchNetworking::doPostChatMsg", "Failed to send Twitch command " + tooLong.toStdString()));
    EXPECT_TRUE(
        logged(log, "IrcClient::sendMsg", "Twitch chat line of 513 bytes is longer than IRC allows (512); not sent"));
    EXPECT_EQ(irc->connections(), 1);
}

TEST_F(TwitchChat, WhileConnectingAPostWaitsWithoutReconnecting)
{
    irc->setHoldWelcome(true);
    linkStored(false);
    ASSERT_TRUE(waitUntil([&] { return irc->commands("USER").size() == 1; }));
    QElapsedTimer timer;
    timer.start();
    const TwitchResults::Result r = post(QStringLiteral("early"));
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.text, "WAIT, WE'RE CONNECTING");
    EXPECT_EQ(r.last, "early");
    // The worker pauses 250 ms before it takes the next request.
    EXPECT_EQ(post(QStringLiteral("early")).number, 2);
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_TRUE(results.reconnects.isEmpty());
    EXPECT_EQ(irc->connections(), 1);
    // The JOIN waits for the welcome.
    EXPECT_TRUE(irc->commands("JOIN").isEmpty());
    irc->releaseWelcome();
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 1; }));
    EXPECT_EQ(post(QStringLiteral("now")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages() == QStringList{"now"}; }));
}

TEST_F(TwitchChat, AnswersByTheChatsStateAndReconnectsWhenAsked)
{
    struct Case
    {
        const char* name;
        std::function<void(IrcPeer&)> breakIt;
        int number;
        const char* text;
    } cases[] = {
        {"peer closed the connection: error", [](IrcPeer& peer) { peer.closeAll(); }, 1, "ERROR"},
        {"hostile line closed it: closed",
         [](IrcPeer& peer) { peer.sendToAll(QByteArray(IrcClient::kMaxPeerLineBytes + 1, 'x') + "\r\n"); }, 2,
         "Connection is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeers(false);
        linkStored();
        c.breakIt(*irc);
        ASSERT_TRUE(waitUntil([&] { return irc->open() == 0; }));
        // The worker notices the end on its own event loop.
        TwitchResults::Result r;
        ASSERT_TRUE(waitUntil([&] {
            r = post(QStringLiteral("hello"));
            return r.number != 0;
        }));
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.text, c.text);
        // The client asked for a reconnect: the chat registers again and the next post goes through.
        ASSERT_FALSE(results.reconnects.isEmpty());
        EXPECT_EQ(results.reconnects.last(), qMakePair(kLogin, kStoredAccess));
        ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() == 2; }));
        EXPECT_EQ(post(QStringLiteral("again")).number, 0);
        ASSERT_TRUE(waitUntil([&] { return irc->messages().contains("again"); }));
    }
}

TEST_F(TwitchChat, HostileLinesCloseTheConnectionGarbageDoesNot)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        bool closes;
    } cases[] = {
        {"a line of 8 KiB", ":peer.test NOTICE tess :" + QByteArray(IrcClient::kMaxPeerLineBytes - 24, 'a') + "\r\n",
         false},
        {"garbage", QByteArray("\x00\xff\xfe garbage\r\n\r\n\n:only-a-prefix\r\n:x 999\r\nPING\r\n", 47), false},
        {"a line longer than 8 KiB", QByteArray(IrcClient::kMaxPeerLineBytes + 1, 'b') + "\n", true},
        {"1 MiB without a line end", QByteArray(1024 * 1024, 'c'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startPeers(false);
        linkStored();
        LogCapture log;
        irc->sendToAll(c.data);
        if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return irc->open() == 0; }));
            EXPECT_TRUE(logged(log, "TwitchIrcProtocol::read",
                               "Twitch chat server sent a line longer than 8192 bytes; closing the connection"));
        } else {
            EXPECT_EQ(post(QStringLiteral("still here")).number, 0);
            ASSERT_TRUE(waitUntil([&] { return irc->messages() == QStringList{"still here"}; }));
            EXPECT_EQ(irc->open(), 1);
        }
    }
}

TEST_F(TwitchChat, APeerClosingMidRegistrationAnswersErrorAndTheClientReconnects)
{
    irc->setCloseOn("USER");
    linkStored(false);
    ASSERT_TRUE(waitUntil([&] { return irc->connections() == 1 && irc->open() == 0; }));
    TwitchResults::Result r;
    ASSERT_TRUE(waitUntil([&] {
        r = post(QStringLiteral("hello"));
        return r.number == 1;
    }));
    EXPECT_EQ(r.text, "ERROR");
    // The JOIN of the first try is still held and goes out as well: harmless.
    ASSERT_TRUE(waitUntil([&] { return irc->commands("JOIN").size() >= 1; }));
    EXPECT_EQ(post(QStringLiteral("hello")).number, 0);
}

TEST_F(TwitchChat, AChatHostThatDoesNotResolve)
{
    // While connecting: logged, the chat stays inactive; a post answers 1.
    KTXServiceEndpoint endpoint = KTXServiceEndpoints::of(AccountTypeTwitch);
    endpoint.chat = QUrl(QStringLiteral("irc://chat.invalid:6667"));
    KTXServiceEndpoints_SetForTesting(AccountTypeTwitch, endpoint);
    KTXServiceEndpoints_SetHostLookupForTesting([](const QString& host) {
        QHostInfo info = QHostInfo::fromName(QStringLiteral("127.0.0.1"));
        if (host == QLatin1String("chat.invalid")) {
            info = QHostInfo();
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found"));
        }
        return info;
    });
    LogCapture log;
    linkStored(false);
    ASSERT_TRUE(waitUntil([&] {
        return logged(log, "IrcClient::connectToChannel",
                      "Twitch Can't find the host: chat.invalid, err str: Host not found");
    }));
    TwitchResults::Result r = post(QStringLiteral("hello"));
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.text, "ERROR");
    EXPECT_EQ(irc->connections(), 0);
}

// The chat host is looked up once per connection, not for each line: once
// connected, a lookup that would fail now changes nothing. (The peers all
// lie on 127.0.0.1: the link looks the API host up once, the chat its own.)
TEST_F(TwitchChat, TheChatHostIsLookedUpOncePerConnection)
{
    // Shared with the lookup, which runs on a lookup thread and may outlive
    // the test.
    struct Lookups
    {
        std::atomic<int> count{0};
        std::atomic<bool> resolving{true};
    };
    const auto state = std::make_shared<Lookups>();
    std::atomic<int>& lookups = state->count;
    std::atomic<bool>& resolving = state->resolving;
    KTXServiceEndpoints_SetHostLookupForTesting([state](const QString& host) {
        ++state->count;
        QHostInfo info = QHostInfo::fromName(host);
        if (!state->resolving) {
            info = QHostInfo();
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found"));
        }
        return info;
    });
    linkStored();
    EXPECT_EQ(lookups, 2);
    resolving = false;
    EXPECT_EQ(post(QStringLiteral("one\ntwo")).number, 0);
    EXPECT_EQ(post(QStringLiteral("three")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages().size() == 3; }));
    EXPECT_EQ(irc->messages(), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(irc->open(), 1);
    EXPECT_EQ(lookups, 2);

    // A new connection looks it up again.
    resolving = true;
    emit service->signalReconnectToChannel(kLogin, kStoredAccess);
    ASSERT_TRUE(waitUntil([&] { return irc->connections() == 2 && irc->lines(1).contains("JOIN #tess"); }));
    EXPECT_EQ(lookups, 3);
}

// A name server that takes its time holds neither the chat's worker nor the
// service's end: while a new connection's host lookup waits, a line answers
// at once that the chat is connecting, and the service goes without waiting
// for the lookup.
TEST_F(TwitchChat, ASlowChatHostLookupHoldsNeitherTheWorkerNorTheEnd)
{
    linkStored();
    SlowNameServer held(5000);
    KTXServiceEndpoints_SetHostLookupForTesting(held.lookup());
    emit service->signalReconnectToChannel(kLogin, kStoredAccess);
    ASSERT_TRUE(waitUntil([&] { return held.lookups() == 1; }));

    QElapsedTimer clock;
    clock.start();
    const TwitchResults::Result r = post(QStringLiteral("hello"));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.text, "WAIT, WE'RE CONNECTING");
    clock.restart();
    service.reset();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(held.answered(), 0);
    EXPECT_EQ(irc->connections(), 1);
    EXPECT_TRUE(irc->messages().isEmpty());
}

TEST_F(TwitchChat, AReconnectWhileConnectedQuitsAndRegistersWithTheNewToken)
{
    linkStored();
    emit service->signalReconnectToChannel(kLogin, QStringLiteral("renewed-token"));
    ASSERT_TRUE(waitUntil([&] { return irc->connections() == 2 && irc->lines(1).contains("JOIN #tess"); }));
    EXPECT_TRUE(hasCommand(irc->lines(0), "QUIT"));
    EXPECT_TRUE(irc->lines(1).contains("PASS :oauth:renewed-token"));
    ASSERT_TRUE(waitUntil([&] { return irc->open() == 1; }));
}

TEST_F(TwitchChat, DeletingTheServiceQuitsTheChatAndEndsItsThread)
{
    linkStored();
    service.reset(); // returns once the worker thread has ended
    ASSERT_TRUE(waitUntil([&] { return hasCommand(irc->lines(0), "QUIT"); }));
    ASSERT_TRUE(waitUntil([&] { return irc->open() == 0; }));
}

TEST_F(TwitchChat, WithoutAChatClientTheWorkerAnswers1235)
{
    QThread thread;
    KTXTwitchNetworking worker;
    worker.moveToThread(&thread);
    thread.start();
    QList<QVariantList> posted;
    QObject::connect(
        &worker, &KTXTwitchNetworking::messagePosted, &worker,
        [&](int n, QString text, QString last, bool reconnect) {
            posted << QVariantList{n, text, last, reconnect};
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(&worker, "doPostChatMsg", Q_ARG(QString, QStringLiteral("hi")));
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 1; }));
    EXPECT_EQ(posted[0], (QVariantList{1235, "ERROR", "hi", false}));
    thread.quit();
    thread.wait();
    worker.moveToThread(QThread::currentThread());
}

class TwitchChatTls : public TwitchFixture
{
protected:
    void SetUp() override { startPeers(true); }

    void trust(bool trusted)
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> authorities = configuration.caCertificates();
        authorities.removeAll(irc->certificate());
        if (trusted)
            authorities.append(irc->certificate());
        configuration.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void TearDown() override
    {
        trust(false);
        TwitchFixture::TearDown();
    }
};

TEST_F(TwitchChatTls, PostsOverTlsWithATrustedCertificate)
{
    trust(true);
    linkStored();
    EXPECT_EQ(post(QStringLiteral("secret line")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return irc->messages() == QStringList{"secret line"}; }));
    EXPECT_EQ(irc->commands("PASS"), QList<QByteArray>{"PASS :oauth:" + kStoredAccess.toUtf8()});
}

TEST_F(TwitchChatTls, AnUntrustedCertificateSendsNothing)
{
    linkStored(false);
    TwitchResults::Result r;
    ASSERT_TRUE(waitUntil([&] {
        r = post(QStringLiteral("hello"));
        return r.number != 2;
    }));
    EXPECT_EQ(r.number, 1);
    EXPECT_EQ(r.text, "ERROR");
    EXPECT_TRUE(irc->commands("PASS").isEmpty());
    EXPECT_TRUE(irc->messages().isEmpty());
}

TEST_F(TwitchChat, ARealIrcServerRelaysTheLinesToTheChannel)
{
    if (NgircdServer::executable().isEmpty())
        GTEST_SKIP() << "ngircd is not installed (scripts/deps --test installs it)";
    NgircdServer server;
    ASSERT_TRUE(server.start(kStoredAccess)) << server.output().toStdString();
    peer->setChat(QUrl(QStringLiteral("irc://127.0.0.1:%1").arg(server.port())));
    IrcWatcher watcher;
    ASSERT_TRUE(watcher.join(server.port(), "oauth:" + kStoredAccess.toUtf8(), "viewer", "#tess"));

    linkStored(false);
    TwitchResults::Result r;
    ASSERT_TRUE(waitUntil([&] {
        r = post(QStringLiteral("hello viewers\r\nand welcome"));
        return r.number != 2;
    }));
    EXPECT_EQ(r.number, 0);
    const QString longest = longestText();
    EXPECT_EQ(post(longest).number, 0);
    EXPECT_EQ(post(longest + QLatin1Char('y')).number, 1);
    EXPECT_EQ(post(QStringLiteral("still here")).number, 0);
    ASSERT_TRUE(waitUntil([&] { return watcher.messages().size() >= 4; }))
        << watcher.messages().join('|').toStdString();
    // The longest line was taken whole (the server relays it with the
    // sender's prefix in front, cut to its limit and marked "[CUT]"); the
    // connection lives on.
    const QStringList received = watcher.messages();
    ASSERT_EQ(received.size(), 4);
    EXPECT_EQ(received[0], "hello viewers");
    EXPECT_EQ(received[1], "and welcome");
    EXPECT_TRUE(received[2].endsWith("[CUT]") && longest.startsWith(received[2].chopped(5)) && received[2].size() > 400)
        << received[2].toStdString();
    EXPECT_EQ(received[3], "still here");
}

TEST_F(TwitchChat, ARealIrcServerRefusesAWrongToken)
{
    if (NgircdServer::executable().isEmpty())
        GTEST_SKIP() << "ngircd is not installed (scripts/deps --test installs it)";
    NgircdServer server;
    ASSERT_TRUE(server.start(QStringLiteral("another-token"))) << server.output().toStdString();
    peer->setChat(QUrl(QStringLiteral("irc://127.0.0.1:%1").arg(server.port())));
    linkStored(false);
    TwitchResults::Result r;
    ASSERT_TRUE(waitUntil([&] {
        r = post(QStringLiteral("hello"));
        return r.number != 2;
    }));
    EXPECT_EQ(r.number, 1);
}

} // namespace
