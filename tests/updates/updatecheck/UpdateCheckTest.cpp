// The update check against a local server: which section each kind of
// check reads, the version comparison, skipped versions, the up-to-date
// box, the release notes, the progress line and broken documents.
#include "UpdateCheckSupport.h"

#include "foundation/Settings.h"
#include "updates/UpdatesMgrTesting.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>
#include <QWebEngineView>

using namespace updatecheck;

namespace {

// The bytes open with the ar archive magic a Debian package starts with. No test in this file
// presses "Install Update", so what follows the magic is never judged here.
const QByteArray kPackage = "!<arch>\ndebian-binary   a package for the tests\n";

// Makes the language code of the program "de".
class GermanCode : public QTranslator
{
public:
    // Answers a single lookup and leaves the rest alone, so the dialog's English texts, which the
    // tests compare word for word, are not affected while this translator is installed.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "KTXApplicationInformation") == 0 && qstrcmp(source, "LOCALIZED_LANGUAGE_CODE") == 0)
            return QStringLiteral("de");
        // A null string tells Qt that this translator has no entry; the lookup then goes on to the
        // other translators and ends at the source text.
        return QString();
    }
    // A QTranslator that has loaded no file counts as empty, and installTranslator() then returns
    // false and sends no language change event. This one loads nothing but does have an answer, so
    // it must say that it is not empty.
    bool isEmpty() const override { return false; }
};

} // namespace

TEST_F(UpdateCheck, EachKindOfCheckReadsItsSection)
{
    const QString url = servePackage(QStringLiteral("/p.deb"), kPackage);
    // Both sections share one address and differ only in the version, so the version shown in the
    // dialog tells which section was read: 7.0 means "Automatic", 8.0 means "Manual".
    serveDocument(QJsonObject{{"Automatic", entry("7.0", url)}, {"Manual", entry("8.0", url)}});
    const struct
    {
        UpdatesMgr::KTXSoftwareCheckType type;
        const char* version;
    } cases[] = {
        {UpdatesMgr::kSoftwareCheckPeriodic, "7.0"},
        {UpdatesMgr::kSoftwareCheckAtStartup, "8.0"},
        {UpdatesMgr::kSoftwareCheckFromPreferences, "8.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        available.clear();
        check(false, c.type);
        // A list of exactly this one type shows that the check announced its update once and under
        // its own kind. It is an assertion because the labels below could otherwise still hold the
        // text of the round before; the last two rounds both expect 8.0.
        ASSERT_EQ(available, QList<UpdatesMgr::KTXSoftwareCheckType>{c.type});
        EXPECT_EQ(widget<QLabel>("lb_descText")->text(),
                  QStringLiteral("Tessaly Pad %1 is now available — you have 2.2.0.5165.\nWould you like to "
                                 "install it now?")
                      .arg(QLatin1String(c.version)));
        EXPECT_EQ(widget<QLabel>("lb_infoText")->text(), "A new version of Tessaly Pad is available!");
        EXPECT_EQ(widget<QPushButton>("pb_install")->text(), "Install Update");
    }
    // One request for each of the three checks: the document is fetched anew each time and not
    // kept from the check before.
    EXPECT_EQ(server->requestsTo(QLatin1String(kDocumentPath)).size(), 3);
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());
}

TEST_F(UpdateCheck, VersionComparison)
{
    const QString url = servePackage(QStringLiteral("/p.deb"), kPackage);
    // The running version is 2.2.0.5165 and the comparison goes number by number. 2.10 is newer
    // because 10 is greater than 2, where comparing text would say otherwise. With equal leading
    // numbers the longer version wins, so 2.2.0.5165.1 is newer and 2.2 is not. An equal version
    // is not offered. The last two rows turn on the setting that lets even 1.0 through.
    const struct
    {
        const char* remote;
        bool alwaysNew;
        bool offered;
    } cases[] = {
        {"2.2.0.5165", false, false}, {"2.2.1", false, true},     {"2.2.0.5165.1", false, true},
        {"2.2.0.5164", false, false}, {"2.10", false, true},      {"2.2", false, false},
        {"1.0", true, true},          {"2.2.0.5165", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        // Written in every round, also when false, so that no row depends on what the one before
        // it left in the settings.
        g_settings->setValue(QStringLiteral("sw_update_always_new_version"), c.alwaysNew);
        serveDocument(QJsonObject{{"Manual", entry(c.remote, url)}});
        available.clear();
        // The log keeps growing over the rounds, so each round compares with the count taken just
        // before its check.
        const int notNeeded = countLogLines("no need update.");
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        EXPECT_EQ(available.size(), c.offered ? 1 : 0);
        // Each check ends in exactly one of two ways: it announces the version, or it writes this
        // line once.
        EXPECT_EQ(countLogLines("no need update."), notNeeded + (c.offered ? 0 : 1));
    }
    // A check that is not from the preferences shows no box either way.
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());
}

