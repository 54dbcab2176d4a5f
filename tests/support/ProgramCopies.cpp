#include "support/ProgramCopies.h"

#include "foundation/DesktopUtilities.h"
#include "support/TestSupport.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr char kProgram[] = "/bin/sleep";

// Copies the program to path, executable by its owner only.
bool copyProgram(const QString& path)
{
    if (!QFile::copy(QString::fromLatin1(kProgram), path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

ProgramCopy::ProgramCopy(const QString& name, int seconds) : mName(name)
{
    mPath = mDir.filePath(name);
    if (!copyProgram(mPath))
        return;
    mProcess.start(mPath, {QString::number(seconds)});
    mProcess.waitForStarted();
}

ProgramCopy::~ProgramCopy()
{
    stop();
}

bool ProgramCopy::running() const
{
    return mProcess.state() == QProcess::Running;
}

std::string ProgramCopy::path() const
{
    return mPath.toStdString();
}

bool ProgramCopy::seen(int timeoutMs) const
{
    const std::string name = mName.toStdString();
    return running() && waitUntil([&] { return isOtherInstanceRunning(name); }, timeoutMs);
}

void ProgramCopy::stop()
{
    if (mProcess.state() == QProcess::NotRunning)
        return;
    mProcess.kill();
    mProcess.waitForFinished();
}

ProgramCopies::ProgramCopies(const QString& name, int count, int seconds)
{
    const QString path = mDir.filePath(name);
    if (!copyProgram(path))
        return;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray duration = QByteArray::number(seconds);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    for (int i = 0; i < count; ++i) {
        char* argv[] = {const_cast<char*>(file.constData()), const_cast<char*>(duration.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, file.constData(), &actions, nullptr, argv, environ) != 0)
            break;
        mPids.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramCopies::~ProgramCopies()
{
    for (pid_t pid : mPids)
        ::kill(pid, SIGKILL);
    for (pid_t pid : mPids)
        ::waitpid(pid, nullptr, 0);
}
