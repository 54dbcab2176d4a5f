/*
 * Takes over the ways a web address reaches the desktop and records what arrives there.
 * StandInBrowser installs itself as Qt's URL handler and as the platform's two openers, and each
 * address that open() accepts may become a visit, which request() carries from redirect to
 * redirect through the event loop. StandInOpener works one level lower, with a shell script whose
 * record files its methods read back, keyed by process id. ProgramOwnState sets up environment and
 * descriptors, and its static check compares them with what such a script recorded.
 */
#include "support/StandInBrowser.h"

#include "platform/ProgramStartTesting.h"
#include "platform/WebBrowserTesting.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kMaxHops = 10;
const char* const kSchemes[] = {"http", "https"};

// Only visible top-level boxes count, so one that is hidden but not yet deleted is passed over.
QMessageBox* shownBox(const char* objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String(objectName))
            return box;
    }
    return nullptr;
}

} // namespace

StandInBrowser::StandInBrowser(Mode mode) : mMode(mode), mNetwork(new QNetworkAccessManager(this))
{
    // Redirects are left to request(), which could not note each address in the chain if the
    // network manager followed them itself.
    mNetwork->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    install();
}

StandInBrowser::~StandInBrowser()
{
    platform::setWebBrowserOpenerForTesting({});
    // The installed openers capture this, so they have to be replaced before the object goes.
    platform::setAddressOpenerForTesting(std::move(mPreviousAddressOpener));
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void StandInBrowser::setMode(Mode mode)
{
    mMode = mode;
    install();
}

// Runs again on each setMode(), since the slot name given to Qt and the presence of the platform
// openers depend on the mode.
void StandInBrowser::install()
{
    // A handler whose slot does not exist makes the opener report failure.
    const char* slot = mMode == Mode::Refuse || mMode == Mode::Desktop ? "refuse" : "open";
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, slot);
    platform::AddressOpener addressOpener;
    if (mMode != Mode::Desktop) {
        addressOpener = [this](const QUrl& url) {
            const QString scheme = url.scheme().toLower();
            if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || mMode == Mode::Refuse)
                return false;
            open(url);
            return true;
        };
    }
    platform::AddressOpener replaced = platform::setAddressOpenerForTesting(std::move(addressOpener));
    // Only the first call gets back an opener from before this object. Later calls get back its
    // own, and keeping that one would make the destructor install a function that points to a
    // destroyed object.
    if (!mAddressOpenerKept) {
        mPreviousAddressOpener = std::move(replaced);
        mAddressOpenerKept = true;
    }
    if (mMode == Mode::Desktop) {
        platform::setWebBrowserOpenerForTesting({});
        return;
    }
    platform::setWebBrowserOpenerForTesting([this](const QUrl& url, const platform::WebBrowserDone& done) {
        if (mMode == Mode::Refuse) {
            done(false, QStringLiteral("the stand-in browser refused the address"));
            return;
        }
        open(url);
        done(true, QString());
    });
}

void StandInBrowser::open(const QUrl& url)
{
    mOpened << url;
    if (mMode == Mode::Follow)
        visit(url);
}

void StandInBrowser::visit(const QUrl& url)
{
    // The entry is added at once, so visits() shows the visit, not yet done, before its first
    // request goes out. It is passed on by index because a reference could dangle when another
    // visit makes the list grow.
    mVisits << Visit();
    const int index = mVisits.size() - 1;
    // Not inside the opener's call: the program goes on first, as it does
    // while a real browser starts.
    QMetaObject::invokeMethod(
        this, [this, index, url] { request(index, url); }, Qt::QueuedConnection);
}

void StandInBrowser::request(int index, const QUrl& url)
{
    mVisits[index].chain << url;
    QNetworkReply* reply = mNetwork->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, index, reply] {
        reply->deleteLater();
        Visit& visit = mVisits[index];
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        // The chain includes the starting address, so 10 redirects are followed: with 10 addresses
        // noted an eleventh is still requested, with 11 the redirect answer itself becomes the
        // result of the visit.
        if (status >= 300 && status < 400 && location.isValid() && visit.chain.size() <= kMaxHops) {
            // A Location may be relative: "/done" is resolved against the address that answered.
            // The visit stays not done until a later reply ends it.
            request(index, reply->url().resolved(location));
            return;
        }
        visit.status = status;
        visit.body = reply->readAll();
        visit.error = reply->error();
        visit.done = true;
    });
}