TEST_F(UpdateCheck, SkippedVersionAndTheUpToDateBox)
{
    // 3.0 has to be on offer first, because "pb_skip" stores the version the dialog is offering.
    offer(QStringLiteral("3.0"), kPackage);
    click("pb_skip");
    EXPECT_EQ(Settings::GetSkipThisVersion(), "3.0");
    EXPECT_FALSE(mgr->isVisible());

    // Neither the periodic nor the start-up check offers it again.
    serveDocument(QJsonObject{{"Manual", entry("3.0", server->url("/packages/3.0.deb").toString())},
                              {"Automatic", entry("3.0", server->url("/packages/3.0.deb").toString())}});
    available.clear();
    // The two checks read different sections, which is why the document above carries 3.0 in both.
    check(false, UpdatesMgr::kSoftwareCheckPeriodic);
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    EXPECT_TRUE(available.isEmpty());
    // One line from each of the two checks. The closing bracket in the searched text marks the end
    // of the version, so a longer one such as 3.0.1 would not be counted.
    EXPECT_EQ(countLogLines("skip this version: 3.0)"), 2);

    // The preferences' check clears the skip first (as its button does) and
    // is offered the version.
    Settings::RemoveSkipThisVersion();
    check(true, UpdatesMgr::kSoftwareCheckFromPreferences);
    // The list was last cleared before the two skipped checks, so this also confirms that neither
    // of them announced anything in the meantime.
    EXPECT_EQ(available, QList<UpdatesMgr::KTXSoftwareCheckType>{UpdatesMgr::kSoftwareCheckFromPreferences});
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());

    // A version that is not newer: "You're up to date!", for that check only.
    serveDocument(QJsonObject{{"Manual", entry("2.2.0.5165", server->url("/packages/3.0.deb").toString())}});
    check(true, UpdatesMgr::kSoftwareCheckFromPreferences);
    // Must stop the test when it fails, since the lines below index the first box.
    ASSERT_EQ(boxWatcher->boxes().size(), 1);
    EXPECT_EQ(boxWatcher->boxes()[0].text, "You're up to date!");
    EXPECT_EQ(boxWatcher->boxes()[0].informativeText, "Tessaly Pad 2.2.0.5165 is the latest version.");
    EXPECT_EQ(boxWatcher->boxes()[0].buttons, QStringList{"OK"});
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    // Still the one box from the preferences' check: the start-up check got the same document and
    // the same result but stays silent.
    EXPECT_EQ(boxWatcher->boxes().size(), 1);
}

TEST_F(UpdateCheck, ANewerVersionWithoutAUsableDownloadAddressIsNotOffered)
{
    // No address at all, plain http to another host, a wrong scheme although the host is this
    // machine, and a local file. Plain http as such is not what rules the second one out: the test
    // server's own http addresses are accepted in the other tests.
    const char* addresses[] = {nullptr, "http://example.com/p.deb", "ftp://127.0.0.1/p.deb", "file:///tmp/p.deb"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address ? address : "(none)");
        serveDocument(QJsonObject{{"Manual", entry("9.0", QString::fromLatin1(address))}});
        const int notNeeded = countLogLines("no need update.");
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        // 9.0 is newer than the running version, yet without a usable address the check ends just
        // as if there were nothing new.
        EXPECT_EQ(countLogLines("no need update."), notNeeded + 1);
    }
    EXPECT_TRUE(available.isEmpty());
    // Three lines for four addresses: the entry without an address is turned down without this
    // message.
    EXPECT_EQ(countLogLines("The download address is not an https address"), 3);
}

