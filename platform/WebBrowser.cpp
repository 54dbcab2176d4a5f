#include "platform/WebBrowser.h"

#include "platform/WebBrowserTesting.h"

#include <QDesktopServices>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// close_range's flag that marks the descriptors close-on-exec instead of
// closing them (Linux 5.11).
constexpr unsigned int kCloseRangeCloseOnExec = 1u << 2;

// The descriptor a /proc/self/fd entry names, or -1 ("." and "..").
int descriptorNamed(const char* name)
{
    if (*name == '\0')
        return -1;
    int number = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || number > (INT_MAX - 9) / 10)
            return -1;
        number = number * 10 + (*name - '0');
    }
    return number;
}

// Marks every descriptor above standard error close-on-exec, so that the
// program started next gets none of them, while a failed exec can still be
// reported on the pipe the process library keeps for it. Runs in the child
// between fork and exec: system calls only, no allocation. limit is the
// descriptor limit, read before the fork, for when neither close_range nor
// /proc can be had.
void keepNoDescriptorAboveStandardError(int limit)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloseOnExec) == 0)
        return;
#endif
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(struct dirent64) char buffer[4096];
        ssize_t size;
        while ((size = ::getdents64(folder, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const int descriptor = descriptorNamed(entry->d_name);
                if (descriptor > 2 && descriptor != folder)
                    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
            }
        }
        ::close(folder);
        if (size == 0)
            return;
    }
    for (int descriptor = 3; descriptor < limit; ++descriptor)
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

int descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return 65536;
    return int(limit.rlim_cur);
}

// The desktop's opener, started with standard input, output and error
// alone. The program's other descriptors (the web engine's sockets among
// them, which are not all closed on exec) would otherwise go on to the
// browser the opener starts, and keep what they belong to (the engine's
// helper processes) alive after the program quit, until that browser ends.
class OpenerProcess : public QProcess
{
public:
    OpenerProcess() : mDescriptorLimit(descriptorLimit()) {}

protected:
    void setupChildProcess() override { keepNoDescriptorAboveStandardError(mDescriptorLimit); }

private:
    const int mDescriptorLimit;
};

using Opener = std::function<void(const QUrl&, WebBrowserDone)>;

Opener& testOpener()
{
    static Opener opener;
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

void runOpener(const QString& program, const QUrl& url, const WebBrowserDone& report)
{
    auto* process = new OpenerProcess;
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
