#include "foundation/PreferredProfileWriter.h"

#include "foundation/DebugLog.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

ORV_DBG_MODULE("Settings")

namespace {

// The file's content; empty when it does not exist. False when it exists
// and cannot be read.
bool readWhole(const QString& path, QByteArray* content, bool* exists)
{
    QFile file(path);
    *exists = file.exists();
    content->clear();
    if (!*exists)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *content = file.readAll();
    return file.error() == QFileDevice::NoError;
}

// --- The new file's text ----------------------------------------------------
//
// The new file is the file as it is, with only the line of the changed key
// written anew, in the form Qt's own settings format gives a map: the text
// "@Variant(" and the map in Qt's data stream format (of Qt 4.0) followed by
// ")", each byte one character, escaped as Qt escapes a value. Before it
// goes in the file's place it is read back through Qt's own format, which
// must find the new map under the key and every other key of the file.

bool isHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

QByteArray iniText(const QVariantMap& map)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << QVariant(map);
    }
    const QByteArray text = "@Variant(" + bytes + ')';
    QByteArray result;
    result.reserve(text.size() * 2);
    bool needsQuotes = false;
    bool escapeHexDigit = false; // a hex digit after a numeric escape would join it
    for (const char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeHexDigit && isHexDigit(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeHexDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += c;
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeHexDigit = true;
            } else {
                result += c;
            }
        }
    }
    if (needsQuotes || result.startsWith(' ') || result.endsWith(' '))
        result = '"' + result + '"';
    return result;
}

// The INI text with the top-level key's line set to `line` (given without
// its line end): its line in the general section replaced, or the line put
// at the top of that section ("[General]" put first when the file has no
// such section). Null when the general section holds the key twice or on
// more than one line, which Qt never writes.
QByteArray withGeneralLine(const QByteArray& content, const QByteArray& key, const QByteArray& line)
{
    QByteArray result;
    result.reserve(content.size() + line.size() + 16);
    bool general = true; // the lines before the first section belong to it
    int generalStart = -1;
    bool replaced = false;
    int pos = 0;
    while (pos < content.size()) {
        const int newline = content.indexOf('\n', pos);
        const int next = newline < 0 ? content.size() : newline + 1;
        const QByteArray text = content.mid(pos, (newline < 0 ? content.size() : newline) - pos);
        const QByteArray trimmed = text.trimmed();
        const int equals = trimmed.indexOf('=');
        if (trimmed.startsWith('[')) {
            const int close = trimmed.indexOf(']');
            const QByteArray name = trimmed.mid(1, close < 0 ? -1 : close - 1);
            general = name.compare("general", Qt::CaseInsensitive) == 0;
            result += content.mid(pos, next - pos);
            if (newline < 0)
                result += '\n';
            if (general && generalStart < 0)
                generalStart = result.size();
        } else if (general && equals > 0 && trimmed.left(equals).trimmed() == key) {
            if (replaced || trimmed.endsWith('\\'))
                return QByteArray();
            replaced = true;
            result += line;
            result += text.endsWith('\r') ? "\r\n" : "\n";
        } else {
            result += content.mid(pos, next - pos);
        }
        pos = next;
    }
    if (replaced)
        return result;
    if (generalStart >= 0)
        return result.insert(generalStart, line + '\n');
    QByteArray top = "[General]\n" + line + '\n';
    if (!content.isEmpty())
        top += '\n';
    return top + content;
}

// The value of key and every key of the INI file at path, as Qt's own
// format reads them. The path must name no file that a settings object has
// open (their state is shared): here it is always a new file.
bool readAsSettings(const QString& path, const QString& key, QVariant* value, QStringList* keys)
{
    const QSettings file(path, QSettings::IniFormat);
    *value = file.value(key);
    *keys = file.allKeys();
    keys->sort();
    return file.status() == QSettings::NoError;
}

// The file that a save of the settings file at path replaces: a file that
// is a link is replaced where the link leads, as Qt does.
QString replacedFile(const QString& path)
{
    QString target = path;
    for (int hops = 0; hops < 40 && QFileInfo(target).isSymLink(); ++hops)
        target = QFileInfo(target).symLinkTarget();
    return target;
}

