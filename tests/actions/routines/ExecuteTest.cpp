// Open and website keys: the first token and the arguments of the typed
// text, programs started without a shell from "PATH" or by path, files,
// folders and addresses handed to the desktop's opener (caught here by a
// stand-in, UrlRecorder), and the website key's background request against
// a local server, also when the page changes under it.
#include "RoutinesTestSupport.h"

#include "actions/KA_Execute.h"
#include "actions/KA_ExecuteTesting.h"
#include "actions/KTXActionCreator.h"
#include "actions/KTXActionsGridViewModel.h"
#include "device/KTXDeviceManager.h"
#include "platform/ProgramStart.h"
#include "support/ReservedPort.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace routinestest;
using namespace actionstest;

namespace {

const QStringList kOpenedSchemes = {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};

std::unique_ptr<KA_Execute> makeExecute(const char* uuid, const std::string& path, bool openInBrowser = true)
{
    ensureCatalogue();
    KTXAction* action = KTXActionCreator::CreateActionWithDefaultSettings(uuid, "");
    auto* execute = dynamic_cast<KA_Execute*>(action);
    if (!execute) {
        delete action;
        return nullptr;
    }
    execute->setSettings({{"path", path}, {"openInBrowser", openInBrowser}});
    return std::unique_ptr<KA_Execute>(execute);
}

// A local server that records what arrives and answers only when told.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
            }
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    void answerAll()
    {
        for (QTcpSocket* socket : sockets)
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    }
    QByteArray received;
    QList<QPointer<QTcpSocket>> sockets;
};

