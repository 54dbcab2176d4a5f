#include "support/StandInBrowser.h"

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

namespace {

constexpr int kMaxHops = 10;
const char* const kSchemes[] = {"http", "https"};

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
    mNetwork->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    install();
}

StandInBrowser::~StandInBrowser()
{
    platform::setWebBrowserOpenerForTesting({});
    for (const char* scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void StandInBrowser::setMode(Mode mode)
{
    mMode = mode;
    install();
}

void StandInBrowser::install()
{
    // A handler whose slot does not exist makes the opener report failure.
    const char* slot = mMode == Mode::Refuse || mMode == Mode::Desktop ? "refuse" : "open";
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, slot);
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
        if (status >= 300 && status < 400 && location.isValid() && visit.chain.size() <= kMaxHops) {
            request(index, reply->url().resolved(location));
            return;
        }
        visit.status = status;
        visit.body = reply->readAll();
        visit.error = reply->error();
        visit.done = true;
    });
}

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

StandInOpener::StandInOpener(int exitStatus)
{
    if (!mFolder.isValid())
        return;
    QFile script(mFolder.filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly))
        return;
    // Each start appends its process id to one file and its arguments (one
    // a line, then an empty line) to another, and lists its open
    // descriptors (a line each: the number and what it names) in a file
    // named after its process id. The listing is written by the child that
    // makes it, with no redirection in the shell, whose own descriptors it
    // lists.
    script.write("#!/bin/sh\n"
                 "find /proc/$$/fd -mindepth 1 -maxdepth 1 -fprintf \"$0.descriptors.$$\" '%f %l\\n'\n"
                 "echo $$ >> \"$0.pids\"\n"
                 "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done >> \"$0.starts\"\n"
                 "echo >> \"$0.starts\"\nexit " +
                 QByteArray::number(exitStatus) + "\n");
    script.close();
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return;
    mPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(mFolder.path()) + ':' + mPath);
    mValid = true;
}

StandInOpener::~StandInOpener()
{
    if (mValid)
        qputenv("PATH", mPath);
}

QStringList StandInOpener::starts() const
{
    QFile file(mFolder.filePath(QStringLiteral("xdg-open.starts")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList starts = QString::fromUtf8(file.readAll()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (QString& start : starts)
        start = start.trimmed();
    return starts;
}

QList<qint64> StandInOpener::processIds() const
{
    QFile file(mFolder.filePath(QStringLiteral("xdg-open.pids")));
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
    const QString script = QFileInfo(mFolder.filePath(QStringLiteral("xdg-open"))).canonicalFilePath();
    for (const qint64 id : processIds()) {
        QFile file(mFolder.filePath(QStringLiteral("xdg-open.descriptors.%1").arg(id)));
        QMap<int, QString> descriptors;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString target = line.section(QLatin1Char(' '), 1);
                if (target != script)
                    descriptors.insert(line.section(QLatin1Char(' '), 0, 0).toInt(), target);
            }
        }
        starts << descriptors;
    }
    return starts;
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
        box->hide();
    }
}