// The new files that a save makes beside the settings file are named
// "<file>.tessalypad-save-" and six letters or digits: a form of the
// writer's own, which no copy a person makes (a "TessalyPad.conf.Backup" or
// ".241217") and no save of Qt's (".XXXXXX") takes, so that what a save cut
// short left there is told apart from everything else by its name.
const QLatin1String kNewFileMark(".tessalypad-save-");
constexpr int kRandomLength = 6;

QString newFileTemplate(const QString& path)
{
    return path + kNewFileMark + QString(kRandomLength, QLatin1Char('X'));
}

// Whether name has the form of a new file that a save of the file named
// fileName makes beside it.
bool isNewFileName(const QString& name, const QString& fileName)
{
    const QString prefix = fileName + kNewFileMark;
    if (name.size() != prefix.size() + kRandomLength || !name.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.unicode() > 0x7F || !std::isalnum(static_cast<unsigned char>(c.unicode())))
            return false;
    }
    return true;
}

// --- What a lock file says of its holder -----------------------------------------
//
// A lock file of Qt's form holds its holder's process id, program name (the
// file name of its executable), host name, machine id and boot id, each on
// a line of its own; Qt before 5.10 wrote the first three only.

// This program's name as its lock files give it.
QByteArray ownProgramName()
{
    return QFile::encodeName(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName());
}

struct LockFileContent
{
    qint64 pid = 0;
    QByteArray program;
    QByteArray host;
    QByteArray machine;
    QByteArray boot;

    // False when the text does not have the form: a process id above zero
    // and at least the three first lines, each ended.
    bool parse(const QByteArray& text)
    {
        QList<QByteArray> lines = text.split('\n');
        if (lines.size() < 4 || !lines.last().isEmpty())
            return false;
        bool ok = false;
        pid = lines.at(0).toLongLong(&ok);
        program = lines.at(1);
        host = lines.at(2);
        machine = lines.value(3);
        boot = lines.value(4);
        return ok && pid > 0;
    }

    // Whether it names this machine: by its machine id when both have one,
    // else by its host name.
    bool namesThisMachine() const
    {
        const QByteArray ownMachine = QSysInfo::machineUniqueId();
        if (!machine.isEmpty() && !ownMachine.isEmpty())
            return machine == ownMachine;
        return !host.isEmpty() && host == QSysInfo::machineHostName().toUtf8();
    }

    // For a lock of this machine: whether the holder's boot is over or its
    // process no longer runs.
    bool holderEnded() const
    {
        return (!boot.isEmpty() && boot != QSysInfo::bootUniqueId()) ||
               (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    }

    // For a lock of this machine: whether the process of the holder's id
    // is now another program's (its executable can be looked at and has
    // another name; a program file replaced since it started counts as its
    // own).
    bool pidRunsAnotherProgram() const
    {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.isEmpty())
            return false;
        QByteArray name = QFile::encodeName(QFileInfo(exe).fileName());
        const QByteArray replaced = " (deleted)";
        if (name.endsWith(replaced))
            name.chop(replaced.size());
        return name != program;
    }
};

// The first bytes of an open file (a lock file is a few short lines).
QByteArray readHead(int fd)
{
    QByteArray text(4096, '\0');
    ssize_t n = -1;
    do {
        n = ::pread(fd, text.data(), static_cast<size_t>(text.size()), 0);
    } while (n < 0 && errno == EINTR);
    text.truncate(n < 0 ? 0 : static_cast<int>(n));
    return text;
}

// Closes a descriptor when it goes.
struct FileDescriptor
{
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether the text is the start of a lock file of Qt's form that its maker
// did not finish: nothing, or less than its first three lines, of which the
// first holds digits alone. Qt (and the writer) write the lines at once,
// right after making the file and taking its flock().
bool isCutShortLock(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() > 3)
        return false;
    const QByteArray& pid = lines.first();
    const bool digits = std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && (lines.size() == 1 || !pid.isEmpty());
}

// How long a lock without its lines stays so, with no one holding its
// flock(), before it counts as left by a maker that ended: the lines come
// right after the file is made.
constexpr qint64 kCutShortAfterMs = 5000;
// Qt's settings objects take a lock older than this for stale.
constexpr qint64 kStaleAfterMs = 30000;
// The longest pause of a save between two looks at a lock that another
// save holds.
constexpr std::chrono::milliseconds kLongestLockPause{1000};

