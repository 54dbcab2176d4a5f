#include "platform/ProgramStart.h"

#include "platform/ProgramStartTesting.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
// reported on a pipe kept for it. Runs in the child between fork and exec:
// system calls only, no allocation. limit is the descriptor limit, read
// before the fork, for when neither close_range nor /proc can be had.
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

// The started program gets the default action of SIGPIPE, which the
// toolkit's sockets have this process ignore (an ignored signal stays
// ignored across exec). In the child between fork and exec.
void restoreBrokenPipeSignal()
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGPIPE, &standard, nullptr);
}

struct KeptEnvironment
{
    std::mutex mutex;
    std::optional<std::vector<std::string>> entries; // "NAME=value", as the user started the program
};

KeptEnvironment& keptEnvironment()
{
    static KeptEnvironment kept;
    return kept;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// The user's environment, as "NAME=value" entries.
std::vector<std::string> userEnvironmentEntries()
{
    KeptEnvironment& kept = keptEnvironment();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.entries ? *kept.entries : currentEnvironment();
}

// Why a start failed, as the started side reports it on the pipe: the step
// and its errno.
enum class FailedStep : int
{
    Fork,
    StandardInput,
    WorkingFolder,
    Exec,
};

struct StartFailure
{
    FailedStep step;
    int error;
};

void reportFailure(int pipe, FailedStep step)
{
    const StartFailure failure{step, errno};
    // Nothing more can be done when the write fails: the caller then sees
    // the program as started.
    [[maybe_unused]] const ssize_t written = ::write(pipe, &failure, sizeof failure);
}

QString failureText(const StartFailure& failure, const QString& workingDirectory)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(failure.error));
    switch (failure.step) {
    case FailedStep::Fork:
        return QStringLiteral("fork: %1").arg(reason);
    case FailedStep::StandardInput:
        return QStringLiteral("no null device for standard input: %1").arg(reason);
    case FailedStep::WorkingFolder:
        return QStringLiteral("cannot enter the working folder %1: %2").arg(workingDirectory, reason);
    case FailedStep::Exec:
        break;
    }
    return QStringLiteral("execve: %1").arg(reason);
}

QSet<QString> pictureExtensions()
{
    // The formats the image reader knows here, and the common ones it may
    // lack a plugin for.
    QSet<QString> extensions = {"png", "jpg",  "jpeg", "jpe",  "gif", "bmp", "dib",  "webp", "tif", "tiff",
                                "svg", "svgz", "ico",  "cur",  "xpm", "xbm", "pbm",  "pgm",  "ppm", "pnm",
                                "tga", "heic", "heif", "avif", "jp2", "jxl", "icns", "wbmp", "psd", "raw"};
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        extensions.insert(QString::fromLatin1(format).toLower());
    return extensions;
}

} // namespace

bool hasPictureExtension(const QString& path)
{
    static const QSet<QString> extensions = pictureExtensions();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && extensions.contains(suffix);
}

bool isStartableProgramFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable() && !hasPictureExtension(path);
}

QString findProgram(const QString& name)
{
    if (name.isEmpty())
        return QString();
    if (name.contains(QLatin1Char('/'))) {
        if (!isStartableProgramFile(name))
            return QString();
        return QFileInfo(name).absoluteFilePath();
    }
    // findExecutable searches "PATH" alone and takes executable regular
    // files only.
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() || !isStartableProgramFile(found))
        return QString();
    return QFileInfo(found).absoluteFilePath();
}

void keepUserEnvironment()
{
    KeptEnvironment& kept = keptEnvironment();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.entries = currentEnvironment();
}

void forgetUserEnvironmentForTesting()
{
    KeptEnvironment& kept = keptEnvironment();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.entries.reset();
}

QProcessEnvironment userEnvironment()
{
    QProcessEnvironment environment;
    for (const std::string& entry : userEnvironmentEntries()) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.insert(QString::fromLocal8Bit(entry.data(), int(equals)),
                           QString::fromLocal8Bit(entry.data() + equals + 1, int(entry.size() - equals - 1)));
    }
    return environment;
}

bool startProgramDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                          QString* errorText)
{
    const auto fail = [errorText](const QString& reason) {
        if (errorText)
            *errorText = reason;
        return false;
    };
    // A bare name is looked up in "PATH" alone.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return fail(QStringLiteral("no program \"%1\" in PATH").arg(program));
    // Everything the started side needs is made here: between fork and exec
    // only system calls run.
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    std::vector<QByteArray> argumentBytes{file};
    for (const QString& argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentEntries = userEnvironmentEntries();
    std::vector<char*> envp;
    for (std::string& entry : environmentEntries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int limit = descriptorLimit();

    int failurePipe[2];
    if (::pipe2(failurePipe, O_CLOEXEC) != 0)
        return fail(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // The started program's parent is a short-lived child that ends at once,
    // so that it is never a child of this process: nothing here waits for
    // it, and no zombie is left behind.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(failurePipe[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            restoreBrokenPipeSignal();
            const int input = ::open("/dev/null", O_RDONLY);
            if (input < 0 || (input != 0 && ::dup2(input, 0) != 0)) {
                reportFailure(failurePipe[1], FailedStep::StandardInput);
                ::_exit(127);
            }
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
                reportFailure(failurePipe[1], FailedStep::WorkingFolder);
                ::_exit(127);
            }
            keepNoDescriptorAboveStandardError(limit);
            ::execve(argv[0], argv.data(), envp.data());
            reportFailure(failurePipe[1], FailedStep::Exec);
            ::_exit(127);
        }
        if (grandchild < 0)
            reportFailure(failurePipe[1], FailedStep::Fork);
        ::_exit(0);
    }
    ::close(failurePipe[1]);
    if (child < 0) {
        const int error = errno;
        ::close(failurePipe[0]);
        return fail(failureText({FailedStep::Fork, error}, workingDirectory));
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Nothing comes when the program runs: the pipe closes with its exec.
    StartFailure failure{};
    ssize_t got;
    while ((got = ::read(failurePipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(failurePipe[0]);
    if (got == ssize_t(sizeof failure))
        return fail(failureText(failure, workingDirectory));
    return true;
}

UserProcess::UserProcess() : mDescriptorLimit(descriptorLimit())
{
    setProcessEnvironment(userEnvironment());
}

void UserProcess::setupChildProcess()
{
    keepNoDescriptorAboveStandardError(mDescriptorLimit);
}

} // namespace platform