TEST_F(UpdateCheck, ReleaseNotesByLanguageThenEnglish)
{
    // Installed for the whole table and removed before the local file part. That part supplies
    // only "en" notes, which the second row shows to be chosen under German as well.
    GermanCode german;
    QCoreApplication::installTranslator(&german);
    const QString url = servePackage(QStringLiteral("/p.deb"), kPackage);
    server->route("GET", "/notes/de", FakeHttpResponse::html("<html><body>Neu</body></html>"));
    server->route("GET", "/notes/en", FakeHttpResponse::html("<html><body>New</body></html>"));
    const QString de = server->url("/notes/de").toString();
    const QString en = server->url("/notes/en").toString();
    // The program's language is tried first, then English. Notes in neither language load nothing,
    // and neither does a German address that is plain http to another host.
    const struct
    {
        QJsonObject notes;
        QString loaded; // empty: nothing loaded
    } cases[] = {
        {QJsonObject{{"de", de}, {"en", en}}, de},
        {QJsonObject{{"fr", de}, {"en", en}}, en},
        {QJsonObject{{"fr", de}}, QString()},
        {QJsonObject{{"de", "http://example.com/notes"}}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.notes).toJson(QJsonDocument::Compact).toStdString());
        // Each case starts from a dialog without notes read so far.
        delete mgr;
        mgr = UpdatesMgr::CreateInstance(nullptr);
        QJsonObject manual = entry("9.0", url);
        manual.insert("ReleaseNotes", c.notes);
        serveDocument(QJsonObject{{"Manual", manual}});
        // Two rows may load the same kind of page, so requests from earlier rounds are dropped;
        // otherwise an old one could satisfy the wait for the server below.
        server->clearRequests();
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        // Looked up in each round because the view belongs to the dialog, which was just replaced.
        // It exists even when there are no notes to load.
        auto* view = widget<QWebEngineView>("releaseNotesView");
        ASSERT_NE(view, nullptr);
        if (c.loaded.isEmpty()) {
            // The addresses in the table are all http, so any other scheme, or none, means that
            // none of them was loaded.
            EXPECT_NE(view->url().scheme(), "http");
        } else {
            // The web view loads asynchronously. The first wait sees the address arrive in the
            // view, the second that the page was really requested from the server.
            EXPECT_TRUE(waitUntil([&] { return view->url().toString() == c.loaded; }));
            EXPECT_TRUE(waitUntil([&] { return !server->requestsTo(QUrl(c.loaded).path()).isEmpty(); }));
        }
    }
    // Only the last row has such an address, and its single check logs it once.
    EXPECT_EQ(countLogLines("The release notes address is not an https address: http://example.com/notes"), 1);
    QCoreApplication::removeTranslator(&german);

    // A readable local file named by the setting is shown in place of the
    // address; one that does not exist is not.
    QTemporaryDir folder;
    // The temporary folder deletes itself and the file when the test ends, so it has to outlive
    // the waits below.
    const QString local = folder.filePath("notes.html");
    writeFile(local.toStdString(), "<html><body>Local</body></html>");
    QJsonObject manual = entry("9.0", url);
    manual.insert("ReleaseNotes", QJsonObject{{"en", en}});
    serveDocument(QJsonObject{{"Manual", manual}});
    // The document still names the English address, so seeing the file in the view proves that the
    // setting takes precedence.
    g_settings->setValue(QStringLiteral("sw_update_release_notes_local_path"), local);
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    EXPECT_TRUE(
        waitUntil([&] { return widget<QWebEngineView>("releaseNotesView")->url() == QUrl::fromLocalFile(local); }));
    // The dialog is not recreated here, so this also covers the way back from a local file to the
    // address in a view that is already open.
    g_settings->setValue(QStringLiteral("sw_update_release_notes_local_path"), local + ".missing");
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    EXPECT_TRUE(waitUntil([&] { return widget<QWebEngineView>("releaseNotesView")->url().toString() == en; }));
}

TEST_F(UpdateCheck, NoReleaseNotesViewUntilAnUpdateIsOffered)
{
    // 1.0 is older than the running version, so this check completes without an offer and must not
    // create the web view.
    serveDocument(QJsonObject{{"Manual", entry("1.0", server->url("/p.deb").toString())}});
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    EXPECT_EQ(widget<QWebEngineView>("releaseNotesView"), nullptr);
    offer(QStringLiteral("9.0"), kPackage);
    EXPECT_NE(widget<QWebEngineView>("releaseNotesView"), nullptr);
    click("pb_close");
    // Closing the offer removes the view again, so the dialog holds one only while an update is on
    // offer.
    EXPECT_EQ(widget<QWebEngineView>("releaseNotesView"), nullptr);
    EXPECT_FALSE(mgr->isVisible());
    // Unlike "pb_skip", "pb_close" stores no version, so a later check may offer 9.0 again.
    EXPECT_EQ(Settings::GetSkipThisVersion(), "");
}