enum class LockRules
{
    // A start's: only what a save of this program on this machine left.
    Start,
    // During the run: whatever Qt's own saves take for stale as well.
    Run,
};

// Removes the settings file's lock at lockPath when the save that took it
// is over without letting it go: a regular file whose flock() no one holds
// (Qt's saves and the writer hold it for as long as they hold the lock) and
// that is still the same file when it goes, and, by the rules:
// - cut short before its lines (isCutShortLock) for kCutShortAfterMs, by
//   either rule (a maker that lives writes them at once);
// - at the start, of Qt's form, naming this program and this machine, and
//   a holder whose boot is over, whose process no longer runs or now runs
//   another program, or whose process id is this process's (a run before
//   it in a process namespace of its own: this process has not begun to
//   save);
// - during the run, what a save of Qt's takes for stale: a holder of this
//   machine whose boot is over or whose process no longer runs, or a lock
//   older than kStaleAfterMs.
// Answers whether no lock is in the way now (there was none, or it went);
// why, when one is and why is given. At the start, whatever stays is
// logged.
bool clearLock(const QString& lockPath, LockRules rules, QString* why = nullptr)
{
    const QByteArray native = QFile::encodeName(lockPath);
    const auto leave = [&](const char* reason) {
        if (why)
            *why = QString::fromUtf8(reason);
        if (rules == LockRules::Start)
            KTXLOG("Left %s as it is: %s", qUtf8Printable(lockPath), reason);
        return false;
    };
    const FileDescriptor file{::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return true;
        return leave(errno == ELOOP ? "a link, not a lock that a save makes" : "it cannot be read");
    }
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return leave("not a lock that a save makes");
    const QByteArray text = readHead(file.fd);
    const qint64 age =
        QDateTime::currentMSecsSinceEpoch() - (qint64(opened.st_mtim.tv_sec) * 1000 + opened.st_mtim.tv_nsec / 1000000);
    LockFileContent holder;
    const bool complete = holder.parse(text);
    if (!complete && isCutShortLock(text)) {
        if (qAbs(age) < kCutShortAfterMs)
            return leave("a lock whose save has not written its lines yet");
    } else if (!complete) {
        return leave("not a lock of this program's saves");
    } else if (rules == LockRules::Start) {
        if (holder.program != ownProgramName())
            return leave("not a lock of this program's saves");
        if (!holder.namesThisMachine())
            return leave("the lock of a save on another machine");
        if (!holder.holderEnded() && holder.pid != ::getpid() && !holder.pidRunsAnotherProgram())
            return leave("the process of its save still runs");
    } else if (!(holder.namesThisMachine() && holder.holderEnded()) && qAbs(age) <= kStaleAfterMs) {
        return leave("the lock of a save under way");
    }
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return leave("a save holds it");
    // Under the flock no save takes the file for stale and removes it: if
    // the name still leads to it, it is the one judged.
    struct stat now;
    if (readHead(file.fd) != text || ::lstat(native.constData(), &now) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino)
        return leave("it changed while it was looked at");
    if (::unlink(native.constData()) != 0) {
        KTXLOG("Could not remove %s, the lock of a save of the settings that did not finish (%s)",
               qUtf8Printable(lockPath), std::strerror(errno));
        return leave("it cannot be removed");
    }
    if (complete)
        KTXLOG("Removed %s: the lock of a save of the settings that did not finish (process %lld)",
               qUtf8Printable(lockPath), holder.pid);
    else
        KTXLOG("Removed %s: the lock of a save of the settings that was cut short before its lines",
               qUtf8Printable(lockPath));
    return true;
}

// --- The settings file's lock -------------------------------------------------
//
// The lock that every settings object takes to save the file: the file
// "<settings file>.lock", made only when it does not exist, with the
// holder's process id, program name, host name, machine id and boot id on
// lines of their own, and held under flock() while it exists: the form
// Qt's lock files have, so that Qt's saves wait for it and take it for stale
// once its process is gone. It is taken here without syncing it to the disk
// (Qt syncs its own): it guards a compare and a rename, and a save that
// meets it must not wait for the disk behind it.
class SettingsFileLock
{
public:
    explicit SettingsFileLock(const QString& path) : mPath(path), mNativePath(QFile::encodeName(path)) {}
    ~SettingsFileLock() { unlock(); }
    SettingsFileLock(const SettingsFileLock&) = delete;
    SettingsFileLock& operator=(const SettingsFileLock&) = delete;

