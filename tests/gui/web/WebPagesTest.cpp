// The program's web pages on the suite's private X server: the web module
// loaded by the first page, a page that sends clicked links to the browser,
// and the answers of a page's scripts.
#include "gui/WebPages.h"
#include "foundation/Modules.h"
#include "gui/web/WebEnginePage.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const int kPageMs = 60000;

// Every scheme a wrong hand-over could reach.
const QStringList kSchemes = {"http", "https", "file", "mailto", "ftp", "smb", "tessalypad"};

class WebPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
    }

    static QWebEngineView* viewOf(const KTXWebPage& page) { return qobject_cast<QWebEngineView*>(page.view()); }

    // Loads html and waits for the end of the load.
    static bool show(KTXWebPage& page, const QString& html)
    {
        QSignalSpy loaded(viewOf(page), &QWebEngineView::loadFinished);
        page.setHtml(html);
        return waitUntil([&] { return loaded.count() > 0; }, kPageMs) && loaded.at(0).at(0).toBool();
    }

    static QVariant evaluate(KTXWebPage& page, const QString& script)
    {
        QVariant value;
        bool answered = false;
        page.runJavaScript(script, [&](const QVariant& result) {
            value = result;
            answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }, kPageMs)) << script.toStdString();
        return value;
    }
};

// The module comes with the first page, and its pages speak through the
// interface alone: the view's name, a script's answer, an object offered to
// the page's scripts, and the console.
TEST_F(WebPages, TheFirstPageLoadsTheModule)
{
    EXPECT_FALSE(KTXModuleLoaded("web"));
    QStringList console;
    KTXWebPageOptions options;
    options.objectName = QStringLiteral("probeView");
    options.consoleMessage = [&](int level, const QString& message, int, const QString&) {
        console << QString::number(level) + ' ' + message;
    };
    std::unique_ptr<KTXWebPage> page = KTXMakeWebPage(options);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(KTXModuleLoaded("web"));
    ASSERT_NE(viewOf(*page), nullptr);
    EXPECT_EQ(page->view()->objectName(), QStringLiteral("probeView"));
    EXPECT_EQ(page->view()->parent(), nullptr);
    EXPECT_FALSE(page->view()->isVisible());
    // Off the record: nothing of the page is stored on disk.
    EXPECT_TRUE(viewOf(*page)->page()->profile()->isOffTheRecord());

    ASSERT_TRUE(show(*page, QStringLiteral("<html><body>notes</body></html>")));
    EXPECT_EQ(evaluate(*page, QStringLiteral("6 * 7")).toInt(), 42);
    page->runJavaScript(QStringLiteral("console.warn('careful'); console.error('broken');"), nullptr);
    ASSERT_TRUE(waitUntil([&] { return console.size() == 2; }, kPageMs));
    EXPECT_EQ(console, (QStringList{"1 careful", "2 broken"}));

    // An offered object: the page's scripts find it in the web channel.
    QObject offered;
    offered.setObjectName(QStringLiteral("offered"));
    page->offer(QStringLiteral("probe"), &offered);
    ASSERT_TRUE(show(*page, QStringLiteral("<html><head><script src='qrc:///qtwebchannel/qwebchannel.js'></script>"
                                           "<script>var found = '';"
                                           "new QWebChannel(qt.webChannelTransport, function (c) {"
                                           "  found = c.objects.probe.objectName; });</script></head></html>")));
    QString found;
    ASSERT_TRUE(waitUntil(
        [&] {
            found = evaluate(*page, QStringLiteral("found")).toString();
            return !found.isEmpty();
        },
        kPageMs));
    EXPECT_EQ(found, QStringLiteral("offered"));

    // A script whose answer has not come when the page goes (it cannot have:
    // the answer comes through the event loop) gets an invalid one.
    bool answered = false;
    QVariant last(1);
    page->runJavaScript(QStringLiteral("1 + 1"), [&](const QVariant& result) {
        answered = true;
        last = result;
    });
    page.reset();
    ASSERT_TRUE(waitUntil([&] { return answered; }, kPageMs));
    EXPECT_FALSE(last.isValid());
}