// A host that lets connections in late. Its listening socket has room for
// one connection that nobody accepts, and a connection of its own takes that
// room: the kernel drops the opening packet of any other client, which
// sends it again a second later and then after growing pauses. release()
// accepts the held connection; from then on every connection comes in, and
// each request is recorded and answered.
class LateHost
{
public:
    LateHost()
    {
        mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mListener < 0 || ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(mListener, 0) != 0 ||
            ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mPort = ntohs(address.sin_port);
        mHeld = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mHeld < 0 || ::connect(mHeld, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            mPort = 0;
        QObject::connect(&mServer, &QTcpServer::newConnection, &mServer, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
    }
    ~LateHost()
    {
        if (mHeld >= 0)
            ::close(mHeld);
        if (mListener >= 0)
            ::close(mListener);
    }
    bool isValid() const { return mPort != 0; }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(mPort).arg(path); }
    bool release()
    {
        if (!mServer.setSocketDescriptor(mListener))
            return false;
        mListener = -1; // the server's now
        return true;
    }
    // The first line of every request that came in.
    QStringList requests;

private:
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = mBuffers[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        requests.append(QString::fromLatin1(buffer.left(buffer.indexOf("\r\n"))));
        mBuffers.remove(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    int mListener = -1;
    int mHeld = -1;
    quint16 mPort = 0;
    QTcpServer mServer;
    QHash<QTcpSocket*, QByteArray> mBuffers;
};

std::string websiteKey(const QString& url)
{
    return key(kWebsite, "web", R"({"path":")" + url.toStdString() + R"(","openInBrowser":false})");
}

} // namespace

// --- The typed text --------------------------------------------------------------

TEST(ExecuteText, FirstTokenAndArgumentText)
{
    struct Case
    {
        QString text, token, rest;
    };
    const Case cases[] = {
        {"gedit notes.txt", "gedit", "notes.txt"},
        // Only the leading token is taken off, not every copy of it.
        {"gedit gedit-notes.txt", "gedit", "gedit-notes.txt"},
        {"  \"/opt/my tools/run\"  -x \"a b\"", "\"/opt/my tools/run\"", "-x \"a b\""},
        // Blanks inside the opening quote are skipped too.
        {"\"  /opt/x\" y", "\"/opt/x\"", "y"},
        // An open quote runs to the end, without the quote.
        {"\"/opt/my tools/run -x", "/opt/my tools/run -x", ""},
        // A quote inside an unquoted token belongs to it.
        {"ab\"c d", "ab\"c", "d"},
        {"https://example.com/a?b=c", "https://example.com/a?b=c", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const Case& c : cases) {
        QString rest;
        EXPECT_EQ(KA_Execute::FirstToken(c.text, &rest), c.token) << c.text.toStdString();
        EXPECT_EQ(rest, c.rest) << c.text.toStdString();
    }
    EXPECT_EQ(KA_Execute::UnquotePath("\"/opt/my tools/run\" -x"), "/opt/my tools/run");
    EXPECT_EQ(KA_Execute::UnquotePath("gedit a\"b"), "gedit");

    auto open = makeExecute(kOpen, "\"/opt/my tools/run\" -x");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->GetPath(), "\"/opt/my tools/run\"");
    EXPECT_EQ(open->GetUnquotedPath(), "/opt/my tools/run");
    EXPECT_EQ(open->GetFullPath(), "\"/opt/my tools/run\" -x");
}

TEST(ExecuteText, ArgumentsAreSplitAsACommandLine)
{
    struct Case
    {
        QString text;
        QStringList arguments;
    };
    const Case cases[] = {
        {"-x \"a b\"", {"-x", "a b"}},
        // Runs of blanks separate; no empty arguments come of them.
        {"a   b\t c ", {"a", "b", "c"}},
        // "" is one empty argument, and what follows it is kept.
        {"\"\" after", {"", "after"}},
        {"a \"\" \"\" b", {"a", "", "", "b"}},
        // Quotes group inside an argument; an open quote runs to the end.
        {"--name=\"a b\"c", {"--name=a bc"}},
        {"\"open to the end", {"open to the end"}},
        // Backslashes are plain unless a quote follows.
        {"C:\\dir\\file a\\\\b", {"C:\\dir\\file", "a\\\\b"}},
        {"a\\\"b", {"a\"b"}},
        {"\"dir\\\\\" next", {"dir\\", "next"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KA_Execute::SplitArguments(c.text), c.arguments) << c.text.toStdString();
}

TEST(ExecuteText, SettingsAndWhatTheFormsWrite)
{
    auto website = makeExecute(kWebsite, "");
    ASSERT_TRUE(website);
    EXPECT_FALSE(website->isConfigured());
    EXPECT_TRUE(website->canRunInRoutine());
    // Fields of the wrong type read as their defaults.
    website->setSettings({{"path", 5}, {"openInBrowser", "no"}});
    EXPECT_EQ(website->getSettings(), (nlohmann::json{{"path", ""}, {"openInBrowser", true}}));
    website->setSettings({{"path", "example.com"}, {"openInBrowser", false}});
    EXPECT_EQ(website->getSettings(), (nlohmann::json{{"path", "example.com"}, {"openInBrowser", false}}));
    website->setSettings(nullptr);
    EXPECT_EQ(website->getSettings(), (nlohmann::json{{"path", ""}, {"openInBrowser", true}}));

    // A pasted address loses its line feeds, not its carriage returns; an
    // open key keeps its text as typed.
    website->SetPath("https://example.com/\na\r\nb");
    EXPECT_EQ(website->GetFullPath(), "https://example.com/a\rb");
    website->SetOpenInBrowser(false);
    EXPECT_EQ(website->getSettings()["openInBrowser"], false);
    auto open = makeExecute(kOpen, "");
    open->SetPath("run\n-x");
    EXPECT_EQ(open->GetFullPath(), "run\n-x");
    EXPECT_TRUE(open->isConfigured());
}

// --- Programs ----------------------------------------------------------------------

TEST(ProgramStart, WhatCountsAsAProgram)
{
    ProgramFolder folder;
    const QString program = folder.addProgram("tp-runner");
    const QString document = folder.addFile("notes.txt", "text", false);
    // Pictures on FAT media carry the execute bit.
    const QString picture = folder.addFile("photo.PNG", "not really a picture", true);
    const QString link = folder.path() + "/tp-link";
    ASSERT_TRUE(QFile::link(program, link));
    QDir(folder.path()).mkdir("tp-folder");

    EXPECT_TRUE(platform::isStartableProgramFile(program));
    EXPECT_TRUE(platform::isStartableProgramFile(link));
    EXPECT_FALSE(platform::isStartableProgramFile(document));
    EXPECT_FALSE(platform::isStartableProgramFile(picture));
    EXPECT_FALSE(platform::isStartableProgramFile(folder.path() + "/tp-folder"));
    EXPECT_FALSE(platform::isStartableProgramFile(folder.path() + "/missing"));
    EXPECT_FALSE(platform::isStartableProgramFile(""));

    // A bare name is found on "PATH" only, a name with "/" as a path.
    EXPECT_EQ(platform::findProgram("tp-runner"), program);
    EXPECT_EQ(platform::findProgram(program), program);
    EXPECT_EQ(platform::findProgram("tp-folder"), "");
    EXPECT_EQ(platform::findProgram("photo.PNG"), "");
    EXPECT_EQ(platform::findProgram(""), "");
    {
        // A program in the current folder that is not on "PATH".
        QTemporaryDir here;
        ProgramFolder elsewhere;
        const QString local = here.filePath("tp-only-here");
        ASSERT_TRUE(QFile::copy(program, local));
        const QString before = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(here.path()));
        EXPECT_EQ(platform::findProgram("tp-only-here"), "");
        EXPECT_EQ(platform::findProgram("./tp-only-here"), local);
        QDir::setCurrent(before);
    }

    // A program whose interpreter is missing does not start.
    const QString broken = folder.addFile("tp-broken", "#!/nonexistent/interpreter\n", true);
    QString error;
    EXPECT_FALSE(platform::startProgramDetached(broken, {}, folder.path(), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ExecuteOpen, ABareNameStartsFromPathWithItsArgumentsAndNoShell)
{
    ProgramFolder folder;
    folder.addProgram("tp-runner");
    UrlRecorder opened(kOpenedSchemes);
    LogCapture log;
    // Quotes, empty arguments, and texts a shell would act on.
    auto open = makeExecute(kOpen, "tp-runner tp-runner-notes.txt \"a b\"  \"\" '$HOME' `id`;x |y");
    ASSERT_TRUE(open->ProcessKeyDown());
    ASSERT_TRUE(folder.waitForRun("tp-runner"));
    EXPECT_EQ(folder.argumentsOf("tp-runner"),
              (QStringList{"tp-runner-notes.txt", "a b", "", "'$HOME'", "`id`;x", "|y"}));
    // A bare name's working folder is the current one.
    EXPECT_EQ(folder.workingFolderOf("tp-runner"), QDir::current().canonicalPath());
    EXPECT_TRUE(opened.urls().isEmpty());
    const auto lines = log.LinesOf("KA_Execute::TryStartingProcess");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "execute: tp-runner tp-runner-notes.txt \"a b\"  \"\" '$HOME' `id`;x |y");
}

TEST(ExecuteOpen, WithoutPathNoBareNameIsLookedUp)
{
    ProgramFolder folder;
    folder.addProgram("tp-runner");
    ScopedEnv noPath("PATH", nullptr);
    UrlRecorder opened(kOpenedSchemes);
    LogCapture log;
    auto open = makeExecute(kOpen, "tp-runner");
    EXPECT_FALSE(open->IsFileInPathDirectories());
    EXPECT_FALSE(log.LinesOf("KA_Execute::IsFileInPathDirectories").empty());
    EXPECT_TRUE(open->ProcessKeyDown());
    ASSERT_EQ(opened.urls().size(), 1);
    EXPECT_EQ(opened.urls()[0], QUrl("http://tp-runner"));
    EXPECT_FALSE(folder.ran("tp-runner"));
}

TEST(ExecuteOpen, AQuotedPathStartsInItsOwnFolder)
{
    ProgramFolder folder;
    const QString program = folder.addProgram("sub dir/tp-spaced");
    auto open = makeExecute(kOpen, ("\"" + program + "\" -x \"a b\"").toStdString());
    ASSERT_TRUE(open->ProcessKeyDown());
    ASSERT_TRUE(folder.waitForRun("sub dir/tp-spaced"));
    EXPECT_EQ(folder.argumentsOf("sub dir/tp-spaced"), (QStringList{"-x", "a b"}));
    EXPECT_EQ(folder.workingFolderOf("sub dir/tp-spaced"), QDir(folder.path() + "/sub dir").canonicalPath());
}

TEST(ExecuteOpen, WhatIsNoProgramGoesToTheDesktopOpener)
{
    ProgramFolder folder;
    const QString document = folder.addFile("notes.txt", "text", false);
    const QString picture = folder.addFile("photo.png", "picture", true);
    const QString odd = folder.addFile("100% #1.txt", "text", false);
    QDir(folder.path()).mkdir("tp-folder");
    // An executable that cannot start: its interpreter is missing.
    const QString broken = folder.addFile("tp-broken", "#!/nonexistent/interpreter\n", true);
    struct Case
    {
        QString path;
        QString file;
    };
    const Case cases[] = {
        {document, document},
        {document + " --ignored", document},
        {picture, picture},
        {"\"" + odd + "\"", odd},
        {folder.path() + "/tp-folder", folder.path() + "/tp-folder"},
        {folder.path() + "/./tp-folder/", folder.path() + "/tp-folder"},
        {broken, broken},
    };
    for (const Case& c : cases) {
        UrlRecorder opened(kOpenedSchemes);
        LogCapture log;
        auto open = makeExecute(kOpen, c.path.toStdString());
        EXPECT_TRUE(open->ProcessKeyDown()) << c.path.toStdString();
        ASSERT_EQ(opened.urls().size(), 1) << c.path.toStdString();
        EXPECT_EQ(opened.urls()[0], QUrl::fromLocalFile(c.file)) << c.path.toStdString();
        EXPECT_EQ(opened.urls()[0].toLocalFile(), c.file);
        EXPECT_EQ(log.LinesOf("KA_Execute::TryStartingProcess").size(), 1u) << c.path.toStdString();
        const auto lines = log.LinesOf("KA_Execute::ProcessKeyDown");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "execute: " + opened.urls()[0].toString(QUrl::FullyEncoded).toStdString());
    }
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(folder.ran("tp-broken"));
}

TEST(ExecuteOpen, AddressesOpenAsTypedOrAsWebAddresses)
{
    struct Case
    {
        std::string path;
        QUrl url; // empty: refused, nothing opened
    };
    const Case cases[] = {
        {"https://example.com/a b?q=1", QUrl("https://example.com/a%20b?q=1")},
        {"example.com/page", QUrl("http://example.com/page")},
        {"tp-no-such-program", QUrl("http://tp-no-such-program")},
        {"example.com/a b", QUrl("http://example.com/a%20b")},
        // Unknown schemes have no opener here; a path that names nothing is
        // no web address.
        {"tp-unknown://x", QUrl()},
        {"/tp/no/such/program -x", QUrl()},
    };
    for (const Case& c : cases) {
        UrlRecorder opened(kOpenedSchemes);
        LogCapture log;
        auto open = makeExecute(kOpen, c.path);
        EXPECT_EQ(open->ProcessKeyDown(), !c.url.isEmpty()) << c.path;
        if (c.url.isEmpty()) {
            EXPECT_TRUE(opened.urls().isEmpty()) << c.path;
        } else {
            ASSERT_EQ(opened.urls().size(), 1) << c.path;
            EXPECT_EQ(opened.urls()[0], c.url) << c.path;
        }
        EXPECT_EQ(log.LinesOf("KA_Execute::ProcessKeyDown").empty(), false) << c.path;
    }
    // A website key opens in the browser by default.
    UrlRecorder opened(kOpenedSchemes);
    auto website = makeExecute(kWebsite, "example.org");
    EXPECT_TRUE(website->ProcessKeyDown());
    ASSERT_EQ(opened.urls().size(), 1);
    EXPECT_EQ(opened.urls()[0], QUrl("http://example.org"));
    // An empty path is not configured.
    EXPECT_FALSE(makeExecute(kOpen, "")->ProcessKeyDown());
}

// An address with a scheme of its own but no "//" (mail, magnet and
// application links) goes to the opener as typed; a host name with a port
// and a Windows path are no schemes and keep the "http://" rule.
TEST(ExecuteOpen, AddressesWithASchemeWithoutSlashesOpenAsTyped)
{
    struct Case
    {
        std::string path;
        QUrl url;
    };
    const Case cases[] = {
        {"mailto:a@b", QUrl("mailto:a@b")},
        {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a",
         QUrl("magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a")},
        {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", QUrl("spotify:track:4uLU6hMCjMI75M1A2tKUQC")},
        {"tel:+49-30-1234567", QUrl("tel:+49-30-1234567")},
        {"x-my.app+1:open?page=2", QUrl("x-my.app+1:open?page=2")},
        {"localhost:8080", QUrl("http://localhost:8080")},
        {"example.com:8080/status", QUrl("http://example.com:8080/status")},
        {"C:\\Tools\\x.exe", QUrl(QStringLiteral("http://C:\\Tools\\x.exe"), QUrl::TolerantMode)},
        {"1password:open", QUrl("http://1password:open")},
    };
    const QStringList schemes =
        kOpenedSchemes +
        QStringList{"mailto", "magnet", "spotify", "tel", "x-my.app+1", "localhost", "example.com", "c", "1password"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        UrlRecorder opened(schemes);
        auto open = makeExecute(kOpen, c.path);
        const bool valid = c.url.isValid();
        EXPECT_EQ(open->ProcessKeyDown(), valid);
        if (!valid) {
            EXPECT_TRUE(opened.urls().isEmpty());
            continue;
        }
        ASSERT_EQ(opened.urls().size(), 1);
        EXPECT_EQ(opened.urls()[0], c.url);
    }
}

// --- Background requests --------------------------------------------------------

TEST(ExecuteWebsite, TheBackgroundRequestReturnsAtOnceAndEndsAtItsTimeLimit)
{
    SilentServer server;
    ASSERT_TRUE(server.isListening());
    UrlRecorder opened(kOpenedSchemes);
    LogCapture log;
    auto website = makeExecute(kWebsite, server.url("/ping?x=1").toStdString(), false);

    // The press does not wait for the answer.
    KA_Execute_SetWebRequestTimeoutForTesting(10000);
    const auto start = Clock::now();
    EXPECT_TRUE(website->ProcessKeyDown());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    ASSERT_TRUE(waitUntil([&] { return server.received.contains("\r\n\r\n"); }));
    EXPECT_TRUE(server.received.startsWith("GET /ping?x=1 HTTP/1.1\r\n"));
    // An answered request ends quietly.
    server.answerAll();
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& socket : server.sockets)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                return false;
        return true;
    }));
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(log.contains("web request failed"));