    // Waits until the lock is taken; false (with the reason) on an error,
    // or when stop() answers true while it waits.
    bool lock(const std::function<bool()>& stop, QString* problem)
    {
        std::chrono::milliseconds pause{1};
        for (;;) {
            if (tryCreate())
                return true;
            if (errno != EEXIST) {
                *problem = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            if (clearLock(mPath, LockRules::Run))
                continue;
            if (stop()) {
                *problem = QStringLiteral("the process ends");
                return false;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestLockPause);
        }
    }

    void unlock()
    {
        if (mFd < 0)
            return;
        ::unlink(mNativePath.constData()); // still under flock(): no one takes it for stale meanwhile
        ::close(mFd);
        mFd = -1;
    }

private:
    // Made for each lock, not kept in a static: the writer's thread may
    // still take the lock while the process's statics are destroyed.
    static QByteArray contents()
    {
        return QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + ownProgramName() + '\n' +
               QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
               QSysInfo::bootUniqueId() + '\n';
    }

    // False with errno set when the lock file is not made.
    bool tryCreate()
    {
        const int fd = ::open(mNativePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        ::flock(fd, LOCK_EX | LOCK_NB);
        const QByteArray text = contents();
        qint64 written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                ::unlink(mNativePath.constData());
                ::close(fd);
                errno = error;
                return false;
            }
            written += n;
        }
        mFd = fd;
        return true;
    }

    const QString mPath;
    const QByteArray mNativePath;
    int mFd = -1;
};

} // namespace

int PreferredProfileWriter::RemoveLeftovers(const QString& path)
{
    const QFileInfo target(replacedFile(path));
    const QString fileName = target.fileName();
    int removed = 0;
    const QDir folder(target.absolutePath());
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isNewFileName(name, fileName))
            continue;
        const QString entry = folder.filePath(name);
        const QByteArray nativeEntry = QFile::encodeName(entry);
        // A save makes regular files only: anything else of the name (a
        // link, a folder, a pipe) is left as it is, a link unfollowed.
        struct stat status;
        if (::lstat(nativeEntry.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            KTXLOG("Left %s as it is: named as a save's new file, but not a file that a save makes",
                   qUtf8Printable(entry));
            continue;
        }
        if (::unlink(nativeEntry.constData()) == 0) {
            ++removed;
            KTXLOG("Removed %s: left over from a save of the settings that did not finish", qUtf8Printable(entry));
        } else {
            KTXLOG("Could not remove %s, left over from a save of the settings (%s)", qUtf8Printable(entry),
                   std::strerror(errno));
        }
    }
    // The lock lies beside the name the settings objects use, a link or not.
    const QString lockPath = path + QStringLiteral(".lock");
    struct stat status;
    if (::lstat(QFile::encodeName(lockPath).constData(), &status) == 0 && clearLock(lockPath, LockRules::Start))
        ++removed;
    return removed;
}

bool PreferredProfileWriter::NoLockInTheWay(const QString& path, QString* why)
{
    return clearLock(path + QStringLiteral(".lock"), LockRules::Run, why);
}

PreferredProfileWriter::PreferredProfileWriter(QString path, QString key, ValueWithPreferredProfiles edit)
    : mPath(std::move(path)), mKey(std::move(key)), mEdit(std::move(edit)), mThread([this] { run(); })
{
}

PreferredProfileWriter::~PreferredProfileWriter()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEnding = true;
    }
    mChanged.notify_all();
    mThread.join();
}

void PreferredProfileWriter::note(const QString& deviceId, const QString& profileUuid)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const Clock::time_point now = Clock::now();
        if (mPending.empty())
            mFirstChange = now;
        mLastChange = now;
        mPending[deviceId] = profileUuid;
        mRetryAfterFailure = true;
    }
    mChanged.notify_all();
}

void PreferredProfileWriter::forget(const QString& deviceId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mPending.erase(deviceId);
}

std::map<QString, QString> PreferredProfileWriter::pending() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mPending;
}