// Counts the finished visits since the object was made, not since the last wait: after one visit,
// waiting for a second takes a count of 2. A visit that ended in a network error counts too.
bool StandInBrowser::waitForVisits(int count, int timeoutMs) const
{
    return waitUntil(
        [&] {
            int done = 0;
            for (const Visit& visit : mVisits)
                done += visit.done ? 1 : 0;
            return done >= count;
        },
        timeoutMs);
}

// A failure at any step returns with mValid still false and PATH untouched, and the destructor
// then leaves PATH alone.
StandInOpener::StandInOpener(int exitStatus)
{
    if (!mFolder.isValid())
        return;
    QFile script(mFolder.filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly))
        return;
    // Each start writes its record into files of its own, named after its
    // process id: its open descriptors (a line each: the number and what it
    // names), its environment and its arguments (one a line). Only then does
    // it append its process id to the list of starts, in one short write to
    // a file opened for appending, which two starts at once cannot mix: a
    // start in that list has its record complete. The descriptors are listed
    // first, by the child that writes the listing, with no redirection in
    // the shell, whose own descriptors it lists.
    script.write("#!/bin/sh\n"
                 "find /proc/$$/fd -mindepth 1 -maxdepth 1 -fprintf \"$0.descriptors.$$\" '%f %l\\n'\n"
                 "env -0 > \"$0.environment.$$\"\n"
                 "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$0.arguments.$$\"\n"
                 "echo $$ >> \"$0.pids\"\n"
                 "exit " +
                 QByteArray::number(exitStatus) + "\n");
    script.close();
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return;
    mPath = qgetenv("PATH");
    // The old PATH stays behind the folder, since the script itself needs find and env from it.
    qputenv("PATH", QFile::encodeName(mFolder.path()) + ':' + mPath);
    mValid = true;
}

StandInOpener::~StandInOpener()
{
    if (mValid)
        qputenv("PATH", mPath);
}

// A record that cannot be read gives an empty string instead of being left out, so the entries
// stay in step with processIds(). Trimming takes off the last line feed: arguments a and b give
// "a", a line feed and "b".
QStringList StandInOpener::starts() const
{
    QStringList starts;
    for (const qint64 id : processIds()) {
        QFile file(mFolder.filePath(QStringLiteral("xdg-open.arguments.%1").arg(id)));
        starts << (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString());
    }
    return starts;
}

QString StandInOpener::startsListOf(const QString& script)
{
    return script + QStringLiteral(".pids");
}

int StandInOpener::startsNotedIn(const QString& script)
{
    QFile file(startsListOf(script));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Each start ends its line with a line feed, so two listed starts count as 2. Before the first
    // start there is no list file, which gives 0.
    return int(file.readAll().count('\n'));
}

QList<qint64> StandInOpener::processIds() const
{
    QFile file(startsListOf(mFolder.filePath(QStringLiteral("xdg-open"))));
    QList<qint64> ids;
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            ids << line.trimmed().toLongLong();
    }
    return ids;
}

QList<QMap<int, QString>> StandInOpener::descriptors() const
{
    QList<QMap<int, QString>> starts;
    // The links under /proc name the resolved path, so the script's own path must be resolved as
    // well, or the shell's descriptor on it would not be recognised below.
    const QString script = QFileInfo(mFolder.filePath(QStringLiteral("xdg-open"))).canonicalFilePath();
    for (const qint64 id : processIds()) {
        QFile file(mFolder.filePath(QStringLiteral("xdg-open.descriptors.%1").arg(id)));
        QMap<int, QString> descriptors;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // Everything after the first space is the target, so "3 /tmp/a b" gives descriptor
                // 3 and "/tmp/a b".
                const QString target = line.section(QLatin1Char(' '), 1);
                if (target != script)
                    descriptors.insert(line.section(QLatin1Char(' '), 0, 0).toInt(), target);
            }
        }
        starts << descriptors;
    }
    return starts;
}