// Every load of the page ends in the owner's callback, with its outcome.
TEST_F(WebPages, LoadsEndInTheOwnersCallback)
{
    std::vector<bool> loads;
    KTXWebPageOptions options;
    options.loadFinished = [&](bool ok) { loads.push_back(ok); };
    std::unique_ptr<KTXWebPage> page = KTXMakeWebPage(options);
    ASSERT_NE(page, nullptr);
    page->setHtml(QStringLiteral("<html><body>loaded</body></html>"));
    ASSERT_TRUE(waitUntil([&] { return loads.size() == 1; }, kPageMs));
    QTemporaryDir folder;
    page->load(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.html"))));
    ASSERT_TRUE(waitUntil([&] { return loads.size() == 2; }, kPageMs));
    EXPECT_EQ(loads, (std::vector<bool>{true, false}));
}

TEST_F(WebPages, AModuleThatIsNotThereIsNamedOnceInTheLog)
{
    LogCapture log;
    EXPECT_EQ(KTXModuleFunction("absent", "anything"), nullptr);
    EXPECT_EQ(KTXModuleFunction("absent", "anything"), nullptr);
    EXPECT_FALSE(KTXModuleLoaded("absent"));
    int lines = 0;
    for (const std::string& line : log.lines())
        lines += line.find("Cannot load the absent module") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // A symbol the module lacks is named too.
    EXPECT_EQ(KTXModuleFunction("web", "tessalypad_no_such_symbol"), nullptr);
    EXPECT_TRUE(log.contains("The web module has no tessalypad_no_such_symbol"));
}

// With a link handler, only a clicked link is refused and handed over, for
// every scheme; every other navigation goes on in the page, in any frame.
TEST_F(WebPages, OnlyClickedLinksAreHandedOver)
{
    using Page = QWebEnginePage;
    const struct
    {
        Page::NavigationType type;
        const char* url;
        bool accepted;
        bool opened;
    } cases[] = {
        {Page::NavigationTypeLinkClicked, "https://example.com/notes", false, true},
        {Page::NavigationTypeLinkClicked, "http://example.com/notes", false, true},
        {Page::NavigationTypeLinkClicked, "HTTPS://EXAMPLE.COM/upper", false, true},
        {Page::NavigationTypeLinkClicked, "file:///etc/passwd", false, false},
        {Page::NavigationTypeLinkClicked, "mailto:someone@example.com", false, false},
        {Page::NavigationTypeLinkClicked, "ftp://example.com/file", false, false},
        {Page::NavigationTypeLinkClicked, "smb://server/share", false, false},
        {Page::NavigationTypeLinkClicked, "tessalypad:import", false, false},
        {Page::NavigationTypeLinkClicked, "javascript:alert(1)", false, false},
        {Page::NavigationTypeTyped, "https://example.com/", true, false},
        {Page::NavigationTypeTyped, "file:///etc/passwd", true, false},
        {Page::NavigationTypeFormSubmitted, "https://example.com/form", true, false},
        {Page::NavigationTypeBackForward, "https://example.com/back", true, false},
        {Page::NavigationTypeReload, "https://example.com/", true, false},
        {Page::NavigationTypeRedirect, "https://example.com/moved", true, false},
        {Page::NavigationTypeOther, "https://example.com/other", true, false},
    };
    KTXWebPageOptions options;
    options.linkClicked = &KTXOpenClickedLink;
    QWebEngineProfile profile;
    KTXWebEnginePage page(&profile, options);
    for (const bool mainFrame : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.type << " " << c.url << " main frame " << mainFrame);
            UrlRecorder browser(kSchemes);
            LogCapture log;
            const QUrl url(QString::fromLatin1(c.url));
            EXPECT_EQ(page.acceptNavigationRequest(url, c.type, mainFrame), c.accepted);
            if (c.opened) {
                ASSERT_EQ(browser.urls().size(), 1);
                EXPECT_EQ(browser.urls()[0], url);
            } else {
                EXPECT_TRUE(browser.urls().isEmpty());
            }
            // A refused link of another scheme is logged.
            EXPECT_EQ(log.contains("Not opening a clicked link"), !c.accepted && !c.opened);
        }
    }
}

// A real click in the release notes: the address goes to the browser and
// the notes stay.
TEST_F(WebPages, AClickedLinkOpensTheBrowserAndTheNotesStay)
{
    UrlRecorder browser(kSchemes);
    KTXWebPageOptions options;
    options.linkClicked = &KTXOpenClickedLink;
    std::unique_ptr<KTXWebPage> page = KTXMakeWebPage(options);
    ASSERT_NE(page, nullptr);
    page->view()->resize(400, 300);
    page->view()->show();
    ASSERT_TRUE(show(*page, QStringLiteral("<html><body><h1>Release notes</h1>"
                                           "<a id='web' href='https://example.com/changes'>changes</a>"
                                           "<a id='file' href='file:///etc/hostname'>file</a>"
                                           "</body></html>")));
    const QUrl notes = page->url();
    QSignalSpy loaded(viewOf(*page), &QWebEngineView::loadFinished);

    page->runJavaScript(QStringLiteral("document.getElementById('file').click();"
                                       "document.getElementById('web').click();"),
                        nullptr);
    ASSERT_TRUE(waitUntil([&] { return !browser.urls().isEmpty(); }, 30000));
    EXPECT_EQ(browser.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.com/changes"))});

    // Still the notes.
    EXPECT_TRUE(evaluate(*page, QStringLiteral("document.body.innerText")).toString().contains("Release notes"));
    EXPECT_EQ(page->url(), notes);
    // A refused navigation ends as a failed load; nothing else loaded.
    for (const QList<QVariant>& load : loaded)
        EXPECT_FALSE(load.at(0).toBool());
}

} // namespace