bool PreferredProfileWriter::flush(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mMutex);
    const unsigned long needed = mStarted + 1;
    ++mFlushes;
    mChanged.notify_all();
    const auto done = [&] { return (mPending.empty() && !mWriting) || mEnded >= needed; };
    bool finished = true;
    if (limit == std::chrono::milliseconds::max())
        mChanged.wait(lock, done);
    else
        finished = mChanged.wait_for(lock, limit, done);
    --mFlushes;
    return finished;
}

void PreferredProfileWriter::hold(bool held)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHold = held;
    }
    mChanged.notify_all();
}

bool PreferredProfileWriter::waitUntilHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [this] { return mHeldNow; });
}

int PreferredProfileWriter::writes() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mWrites;
}

int PreferredProfileWriter::lockWaits() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLockWaits;
}

bool PreferredProfileWriter::ending() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mEnding;
}

void PreferredProfileWriter::run()
{
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this] { return mEnding || (!mPending.empty() && (mRetryAfterFailure || mFlushes > 0)); });
        if (mEnding)
            return;
        // Quiet first, unless the save is asked for now.
        while (!mEnding && mFlushes == 0 && !mPending.empty()) {
            const Clock::time_point due = std::min(mLastChange + kQuietTime, mFirstChange + kLongestDelay);
            if (Clock::now() >= due)
                break;
            mChanged.wait_until(lock, due);
        }
        if (mEnding)
            return;
        if (mPending.empty())
            continue;
        mWriting = true;
        ++mStarted;
        lock.unlock();
        const bool written = write();
        lock.lock();
        mWriting = false;
        ++mEnded;
        if (written)
            ++mWrites;
        else
            mRetryAfterFailure = false; // a disk that refused mostly refuses again at once
        mChanged.notify_all();
    }
}

void PreferredProfileWriter::waitWhileHeld()
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mHold)
        return;
    mHeldNow = true;
    mChanged.notify_all();
    mChanged.wait(lock, [this] { return !mHold; });
    mHeldNow = false;
}

// False (logged) when the folder of the file that a save replaces cannot
// be made.
bool PreferredProfileWriter::settingsFileTarget(QString* path) const
{
    *path = replacedFile(mPath);
    const QFileInfo target(*path);
    if (!QDir().mkpath(target.absolutePath())) {
        KTXLOG("The preferred profiles are not saved: the folder %s cannot be made",
               qUtf8Printable(target.absolutePath()));
        return false;
    }
    return true;
}

bool PreferredProfileWriter::readSettingsFile(const QString& path, FileContent* file) const
{
    if (!readWhole(path, &file->content, &file->existed)) {
        KTXLOG("The preferred profiles are not saved: %s cannot be read", qUtf8Printable(path));
        return false;
    }
    if (file->existed) {
        // Qt's saves refuse a file that may not be written (made
        // read-only): so does this one.
        QFile writable(path);
        if (!writable.open(QIODevice::ReadWrite)) {
            KTXLOG("The preferred profiles are not saved: the settings file %s may not be written (%s)",
                   qUtf8Printable(path), qUtf8Printable(writable.errorString()));
            return false;
        }
    }
    return true;
}

std::unique_ptr<QTemporaryFile> PreferredProfileWriter::makeNewFile(const QString& path, const FileContent& before,
                                                                    const std::map<QString, QString>& values) const
{
    const QString besideTemplate = newFileTemplate(path);
    // What the file holds, read by Qt's own format from a copy beside it
    // that lives only as long as the reading.
    QVariant stored;
    QStringList keys;
    if (!before.content.isEmpty()) {
        QTemporaryFile copy(besideTemplate);
        if (!copy.open() || copy.write(before.content) != before.content.size() || !copy.flush()) {
            KTXLOG("The preferred profiles are not saved: no file can be written beside %s (%s)", qUtf8Printable(path),
                   qUtf8Printable(copy.errorString()));
            return nullptr;
        }
        if (!readAsSettings(copy.fileName(), mKey, &stored, &keys)) {
            KTXLOG("The preferred profiles are not saved: %s cannot be read as settings", qUtf8Printable(path));
            return nullptr;
        }
    }
    const QVariantMap value = mEdit(stored, values);
    const QByteArray after = withGeneralLine(before.content, mKey.toUtf8(), mKey.toUtf8() + '=' + iniText(value));
    if (after.isNull()) {
        KTXLOG("The preferred profiles are not saved: %s holds \"%s\" more than once or on more than one line",
               qUtf8Printable(path), qUtf8Printable(mKey));
        return nullptr;
    }
    auto next = std::make_unique<QTemporaryFile>(besideTemplate);
    if (!next->open() || next->write(after) != after.size() || !next->flush() ||
        (before.existed && !next->setPermissions(QFile::permissions(path)))) {
        KTXLOG("The preferred profiles are not saved: no file can be written beside %s (%s)", qUtf8Printable(path),
               qUtf8Printable(next->errorString()));
        return nullptr;
    }
    if (!keys.contains(mKey)) {
        keys.append(mKey);
        keys.sort();
    }
    QVariant readBack;
    QStringList keysBack;
    if (!readAsSettings(next->fileName(), mKey, &readBack, &keysBack) ||
        readBack.userType() != QMetaType::QVariantMap || readBack.toMap() != value || keysBack != keys) {
        KTXLOG("The preferred profiles are not saved: the new file made from %s does not read back as made",
               qUtf8Printable(path));
        return nullptr;
    }
    return next;
}

