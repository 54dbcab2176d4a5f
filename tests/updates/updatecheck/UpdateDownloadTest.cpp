// The package download from the dialog: the signed package kept and handed
// over, the quit rule, refused signatures, size limits, failures, "Cancel",
// checks during a download, and closing the dialog by other means.
#include "UpdateCheckSupport.h"

#include "foundation/Settings.h"
#include "updates/UpdatesMgrTesting.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>

#include <sys/stat.h>

using namespace updatecheck;

namespace {

// 24 bytes of archive start and 3000 of filling make 3024 bytes. That stays below the limit of
// 4000 set in the test of failed downloads, so there only the response meant to be too large
// passes it.
const QByteArray kPackage = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(3000, 'p');

} // namespace

TEST_F(UpdateCheck, ASignedPackageIsKeptAndHandedOverAndQuitsOnlyWhenAnInstallerStarted)
{
    // Both rounds use version 9.1, so the second also downloads a package whose path was already
    // used by the first.
    for (const bool starts : {false, true}) {
        SCOPED_TRACE(starts ? "installer started" : "not started");
        launcher.startsInstaller = starts;
        launcher.paths.clear();
        launcher.contents.clear();
        boxWatcher->clear();
        quits = 0;
        offer(QStringLiteral("9.1"), kPackage);
        click("pb_install");
        // The download state is set within the click itself, before the event loop runs again.
        EXPECT_TRUE(mgr->isDownloading());
        ASSERT_TRUE(waitUntil([&] { return !launcher.paths.isEmpty(); }));
        EXPECT_EQ(launcher.paths, QStringList{packagePath("9.1")});
        // The launcher's record of the file's contents shows that the complete package was on disk
        // when it was handed over.
        EXPECT_EQ(launcher.contents, QList<QByteArray>{kPackage});
        EXPECT_FALSE(mgr->isVisible());
        EXPECT_FALSE(mgr->isDownloading());
        EXPECT_EQ(widget<QWebEngineView>("releaseNotesView"), nullptr);
        struct stat info;
        ASSERT_EQ(stat(QFile::encodeName(packageFolder()).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: only the owner may enter
        // the folder or change what is in it before the installer reads it.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(quits, starts ? 1 : 0);
        // Without an installer the user is told where the package lies.
        EXPECT_EQ(boxWatcher->texts(), starts ? QStringList() : QStringList{"Saved"});
    }
    // The log covers both rounds, so the one line belongs to the round in which an installer
    // started.
    EXPECT_EQ(countLogLines("Quitting application."), 1);
}

// The offered version travels with its offer: checks that run while the
// dialog offers 9.1 (a skipped 9.0 in "Automatic", then no newer version)
// leave it alone, so "Install Update" names the package 9.1 and "Skip This
// Version" stores 9.1.
TEST_F(UpdateCheck, LaterChecksLeaveTheOfferedVersionAlone)
{
    for (const bool install : {true, false}) {
        SCOPED_TRACE(install ? "Install Update" : "Skip This Version");
        launcher.paths.clear();
        // Set after the previous round and before the new offer, so that the 9.0 in "Automatic"
        // counts as skipped in both rounds.
        Settings::SetSkipThisVersion("9.0");
        offer(QStringLiteral("9.1"), kPackage);
        const QString offered = widget<QLabel>("lb_descText")->text();
        const QString url91 = server->url("/packages/9.1.deb").toString();
        const QString url90 = servePackage(QStringLiteral("/packages/9.0.deb"), "the 9.0 package");
        // Both packages carry valid signatures. If the dialog mixed up the two offers, the
        // download would still verify, and only the path and contents below would give it away.
        serveDocument(QJsonObject{{"Manual", entry("9.1", url91, KeyPair::instance().sign(kPackage))},
                                  {"Automatic", entry("9.0", url90, KeyPair::instance().sign("the 9.0 package"))}});
        check(false, UpdatesMgr::kSoftwareCheckPeriodic);
        // The periodic check reads "Automatic" and finds the skipped 9.0. The log is not cleared
        // between the rounds, hence one line in the first and two in the second.
        EXPECT_EQ(countLogLines("skip this version: 9.0)"), install ? 1 : 2);
        serveDocument(QJsonObject{{"Automatic", entry("2.2.0.5165", url90)}});
        // The second way a check can end without an offer: a version equal to the running one.
        // Neither result may close the dialog or change its text.
        check(false, UpdatesMgr::kSoftwareCheckPeriodic);
        EXPECT_TRUE(mgr->isVisible());
        EXPECT_EQ(widget<QLabel>("lb_descText")->text(), offered);
        if (install) {
            click("pb_install");
            ASSERT_TRUE(waitUntil([&] { return !launcher.paths.isEmpty(); }));
            EXPECT_EQ(launcher.paths, QStringList{packagePath("9.1")});
            EXPECT_EQ(launcher.contents.value(0), kPackage);
            EXPECT_FALSE(QFileInfo::exists(packagePath("9.0")));
            // Installing 9.1 leaves the stored skip of 9.0 as it was; only "pb_skip" replaces it.
            EXPECT_EQ(Settings::GetSkipThisVersion(), "9.0");
        } else {
            click("pb_skip");
            EXPECT_EQ(Settings::GetSkipThisVersion(), "9.1");
            EXPECT_FALSE(mgr->isVisible());
        }
    }
}

TEST_F(UpdateCheck, DownloadingModeAndProgress)
{
    offer(QStringLiteral("9.2"), kPackage);
    EXPECT_FALSE(widget<QProgressBar>("progressBar")->isVisible());
    FakeHttpResponse slow;
    slow.body = kPackage;
    // A minute is far longer than the test takes, so the dialog stays in its downloading state
    // while the widgets are examined.
    slow.delayMs = 60000;
    // Routed after the offer, so that the slow answer takes the place of the one the offer set up
    // for this path.
    server->route("GET", "/packages/9.2.deb", slow);
    click("pb_install");
    EXPECT_EQ(mgr->windowTitle(), "Updating Tessaly Pad…");
    EXPECT_EQ(widget<QLabel>("lb_infoText")->text(), "Downloading Update…");
    // The same button starts and cancels the download, so a second click on "pb_install" means
    // "Cancel".
    EXPECT_EQ(widget<QPushButton>("pb_install")->text(), "Cancel");
    EXPECT_FALSE(widget<QPushButton>("pb_skip")->isVisible());
    EXPECT_FALSE(widget<QPushButton>("pb_close")->isVisible());
    EXPECT_FALSE(widget<QLabel>("lb_descText")->isVisible());
    EXPECT_TRUE(widget<QProgressBar>("progressBar")->isVisible());
    EXPECT_TRUE(widget<QLabel>("lb_progressText")->isVisible());
    // The progress values are thousandths, so the bar's range has to end at 1000.
    EXPECT_EQ(widget<QProgressBar>("progressBar")->maximum(), 1000);
    click("pb_install"); // Cancel
    EXPECT_FALSE(mgr->isVisible());
}

TEST_F(UpdateCheck, PackagesThatDoNotVerifyAreRefused)
{
    const QByteArray other = KeyPair::instance().sign("another package");
    // The rows go from the outside in: no signature, one that cannot be decoded to the right size,
    // an unusable key, and last a proper pair that does not match. "AAAA" is valid base64 but
    // gives only 3 bytes, where Ed25519 needs 64 for a signature and 32 for a key. Thirty-two
    // times 'A' has the right size, so that row gets as far as the verification itself.
    const struct
    {
        const char* name;
        std::optional<QByteArray> signature;
        // An empty value is different from nullopt: it stands for a build that has no key at all.
        std::optional<QByteArray> key; // nullopt: the test's key
        const char* logged;
    } cases[] = {
        {"no signature", std::nullopt, std::nullopt, "carries no signature"},
        {"an empty signature", QByteArray(), std::nullopt, "carries no signature"},
        {"the signature of other data", other, std::nullopt, "signature does not match"},
        {"a signature that is not base64", QByteArray("%%%%"), std::nullopt, "not a base64 Ed25519 signature"},
        {"a short signature", QByteArray("AAAA"), std::nullopt, "not a base64 Ed25519 signature"},
        {"no key in the build", KeyPair::instance().sign(kPackage), QByteArray(), "No public key"},
        {"a key of the wrong size", KeyPair::instance().sign(kPackage), QByteArray("AAAA"), "not a base64 Ed25519 key"},
        {"another key", KeyPair::instance().sign(kPackage), QByteArray(32, 'A').toBase64(), "signature does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every round, so the key of one row does not carry over into the next.
        UpdatesMgr_SetPublicKeyForTesting(c.key ? *c.key : KeyPair::instance().publicKeyBase64);
        const QString url = servePackage(QStringLiteral("/p.deb"), kPackage);
        serveDocument(QJsonObject{{"Manual", entry("9.3", url, c.signature)}});
        available.clear();
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        // The offer is made even without a usable signature or key; the signature is judged only
        // once the package has been downloaded.
        ASSERT_EQ(available.size(), 1);
        mgr->show();
        boxWatcher->clear();
        const int logged = countLogLines(c.logged);
        click("pb_install");
        ASSERT_TRUE(waitUntil([&] { return !boxWatcher->boxes().isEmpty(); }));
        EXPECT_EQ(boxWatcher->texts(), QStringList{"The downloaded update could not be verified."});
        EXPECT_EQ(countLogLines(c.logged), logged + 1);
        // A refused package must not stay on disk, where it could be taken for a verified one.
        EXPECT_FALSE(QFile::exists(packagePath("9.3")));
        EXPECT_FALSE(mgr->isDownloading());
        EXPECT_EQ(widget<QPushButton>("pb_install")->text(), "Install Update");
    }
    // Checked after all the rows: not one refused package reached the launcher, and the program
    // did not quit.
    EXPECT_TRUE(launcher.paths.isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateCheck, FailedPackageDownloadsShowTheErrorAndReturnToTheOffer)
{
    FakeHttpResponse truncated;
    truncated.body = kPackage;
    truncated.dropMidBody = true;
    FakeHttpResponse empty;
    FakeHttpResponse missing = FakeHttpResponse::json(404, "{}");
    FakeHttpResponse tooLarge;
    tooLarge.body = QByteArray(5000, 'x');
    // A connection dropped in the body, an empty body, an error status and a body of 5000 bytes.
    // The signature offered is the right one for the package, so the failure comes from the
    // transfer and not from the verification.
    const struct
    {
        const char* name;
        FakeHttpResponse response;
    } cases[] = {
        {"truncated", truncated}, {"empty", empty}, {"not found", missing}, {"larger than the limit", tooLarge}};
    // Lies between the 3024 bytes of the package and the 5000 of the large response.
    UpdatesMgr_SetSizeLimitForTesting(4000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = server->url("/p.deb").toString();
        // All rows share one path, so its response is replaced before the check offers the address
        // again.
        server->route("GET", "/p.deb", c.response);
        // The last check is a periodic one: the failure is shown all the same.
        serveDocument(QJsonObject{{"Automatic", entry("9.4", url, KeyPair::instance().sign(kPackage))}});
        available.clear();
        check(false, UpdatesMgr::kSoftwareCheckPeriodic);
        ASSERT_EQ(available.size(), 1);
        mgr->show();
        boxWatcher->clear();
        click("pb_install");
        ASSERT_TRUE(waitUntil([&] { return !boxWatcher->boxes().isEmpty(); }));
        EXPECT_EQ(boxWatcher->texts(), QStringList{"Update Error!"});
        EXPECT_FALSE(mgr->isDownloading());
        // Unlike after a cancel, the dialog stays open with its offer, so the user can try again
        // or close it.
        EXPECT_TRUE(mgr->isVisible());
        EXPECT_EQ(widget<QPushButton>("pb_install")->text(), "Install Update");
        EXPECT_TRUE(widget<QPushButton>("pb_close")->isVisible());
        EXPECT_FALSE(QFile::exists(packagePath("9.4")));
    }
    // The size the server announces is enough to refuse the download, and only one of the four
    // rows goes past the limit.
    EXPECT_EQ(countLogLines("announced size 5000 passes the limit of 4000 bytes"), 1);
    EXPECT_TRUE(launcher.paths.isEmpty());
}

TEST_F(UpdateCheck, CancelShowsNoErrorForTheDownloadItStopped)
{
    FakeHttpResponse slow;
    slow.body = kPackage;
    slow.delayMs = 60000;
    server->route("GET", "/slow.deb", slow);
    serveDocument(
        QJsonObject{{"Manual", entry("9.5", server->url("/slow.deb").toString(), KeyPair::instance().sign(kPackage))}});
    // The last check is the preferences' own, whose failures are shown.
    check(true, UpdatesMgr::kSoftwareCheckFromPreferences);
    ASSERT_EQ(available.size(), 1);
    mgr->show();
    click("pb_install");
    // Waits until the request has reached the server, so that the cancel stops a transfer that is
    // really under way.
    ASSERT_TRUE(waitUntil([&] { return !server->requestsTo("/slow.deb").isEmpty(); }));
    click("pb_install"); // Cancel
    EXPECT_FALSE(mgr->isVisible());
    // Read directly after the click: cancelling ends the download at once and does not wait for
    // the slow response.
    EXPECT_FALSE(mgr->isDownloading());
    EXPECT_EQ(countLogLines("User canceled software update."), 1);
    // A failure would be reported at once; give the loop a moment anyway.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());
    EXPECT_TRUE(launcher.paths.isEmpty());
}

TEST_F(UpdateCheck, NoCheckStartsWhileAPackageDownloads)
{
    FakeHttpResponse slow;
    slow.body = kPackage;
    // Long enough for both checks below to be asked for during the download, short enough for the
    // package to arrive within the wait that follows.
    slow.delayMs = 1500;
    server->route("GET", "/slow.deb", slow);
    serveDocument(
        QJsonObject{{"Manual", entry("9.6", server->url("/slow.deb").toString(), KeyPair::instance().sign(kPackage))},
                    {"Automatic", entry("9.7", server->url("/slow.deb").toString())}});
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    ASSERT_EQ(available.size(), 1);
    mgr->show();
    click("pb_install");
    // Counted after the start-up check's own request, so any further request would come from the
    // two checks that must not run.
    const int documentRequests = server->requestsTo(QLatin1String(kDocumentPath)).size();
    mgr->checkForUpdate(false, UpdatesMgr::kSoftwareCheckPeriodic);
    mgr->checkForUpdate(true, UpdatesMgr::kSoftwareCheckFromPreferences);
    EXPECT_EQ(countLogLines("An update is downloading: no check now"), 2);
    EXPECT_TRUE(mgr->isDownloading());
    // The user's download goes on to its end.
    ASSERT_TRUE(waitUntil([&] { return !launcher.paths.isEmpty(); }));
    EXPECT_EQ(launcher.paths, QStringList{packagePath("9.6")});
    // The refused checks end before they contact the server. They also leave the list of offers
    // untouched and, even for the preferences, show no box.
    EXPECT_EQ(server->requestsTo(QLatin1String(kDocumentPath)).size(), documentRequests);
    EXPECT_EQ(available.size(), 1);
    EXPECT_EQ(boxWatcher->texts(), QStringList{"Saved"});
    // Checks run again afterwards.
    check(false, UpdatesMgr::kSoftwareCheckPeriodic);
    // One more than before: the periodic check now reads "Automatic" and announces 9.7, so the end
    // of the download lifts the block.
    EXPECT_EQ(available.size(), 2);
}

TEST_F(UpdateCheck, EscapeAndTheWindowManagersCloseActAsCancelOrRemindMeLater)
{
    FakeHttpResponse slow;
    slow.body = kPackage;
    slow.delayMs = 60000;
    server->route("GET", "/slow.deb", slow);
    serveDocument(
        QJsonObject{{"Manual", entry("9.8", server->url("/slow.deb").toString(), KeyPair::instance().sign(kPackage))}});
    // Escape and the window's close reach a dialog by different ways in Qt, so both are tried,
    // each while offering and while downloading.
    const struct
    {
        const char* name;
        bool downloading;
        std::function<void(QWidget*)> close;
    } cases[] = {
        {"Escape while offering", false, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close while offering", false, [](QWidget* w) { w->close(); }},
        {"Escape while downloading", true, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close while downloading", true, [](QWidget* w) { w->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        available.clear();
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        ASSERT_EQ(available.size(), 1);
        mgr->show();
        if (c.downloading) {
            // Both downloading rows use the same path; without this the second would be satisfied
            // by the request of the first and could close too early.
            server->clearRequests();
            click("pb_install");
            ASSERT_TRUE(waitUntil([&] { return !server->requestsTo("/slow.deb").isEmpty(); }));
        }
        const int canceled = countLogLines("User canceled software update.");
        c.close(mgr);
        EXPECT_FALSE(mgr->isVisible());
        EXPECT_FALSE(mgr->isDownloading());
        EXPECT_EQ(widget<QWebEngineView>("releaseNotesView"), nullptr);
        // One line per close, also when nothing was being downloaded, so the two ways of closing
        // end in the same cancel and do not run it twice.
        EXPECT_EQ(countLogLines("User canceled software update."), canceled + 1);
        // Closing by these means stores no skip, so each following round can be offered 9.8 again.
        EXPECT_EQ(Settings::GetSkipThisVersion(), "");
    }
    // The stopped downloads never reported back.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());
    EXPECT_TRUE(launcher.paths.isEmpty());
}

TEST_F(UpdateCheck, RedirectsFromHttpsToHttpAreNotFollowed)
{
    FakeHttpServer tls;
    ASSERT_TRUE(tls.startTls());
    // The test server's certificate has to be accepted by this process, or both rows would fail at
    // the TLS handshake before any redirect was seen.
    tls.trustForThisProcess();
    const QString plain = servePackage(QStringLiteral("/plain.deb"), kPackage);
    // Both packages are the same signed bytes and both first addresses are https; the rows differ
    // only in whether the redirect leaves https. The second row shows that redirects as such are
    // followed.
    tls.route("GET", "/down.deb", FakeHttpResponse::redirect(QUrl(plain)));
    tls.route("GET", "/safe.deb", FakeHttpResponse::redirect(tls.url("/package.deb")));
    FakeHttpResponse package;
    package.body = kPackage;
    tls.route("GET", "/package.deb", package);
    const struct
    {
        const char* path;
        bool handedOver;
    } cases[] = {{"/down.deb", false}, {"/safe.deb", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        serveDocument(QJsonObject{
            {"Manual", entry("9.9", tls.url(QLatin1String(c.path)).toString(), KeyPair::instance().sign(kPackage))}});
        available.clear();
        launcher.paths.clear();
        boxWatcher->clear();
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        ASSERT_EQ(available.size(), 1);
        mgr->show();
        click("pb_install");
        // Both outcomes end in a box, "Saved" or the error, so a single wait serves both rows.
        ASSERT_TRUE(waitUntil([&] { return !boxWatcher->boxes().isEmpty(); }));
        EXPECT_EQ(boxWatcher->texts(), QStringList{c.handedOver ? "Saved" : "Update Error!"});
        EXPECT_EQ(launcher.paths.size(), c.handedOver ? 1 : 0);
    }
    // The error alone would not show where the download stopped. Without a request for the plain
    // address it is certain that the redirect was refused before anything was fetched over http.
    EXPECT_TRUE(server->requestsTo("/plain.deb").isEmpty());
}