TEST_F(UpdateCheck, ProgressLine)
{
    auto* bar = widget<QProgressBar>("progressBar");
    auto* text = widget<QLabel>("lb_progressText");
    // The bar counts thousandths and cuts off the rest, while the text uses megabytes of 1,000,000
    // bytes rounded to one decimal. 123456789 of 987654321 is 124.99 thousandths, so the bar shows
    // 124 and the text 123.5 and 987.7. With a total of -1 or 0 there is no share to work out: the
    // bar is full and the text empty.
    const struct
    {
        qlonglong received, total;
        int bar;
        const char* text;
    } cases[] = {
        {5000000, 20000000, 250, "5.0 MB of 20.0 MB"},
        {123456789, 987654321, 124, "123.5 MB of 987.7 MB"},
        {20000000, 20000000, 1000, "20.0 MB of 20.0 MB"},
        {300, -1, 1000, ""},
        {300, 0, 1000, ""},
    };
    // No download was started that would set the range. A QProgressBar ends at 100 by default and
    // ignores values beyond its maximum, so 250 would not be taken.
    bar->setMaximum(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The slot is called by name, so a renamed slot or a changed argument type shows up only
        // as a false result at run time. Dialog and test share a thread, so the call is direct and
        // the widgets can be read right after it.
        ASSERT_TRUE(QMetaObject::invokeMethod(mgr, "onCurrentDownloadProgress", Q_ARG(QString, "SW File"),
                                              Q_ARG(qlonglong, c.received), Q_ARG(qlonglong, c.total)));
        EXPECT_EQ(bar->value(), c.bar);
        EXPECT_EQ(text->text(), QString::fromUtf8(c.text));
    }
}

