// The web page that sends clicked links to the browser, in a real
// QtWebEngine view on the suite's private X server.
#include "gui/web/KTXQWebEnginePageWithExternalLinks.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Every scheme a wrong hand-over could reach.
const QStringList kSchemes = {"http", "https", "file", "mailto", "ftp", "smb", "tessalypad"};

// Reaches the page's decision directly, for every navigation type.
class ProbedPage : public KTXQWebEnginePageWithExternalLinks
{
public:
    using KTXQWebEnginePageWithExternalLinks::acceptNavigationRequest;
    using KTXQWebEnginePageWithExternalLinks::KTXQWebEnginePageWithExternalLinks;
};

// The platform check sits in the fixture so that it runs ahead of each TEST_F body below. A skip
// in SetUp keeps gtest from running the body, so no page or view is built where QtWebEngine would
// have no X server.
class ExternalLinksPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no X server for QtWebEngine";
    }
};

TEST_F(ExternalLinksPage, EveryNavigationType)
{
    using Page = QWebEnginePage;
    // The two flags give three valid outcomes: accepted alone means the page navigates itself,
    // opened alone means the browser gets the address, and neither means the link is refused and
    // logged. For the mailto row the log check expects true (!false && !false); for the typed file
    // row it expects false, since accepted is true.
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
    // One page serves all 32 calls (16 rows, each as main frame and as subframe). Nothing is
    // loaded into it; only its decision is asked for.
    ProbedPage page;
    for (const bool mainFrame : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.type << " " << c.url << " main frame " << mainFrame);
            // A new recorder and log for each row, so that the count of one, the empty list and
            // the log check can't be met or spoiled by an earlier row.
            UrlRecorder browser(kSchemes);
            LogCapture log;
            const QUrl url(QString::fromLatin1(c.url));
            EXPECT_EQ(page.acceptNavigationRequest(url, c.type, mainFrame), c.accepted);
            if (c.opened) {
                // An ASSERT, because the next line indexes the list; a failure here ends the whole
                // test, not just this row.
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
TEST_F(ExternalLinksPage, ClickedLinkOpensTheBrowserAndTheNotesStay)
{
    UrlRecorder browser(kSchemes);
    QWebEngineView view;
    // The view is the page's parent and deletes it; setPage alone would not pass ownership.
    auto* page = new KTXQWebEnginePageWithExternalLinks(&view);
    view.setPage(page);
    view.resize(400, 300);
    view.show();
    // Connected before setHtml, since a load that finished earlier would not be counted.
    QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
    // The base address becomes the page's url, which the end of the test compares; the content
    // itself comes from the string.
    const QUrl notes(QStringLiteral("http://127.0.0.1:9/notes.html"));
    page->setHtml(QStringLiteral("<html><body><h1>Release notes</h1>"
                                 "<a id='web' href='https://example.com/changes'>changes</a>"
                                 "<a id='file' href='file:///etc/hostname'>file</a>"
                                 "</body></html>"),
                  notes);
    ASSERT_TRUE(waitUntil([&] { return loaded.count() > 0; }, 60000));
    // takeFirst also removes the notes' own successful load, leaving only later loads for the loop
    // at the end.
    ASSERT_TRUE(loaded.takeFirst().at(0).toBool());

    // The file link is clicked first, so if its address were handed over too, it would show up in
    // the exact list comparison below.
    page->runJavaScript(QStringLiteral("document.getElementById('file').click();"
                                       "document.getElementById('web').click();"));
    ASSERT_TRUE(waitUntil([&] { return !browser.urls().isEmpty(); }, 30000));
    EXPECT_EQ(browser.urls(), QList<QUrl>{QUrl(QStringLiteral("https://example.com/changes"))});

    // Still the notes.
    QString text;
    // The script's result arrives through the event loop, and the flag tells an empty text from an
    // answer still to come.
    bool answered = false;
    page->runJavaScript(QStringLiteral("document.body.innerText"), [&](const QVariant& result) {
        text = result.toString();
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 30000));
    EXPECT_TRUE(text.contains(QStringLiteral("Release notes")));
    EXPECT_EQ(page->url(), notes);
    // A refused navigation ends as a failed load; nothing else loaded.
    for (const QList<QVariant>& load : loaded)
        EXPECT_FALSE(load.at(0).toBool());
}

} // namespace