QList<QProcessEnvironment> StandInOpener::environments() const
{
    QList<QProcessEnvironment> starts;
    for (const qint64 id : processIds()) {
        QFile file(mFolder.filePath(QStringLiteral("xdg-open.environment.%1").arg(id)));
        QProcessEnvironment environment;
        if (file.open(QIODevice::ReadOnly)) {
            // Entries are split at null bytes because a value may itself contain line feeds.
            for (const QByteArray& entry : file.readAll().split('\0')) {
                const int equals = entry.indexOf('=');
                // Splits at the first equals sign only: "A=b=c" gives A the value "b=c". The empty
                // piece after the last null byte has no equals sign and is dropped.
                if (equals > 0)
                    environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                                       QString::fromLocal8Bit(entry.mid(equals + 1)));
            }
        }
        starts << environment;
    }
    return starts;
}

ProgramOwnState::ProgramOwnState()
{
    mVariables.push_back(std::make_unique<ScopedEnv>("QT_FONT_DPI", "120"));
    mVariables.push_back(std::make_unique<ScopedEnv>("TP_TEST_USER_VARIABLE", "the user's"));
    for (const char* name : {"QT_BEARER_POLL_TIMEOUT", "force_s3tc_enable", "QTWEBENGINE_DISABLE_SANDBOX"})
        mVariables.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    // The order matters: the user's values are in place before this call and the program's are set
    // after it. Any of the program's values set earlier would be kept as the user's.
    platform::keepUserEnvironment();
    // What the program sets for itself once it runs.
    qunsetenv("QT_FONT_DPI");
    qputenv("QT_BEARER_POLL_TIMEOUT", "2147483647");
    qputenv("force_s3tc_enable", "true");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    mValid = ::socketpair(AF_UNIX, SOCK_STREAM, 0, mSockets) == 0;
    mFile = ::open("/dev/null", O_RDONLY);
    mValid = mValid && mFile >= 0;
}

ProgramOwnState::~ProgramOwnState()
{
    // A descriptor that was never opened is still -1 and is skipped, so a half-failed setup is
    // undone as well.
    for (const int descriptor : {mSockets[0], mSockets[1], mFile}) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    platform::forgetUserEnvironmentForTesting();
    // Put back in the reverse order of their making.
    while (!mVariables.empty())
        mVariables.pop_back();
}

void ProgramOwnState::expectStartedAsTheUser(const QMap<int, QString>& descriptors,
                                             const QProcessEnvironment& environment)
{
    // The keys of a QMap come sorted, so this comparison fails both for a missing standard
    // descriptor and for an extra one, and then prints what the open ones name.
    EXPECT_EQ(descriptors.keys(), (QList<int>{0, 1, 2})) << QStringList(descriptors.values()).join(' ').toStdString();
    EXPECT_EQ(descriptors.value(0), QStringLiteral("/dev/null"));
    EXPECT_EQ(environment.value(QStringLiteral("TP_TEST_USER_VARIABLE")), QStringLiteral("the user's"));
    // This process has removed the variable by now, so 120 can reach the started program only from
    // the kept environment.
    EXPECT_EQ(environment.value(QStringLiteral("QT_FONT_DPI")), QStringLiteral("120"));
    for (const char* name : {"QT_BEARER_POLL_TIMEOUT", "force_s3tc_enable", "QTWEBENGINE_DISABLE_SANDBOX"})
        EXPECT_FALSE(environment.contains(QString::fromLatin1(name))) << name;
}

QMessageBox* shownSignInBox()
{
    return shownBox("browserSignInBox");
}

QMessageBox* shownSignInProblem()
{
    return shownBox("browserSignInProblem");
}

void closeSignInProblems()
{
    while (QMessageBox* box = shownSignInProblem()) {
        box->close();
        // A QMessageBox without an escape button ignores close(). Hiding it makes sure that
        // shownSignInProblem() no longer finds it, without which the loop would not end.
        box->hide();
    }
}
