#include "platform/WebBrowser.h"

#include "platform/ProgramStart.h"
#include "platform/WebBrowserTesting.h"

#include <QDesktopServices>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

using Opener = std::function<void(const QUrl&, WebBrowserDone)>;

Opener& testOpener()
{
    static Opener opener;
    return opener;
}

AddressOpener& testAddressOpener()
{
    static AddressOpener opener;
    return opener;
}

// The openers that run. They belong here, not to whoever asked: nothing
// stops one, and each goes once it has ended.
QList<QProcess*>& runningOpeners()
{
    static QList<QProcess*> openers;
    return openers;
}

// done, called from the event loop and only while context lives.
WebBrowserDone reporter(QObject* context, WebBrowserDone done)
{
    QPointer<QObject> guard(context);
    return [guard, done](bool opened, const QString& reason) {
        if (!guard)
            return;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, done, opened, reason] {
                if (guard)
                    done(opened, reason);
            },
            Qt::QueuedConnection);
    };
}

// The desktop's opener is started like every program the program starts
// (platform/ProgramStart.h): the browser it starts gets neither the
// program's descriptors nor its variables.
void runOpener(const QString& program, const QUrl& url, const WebBrowserDone& report)
{
    auto* process = new UserProcess;
    process->setProgram(program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    // What it and the browser write goes where the program's own output
    // goes, as for any program the desktop starts: never into a pipe of the
    // program's, which the browser would still write to once the program
    // has ended.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    runningOpeners().append(process);
    const auto finish = [process, report](bool opened, const QString& reason) {
        if (!runningOpeners().removeOne(process))
            return; // reported already
        process->disconnect();
        process->deleteLater();
        report(opened, reason);
    };
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [finish](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             finish(false, QStringLiteral("the desktop's opener ended abnormally"));
                         else if (exitCode != 0)
                             finish(false, QStringLiteral("the desktop's opener exited with status %1").arg(exitCode));
                         else
                             finish(true, QString());
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, QStringLiteral("the desktop's opener could not be started: %1").arg(process->errorString()));
    });
    process->start();
}

} // namespace

void setWebBrowserOpenerForTesting(std::function<void(const QUrl& url, WebBrowserDone done)> opener)
{
    testOpener() = std::move(opener);
}

AddressOpener setAddressOpenerForTesting(AddressOpener opener)
{
    AddressOpener previous = std::move(testAddressOpener());
    testAddressOpener() = std::move(opener);
    return previous;
}

bool openAddress(const QUrl& url, QString* errorText)
{
    if (testAddressOpener())
        return testAddressOpener()(url);
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (QDesktopServices::openUrl(url))
            return true;
        if (errorText)
            *errorText = QStringLiteral("there is no desktop opener (xdg-open), and no program for the address");
        return false;
    }
    QString problem;
    if (startProgramDetached(opener, {url.toString(QUrl::FullyEncoded)}, QString(), &problem))
        return true;
    if (errorText)
        *errorText = QStringLiteral("the desktop's opener could not be started: %1").arg(problem);
    return false;
}

void openInWebBrowser(const QUrl& url, QObject* context, WebBrowserDone done)
{
    const WebBrowserDone report = reporter(context, std::move(done));
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        report(false, QStringLiteral("the address is no web address"));
        return;
    }
    if (testOpener()) {
        testOpener()(url, report);
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        runOpener(opener, url, report);
        return;
    }
    const bool opened = QDesktopServices::openUrl(url);
    report(opened, opened ? QString() : QStringLiteral("there is no desktop opener (xdg-open) and no web browser"));
}

} // namespace platform