TEST_F(UpdateCheck, BrokenDocumentsAreLoggedAndOfferNothing)
{
    const QString url = server->url("/p.deb").toString();
    // Three groups by log message. Text that is not a JSON object, or a field of the wrong type,
    // ends in the exception. A "Manual" section that is absent or no object, or one without a
    // version, counts as no valid data. A version string must be a dotted number: seven parts, a
    // trailing blank, or 9999999999, which does not fit in 32 bits, are refused. The version goes
    // into the package's file name, so "../" must not get through.
    const struct
    {
        const char* name;
        QByteArray body;
        const char* logged;
    } cases[] = {
        {"not JSON", "{\"Manual\": ", "Parsing software update threw an exception!"},
        {"an array", "[1, 2]", "Parsing software update threw an exception!"},
        {"a number version", R"({"Manual": {"Version": 9, "downloadURL": "x"}})",
         "Parsing software update threw an exception!"},
        {"a number address", R"({"Manual": {"Version": "9.0", "downloadURL": 7}})",
         "Parsing software update threw an exception!"},
        {"a number signature", R"({"Manual": {"Version": "9.0", "Signature": []}})",
         "Parsing software update threw an exception!"},
        {"a number release note", R"({"Manual": {"Version": "9.0", "ReleaseNotes": {"en": 1}}})",
         "Parsing software update threw an exception!"},
        {"no section", R"({"Automatic": {"Version": "9.0"}})", "Can't find valid data in downloaded file!"},
        {"a section that is no object", R"({"Manual": "9.0"})", "Can't find valid data in downloaded file!"},
        {"no version", R"({"Manual": {"downloadURL": "https://example.com/p.deb"}})",
         "Can't find valid data in downloaded file!"},
        {"a path in the version", R"({"Manual": {"Version": "../../../.bashrc"}})",
         "The offered version is not a dotted number"},
        {"a slash in the version", R"({"Manual": {"Version": "9.0/x"}})", "The offered version is not a dotted number"},
        {"seven numbers", R"({"Manual": {"Version": "1.2.3.4.5.6.7"}})", "The offered version is not a dotted number"},
        {"a huge number", R"({"Manual": {"Version": "9999999999.0"}})", "The offered version is not a dotted number"},
        {"a blank version", R"({"Manual": {"Version": "9.0 "}})", "The offered version is not a dotted number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveDocument(c.body);
        const int logged = countLogLines(c.logged);
        // Silent even for the preferences' check.
        check(true, UpdatesMgr::kSoftwareCheckFromPreferences);
        // Exactly one more line, so each broken document is reported once and with the expected
        // reason.
        EXPECT_EQ(countLogLines(c.logged), logged + 1);
    }
    EXPECT_TRUE(available.isEmpty());
    EXPECT_TRUE(boxWatcher->boxes().isEmpty());
    EXPECT_EQ(widget<QWebEngineView>("releaseNotesView"), nullptr);
    // Nothing was made in the package folder for a broken version.
    EXPECT_TRUE(QDir(cache->path()).entryList({"*bashrc*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(UpdateCheck, FailedDocumentShowsTheErrorBoxOnlyForThePreferencesCheck)
{
    // The status decides for the first two, whatever the body says. An empty body counts as a
    // failed retrieval even with status 200, whereas the broken but non-empty bodies of the test
    // above are only logged.
    const struct
    {
        const char* name;
        int status;
        QByteArray body;
    } failures[] = {{"not found", 404, "{}"}, {"server error", 500, "{}"}, {"empty reply", 200, ""}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        serveDocument(failure.body, failure.status);
        boxWatcher->clear();
        check(false, UpdatesMgr::kSoftwareCheckPeriodic);
        check(false, UpdatesMgr::kSoftwareCheckAtStartup);
        // Looked at before the preferences' check runs, so that its box cannot be mistaken for one
        // of the two silent checks'.
        EXPECT_TRUE(boxWatcher->boxes().isEmpty());
        check(true, UpdatesMgr::kSoftwareCheckFromPreferences);
        ASSERT_EQ(boxWatcher->boxes().size(), 1);
        EXPECT_EQ(boxWatcher->boxes()[0].text, "Update Error!");
        EXPECT_EQ(boxWatcher->boxes()[0].informativeText,
                  "An error occurred while retrieving update information.\nPlease try again later.");
        EXPECT_EQ(boxWatcher->boxes()[0].buttons, QStringList{"Cancel Update"});
    }
    EXPECT_TRUE(available.isEmpty());
}

TEST_F(UpdateCheck, WithoutAnUpdateAddressNoCheckRuns)
{
    // The default build's (empty) address, no address, and plain http to a
    // host that is not this machine: all leave checks off, and the
    // preferences' check says so instead of asking to try again later.
    const std::optional<QUrl> addresses[] = {std::nullopt, QUrl(), QUrl("http://example.com/app-version-check.json"),
                                             QUrl("ftp://127.0.0.1/app-version-check.json")};
    for (const std::optional<QUrl>& address : addresses) {
        SCOPED_TRACE(address ? address->toString().toStdString() : "the build's address");
        // The order matters: the old dialog goes, then the address changes, then a new dialog is
        // made, which reports while being created that checks are off. The count is therefore
        // taken before the creation.
        delete mgr;
        UpdatesMgr_SetUpdateUrlForTesting(address);
        const int offLines = countLogLines("update checks are off");
        mgr = UpdatesMgr::CreateInstance(nullptr);
        // A build configured with an address is not asked to check here.
        if (!address && countLogLines("update checks are off") == offLines)
            continue;
        // Written once by the creation alone. The same count is expected again after the three
        // checks, so they do not repeat the line.
        EXPECT_EQ(countLogLines("update checks are off"), offLines + 1);
        boxWatcher->clear();
        mgr->checkForUpdate(false, UpdatesMgr::kSoftwareCheckPeriodic);
        mgr->checkForUpdate(false, UpdatesMgr::kSoftwareCheckAtStartup);
        EXPECT_TRUE(boxWatcher->boxes().isEmpty());
        mgr->checkForUpdate(true, UpdatesMgr::kSoftwareCheckFromPreferences);
        ASSERT_TRUE(waitUntil([&] { return !boxWatcher->boxes().isEmpty(); }));
        ASSERT_EQ(boxWatcher->boxes().size(), 1);
        EXPECT_EQ(boxWatcher->boxes()[0].text, "This version of Tessaly Pad does not check for updates.");
        EXPECT_EQ(boxWatcher->boxes()[0].informativeText,
                  "It was built without an update address. Updates come from where you got the program.");
        EXPECT_EQ(boxWatcher->boxes()[0].buttons, QStringList{"OK"});
        EXPECT_EQ(countLogLines("update checks are off"), offLines + 1);
    }
    // The fixture's server runs all the while, and not one of the checks reached it.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(UpdateCheck, ALeftoverPackageOfTheOfferedVersionIsRemoved)
{
    ASSERT_TRUE(QDir().mkpath(packageFolder()));
    // Two versions lie in the folder so that the test can tell removing the offered version's file
    // from emptying the folder.
    writeFile(packagePath("9.0").toStdString(), "old");
    writeFile(packagePath("8.0").toStdString(), "other");
    serveDocument(QJsonObject{{"Manual", entry("9.0", server->url("/p.deb").toString())}});
    check(false, UpdatesMgr::kSoftwareCheckAtStartup);
    // The check alone removes the old file, before any download is started, so a package from an
    // earlier run is not taken for the one now on offer.
    EXPECT_FALSE(QFile::exists(packagePath("9.0")));
    EXPECT_TRUE(QFile::exists(packagePath("8.0")));
    EXPECT_EQ(countLogLines("Removed downloaded file: " + packagePath("9.0").toStdString()), 1);
}