    // A server that never answers: the time limit ends the request.
    KA_Execute_SetWebRequestTimeoutForTesting(300);
    server.received.clear();
    EXPECT_TRUE(website->ProcessKeyDown());
    ASSERT_TRUE(waitUntil([&] { return server.received.contains("GET /ping"); }));
    ASSERT_TRUE(waitUntil([&] { return log.contains("web request failed"); }));
    EXPECT_TRUE(opened.urls().isEmpty());
    KA_Execute_SetWebRequestTimeoutForTesting(0);
}

class ExecuteOnKeypad : public PadTest
{
protected:
    // Page A with a folder key at (0,0) whose page S holds Back at (0,0)
    // and the key at (1,0); shows S.
    void openFolderHolding(const std::string& folderKey)
    {
        store->addPage(
            "A", kDevice,
            std::string("{") + R"("0,0":)" +
                key("com.korvain.tessalypad.profile.openchild", "folder", R"({"ProfileUUID":"S"})") + "}",
            {{"S", std::string("{") + R"("0,0":)" + key("com.korvain.tessalypad.profile.backtoparent", "back", "null") +
                       R"(,"1,0":)" + folderKey + "}"}});
        store->load();
        model->SetDisplayedProfile("A", true);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        tap(0, 0);
        ASSERT_TRUE(waitFor([&] { return model->GetDisplayedProfileUUID() == "S" && idle(); }));
    }
};