bool PreferredProfileWriter::syncToDisk(QTemporaryFile& next, const QString& path) const
{
    if (::fdatasync(next.handle()) != 0) {
        KTXLOG("The preferred profiles are not saved: the file beside %s cannot be synced to the disk (%s)",
               qUtf8Printable(path), std::strerror(errno));
        return false;
    }
    return true;
}

PreferredProfileWriter::Replacement PreferredProfileWriter::replaceUnderLock(const QString& path,
                                                                             const FileContent& before,
                                                                             const std::map<QString, QString>& values,
                                                                             QTemporaryFile& next)
{
    SettingsFileLock fileLock(mPath + QStringLiteral(".lock"));
    QString problem;
    bool waited = false;
    const auto stop = [this, &waited] {
        if (!waited) {
            waited = true;
            std::lock_guard<std::mutex> lock(mMutex);
            ++mLockWaits;
        }
        return ending();
    };
    if (!fileLock.lock(stop, &problem)) {
        KTXLOG("The preferred profiles are not saved: the settings file cannot be locked (%s)",
               qUtf8Printable(problem));
        return Replacement::Failed;
    }
    FileContent now;
    if (!readWhole(path, &now.content, &now.existed) || now.existed != before.existed || now.content != before.content)
        return Replacement::FileChanged; // saved meanwhile
    {
        // A device whose entry went meanwhile is not written back.
        std::lock_guard<std::mutex> lock(mMutex);
        if (std::any_of(values.begin(), values.end(),
                        [this](const auto& entry) { return mPending.count(entry.first) == 0; }))
            return Replacement::FileChanged;
    }
    if (::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        KTXLOG("The preferred profiles are not saved: %s cannot be replaced (%s)", qUtf8Printable(path),
               std::strerror(errno));
        return Replacement::Failed;
    }
    next.setAutoRemove(false);
    return Replacement::Replaced;
}

void PreferredProfileWriter::forgetWritten(const std::map<QString, QString>& values)
{
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& entry : values) {
        const auto found = mPending.find(entry.first);
        if (found != mPending.end() && found->second == entry.second)
            mPending.erase(found);
    }
}

bool PreferredProfileWriter::write()
{
    QString path;
    if (!settingsFileTarget(&path))
        return false;
    // The new file is written and synced to the disk beside the old one
    // first. Only then, under the lock that every settings object takes to
    // save the file, it takes the old one's place, if that is still the file
    // it was made from (else it is made again from the file as it is now).
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::map<QString, QString> values = pending();
        if (values.empty())
            return true;
        FileContent before;
        if (!readSettingsFile(path, &before))
            return false;
        const std::unique_ptr<QTemporaryFile> next = makeNewFile(path, before, values);
        if (!next)
            return false;
        waitWhileHeld();
        if (!syncToDisk(*next, path))
            return false;
        switch (replaceUnderLock(path, before, values, *next)) {
        case Replacement::Replaced:
            forgetWritten(values);
            return true;
        case Replacement::Failed:
            return false;
        case Replacement::FileChanged:
            break;
        }
    }
    KTXLOG("The preferred profiles are not saved: the settings file changed at every try");
    return false;
}