TEST_F(ExecuteOnKeypad, ARequestGoesOutWhenItsPageGoesBeforeTheHostLetsItIn)
{
    struct Case
    {
        const char* name;
        bool routine;
        std::function<void()> leave;
    };
    const auto back = [this] {
        tap(1, 0);
        tap(0, 0);
    };
    const Case cases[] = {
        {"pressed, then Back", false, back},
        {"a routine step, then Back", true, back},
        // Nothing of the request has run before the page goes.
        {"pressed and the page switched in one turn", false,
         [this] {
             model->onKeyPressed(1);
             model->SetDisplayedProfile("A", false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateHost host;
        ASSERT_TRUE(host.isValid());
        const QString url = host.url(QStringLiteral("/ping"));
        openFolderHolding(
            c.routine ? routineKey({item(kWebsite, R"({"path":")" + url.toStdString() + R"(","openInBrowser":false})")})
                      : websiteKey(url));
        c.leave();
        ASSERT_TRUE(waitFor([&] { return model->GetDisplayedProfileUUID() == "A"; }));
        ASSERT_TRUE(host.release());
        // The client tries again a second, then three, seven ... seconds
        // after its first attempt.
        ASSERT_TRUE(waitFor([&] { return !host.requests.isEmpty(); }, 20000));
        EXPECT_EQ(host.requests.join(QLatin1Char('|')).toStdString(), "GET /ping HTTP/1.1");
    }
}

TEST_F(ExecuteOnKeypad, ARequestWithoutAnswerShowsTheAlertWhileItsKeyIsShownAndIsAlwaysLogged)
{
    // Nothing listens there: the connection is refused.
    ReservedPort refused;
    ASSERT_TRUE(refused.isValid());
    const QString url = QStringLiteral("http://127.0.0.1:%1/gone").arg(refused.port());
    LogCapture log;
    addPages({{"A", std::string("{") + R"("0,0":)" + websiteKey(url) + "}"}, {"B", "{}"}});
    show("A");
    const auto failures = [&] {
        int count = 0;
        for (const std::string& line : log.lines())
            count += line.find("web request failed: " + url.toStdString()) != std::string::npos;
        return count;
    };

    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(0, 0); }));
    EXPECT_EQ(failures(), 1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // The key is gone when the answer comes: logged, and nothing on the key
    // of the page shown now (an alert would leave the plain image due).
    model->onKeyPressed(0);
    model->SetDisplayedProfile("B", false);
    ASSERT_TRUE(waitFor([&] { return failures() == 2; }));
    EXPECT_FALSE(devices->HasPendingIconUpload(kDevice, 0, true));
}

TEST_F(ExecuteOnKeypad, APageSwitchDuringARequestDeletesTheKeySafely)
{
    SilentServer server;
    ASSERT_TRUE(server.isListening());
    KA_Execute_SetWebRequestTimeoutForTesting(2000);
    const std::string website =
        key(kWebsite, "web", R"({"path":")" + server.url("/slow").toStdString() + R"(","openInBrowser":false})");
    addPages({{"A", std::string("{") + R"("0,0":)" + website + "}"}, {"B", "{}"}});
    show("A");
    QPointer<KA_Execute> action(dynamic_cast<KA_Execute*>(actionAt(0, 0)));
    ASSERT_TRUE(action);
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return server.received.contains("GET /slow"); }));
    // The key shows nothing of the request; the page goes while it runs.
    show("B");
    EXPECT_FALSE(action);
    server.answerAll();
    settle(2500);
    KA_Execute_SetWebRequestTimeoutForTesting(0);
}

TEST_F(ExecuteOnKeypad, StartedProgramsShowTheSuccessMarkAndRefusalsTheAlert)
{
    ProgramFolder folder;
    folder.addProgram("tp-runner");
    UrlRecorder opened(kOpenedSchemes);
    addPages({{"A", std::string("{") + R"("0,0":)" + key(kOpen, "run", R"({"path":"tp-runner go"})") + R"(,"1,0":)" +
                        key(kOpen, "none", R"({"path":"/tp/no/such/program"})") + R"(,"2,0":)" +
                        key(kOpen, "empty", R"({"path":""})") + "}"}});
    show("A");
    tap(0, 0);
    ASSERT_TRUE(waitFor([&] { return showsSuccess(0, 0); }));
    ASSERT_TRUE(folder.waitForRun("tp-runner"));
    EXPECT_EQ(folder.argumentsOf("tp-runner"), QStringList{"go"});
    tap(1, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(1, 0); }));
    tap(2, 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert(2, 0); }));
    EXPECT_TRUE(opened.urls().isEmpty());
}
