#include "platform/InstanceLock.h"

#include "platform/Folders.h"
#include "platform/FoldersTesting.h"
#include "platform/InstanceLockTesting.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace platform {

namespace {

// How long a start keeps trying while the name is taken but its holder does
// not take connections yet (it is between its bind and its listen, or
// ending), and how long it waits for the holder's answer, the connection
// included (a holder whose queue of connections is full takes none).
constexpr int kHolderWaitMs = 2000;
constexpr int kAnswerWaitMs = 10000;
// How long a start waits for a holder that answers nothing (it is ending:
// it closes its keypad and saves before it lets go) to let go of the name.
constexpr int kEndingWaitMs = 30000;
// How long the holder waits before it takes connections again when it has
// no descriptor for one (EMFILE, ENFILE): the connection waits meanwhile.
constexpr int kNoDescriptorPauseMs = 100;
// The longest runtime folder an answer carries.
constexpr size_t kAnswerLimit = 8192;
// The lines the holder of the user's lock file adds once it is ready and
// once it is ending.
constexpr char kReadyLine[] = "ready\n";
constexpr char kEndingLine[] = "ending\n";

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string systemReason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The names of the instance locks and the paths of the lock files that
// objects of this process hold. Never
// destroyed: a lock that is itself a static object is released at exit,
// possibly after the function statics made later are gone.
std::vector<std::string>& heldNames()
{
    static auto* names = new std::vector<std::string>();
    return *names;
}

// The abstract address of name: a NUL, then the name, without a NUL at its
// end. False when the name does not fit.
bool abstractAddress(const std::string& name, sockaddr_un* address, socklen_t* length)
{
    if (name.empty() || name.size() + 1 > sizeof(address->sun_path))
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

uid_t peerUid(int fd, bool* known)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    *known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    return credentials.uid;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

enum class Asked
{
    Answered,   // folder holds the holder's runtime folder
    NoListener, // nobody takes connections on the name
    Silent,     // the holder closed without an answer (it is ending)
    Refused,    // another user's process, or one that takes no connection: error says why
    Stalled,    // a process of the user's that does not answer in time: error says why
    Failed,     // no socket to ask with: error says why
};

// What asking the holder has found out so far.
struct Asking
{
    const sockaddr_un& address;
    socklen_t length;
    const std::string& name;
    std::chrono::steady_clock::time_point start;
    int fd = -1;
    pid_t holder = 0;
    std::string* error;
};

// Connects the socket to the holder within the answer time. A connection
// waits while the holder's queue is full, and a holder that never takes
// one (another account's process can hold the name) would keep it waiting
// for ever: the wait for the connection is part of the wait for the
// answer. A unix socket's connect waits at most its send time-out and then
// fails with EAGAIN.
Asked connectToHolder(Asking& asking)
{
    int connected = -1;
    errno = EAGAIN;
    for (long long left = kAnswerWaitMs; left > 0; left = kAnswerWaitMs - millisecondsSince(asking.start)) {
        const timeval bound{time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
        if (setsockopt(asking.fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
            setError(asking.error, systemReason("cannot bound the wait for the instance lock"));
            return Asked::Failed;
        }
        connected = connect(asking.fd, reinterpret_cast<const sockaddr*>(&asking.address), asking.length);
        if (connected == 0 || errno != EINTR)
            break;
        errno = EAGAIN;
    }
    if (connected == 0)
        return Asked::Answered;
    const int reason = errno;
    if (reason == ECONNREFUSED || reason == ENOENT)
        return Asked::NoListener;
    if (reason == EAGAIN) {
        setError(asking.error, "the holder of the instance lock " + asking.name + " takes no connections");
        return Asked::Refused;
    }
    errno = reason;
    setError(asking.error, systemReason("cannot reach the holder of the instance lock " + asking.name));
    return Asked::Refused;
}

// Whether the connected holder is a process of the user's, by the
// kernel's word (SO_PEERCRED); its process id is kept.
Asked checkHolderIsTheUsers(Asking& asking)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const bool known = getsockopt(asking.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    if (known && credentials.uid == getuid()) {
        asking.holder = credentials.pid;
        return Asked::Answered;
    }
    setError(asking.error, "the instance lock " + asking.name + " is held by a process of " +
                               (known ? "user " + std::to_string(credentials.uid) : std::string("an unknown user")));
    return Asked::Refused;
}

// Reads the holder's answer up to the end of its connection, within what
// is left of the answer time. The holder is the user's own: one that does
// not answer in time is stalled (stopped, frozen, overloaded), never taken
// for a stranger.
Asked readAnswer(Asking& asking, std::string* answer)
{
    for (;;) {
        const long long left = kAnswerWaitMs - millisecondsSince(asking.start);
        pollfd readable{asking.fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&readable, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            setError(asking.error, "the running instance (process " + std::to_string(asking.holder) +
                                       ", holder of the instance lock " + asking.name + ") does not answer");
            return Asked::Stalled;
        }
        char buffer[512];
        const ssize_t got = read(asking.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return Asked::Answered;
        answer->append(buffer, size_t(got));
        if (answer->size() > kAnswerLimit)
            return Asked::Answered;
    }
}

// What the answer says: a runtime folder, nothing (the holder is ending),
// or something that is no runtime folder.
Asked judgeAnswer(const Asking& asking, const std::string& answer, std::string* folder)
{
    if (answer.empty())
        return Asked::Silent;
    if (answer[0] != '/' || answer.size() > kAnswerLimit || answer.find('\0') != std::string::npos) {
        setError(asking.error, "the holder of the instance lock " + asking.name + " answered no runtime folder");
        return Asked::Refused;
    }
    *folder = answer;
    return Asked::Answered;
}

// Asks the holder of the name for the runtime folder it runs with: the
// connection, whose holder it is, and its answer, all within the answer
// time. holder receives the process id of a holder of the user's.
Asked askHolder(const sockaddr_un& address, socklen_t length, const std::string& name, std::string* folder,
                pid_t* holder, std::string* error)
{
    Asking asking{address, length, name, std::chrono::steady_clock::now(), -1, 0, error};
    asking.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (asking.fd < 0) {
        setError(error, systemReason("cannot make a socket for the instance lock"));
        return Asked::Failed;
    }
    std::string answer;
    Asked asked = connectToHolder(asking);
    if (asked == Asked::Answered)
        asked = checkHolderIsTheUsers(asking);
    if (asked == Asked::Answered)
        asked = readAnswer(asking, &answer);
    close(asking.fd);
    *holder = asking.holder;
    return asked == Asked::Answered ? judgeAnswer(asking, answer, folder) : asked;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::Result InstanceLock::acquire(const std::string& name, const std::string& runtimeFolder,
                                           std::string* error)
{
    if (mFd >= 0)
        return Result::Held;
    mHolderFolder.clear();
    mHolderPid = 0;
    sockaddr_un address;
    socklen_t length = 0;
    if (!abstractAddress(name, &address, &length)) {
        setError(error, "\"" + name + "\" is not a name for the instance lock");
        return Result::Unavailable;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!runtimeFolder.empty()) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                setError(error, systemReason("cannot make the socket of the instance lock"));
                return Result::Unavailable;
            }
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                if (listen(fd, 16) != 0 || pipe2(mWakePipe, O_CLOEXEC) != 0) {
                    setError(error, systemReason("cannot listen on the instance lock " + name));
                    close(fd);
                    return Result::Unavailable;
                }
                mFd = fd;
                mName = name;
                mRuntimeFolder = runtimeFolder;
                heldNames().push_back(name);
                mAnswers = std::thread([this] { answerLaterStarts(); });
                return Result::Held;
            }
            const int reason = errno;
            close(fd);
            if (reason != EADDRINUSE) {
                errno = reason;
                setError(error, systemReason("cannot take the instance lock " + name));
                return Result::Unavailable;
            }
        }
        std::string folder;
        std::string problem;
        pid_t holder = 0;
        const Asked asked = askHolder(address, length, name, &folder, &holder, &problem);
        if (asked == Asked::Answered) {
            mHolderFolder = folder;
            mHolderPid = holder;
            return Result::HeldElsewhere;
        }
        if (asked == Asked::Stalled) {
            mHolderPid = holder;
            setError(error, problem);
            return Result::Stalled;
        }
        if (asked == Asked::Refused || asked == Asked::Failed) {
            setError(error, problem);
            return asked == Asked::Refused ? Result::Blocked : Result::Unavailable;
        }
        // Taken, but its holder takes no connections yet (it listens a
        // moment later), or it is ending and answers nothing (the name is
        // free once it has closed its keypad and saved): a start that only
        // looks waits for the latter as well.
        const bool ending = asked == Asked::Silent;
        if (runtimeFolder.empty() && !ending) {
            setError(error, "no instance of the user's runs");
            return Result::Unavailable;
        }
        if (millisecondsSince(start) >= (ending ? kEndingWaitMs : kHolderWaitMs)) {
            setError(error, "the instance lock " + name +
                                (ending ? " is held by an instance that has been ending for " +
                                              std::to_string(kEndingWaitMs / 1000) + " s"
                                        : " is taken, but its holder takes no connections"));
            return Result::Blocked;
        }
        usleep(ending ? 20000 : 10000);
    }
}

void InstanceLock::answerLaterStarts()
{
    bool pause = false;
    for (;;) {
        // Without a descriptor for the waiting connection the socket stays
        // readable: only the wake-up is watched for a moment, rather than
        // the socket over and over.
        pollfd watched[2] = {{mWakePipe[0], POLLIN, 0}, {mFd, POLLIN, 0}};
        const int ready = pause ? poll(watched, 1, kNoDescriptorPauseMs) : poll(watched, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents != 0)
            return;
        if (pause) {
            pause = false;
            continue;
        }
        if (watched[1].revents == 0)
            continue;
        const int peer = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            pause = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            continue;
        }
        bool known = false;
        // Only the user's own processes learn where the instance runs, and
        // only while it takes requests: an ending instance says nothing.
        if (!mEnding && peerUid(peer, &known) == getuid() && known) {
            // A short answer fits the socket's buffer: it never blocks.
            const ssize_t sent = send(peer, mRuntimeFolder.data(), mRuntimeFolder.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
        close(peer);
    }
}

void InstanceLock::release()
{
    if (mFd < 0)
        return;
    const char wake = 1;
    const ssize_t written = write(mWakePipe[1], &wake, 1);
    (void)written;
    if (mAnswers.joinable())
        mAnswers.join();
    close(mFd);
    close(mWakePipe[0]);
    close(mWakePipe[1]);
    mFd = -1;
    mWakePipe[0] = mWakePipe[1] = -1;
    std::vector<std::string>& held = heldNames();
    const auto entry = std::find(held.begin(), held.end(), mName);
    if (entry != held.end())
        held.erase(entry);
    mName.clear();
    mRuntimeFolder.clear();
    mEnding = false;
}

std::string instanceLockName()
{
    std::string name = "tessalypad-instance-" + std::to_string(getuid());
    const char* key = std::getenv("TESSALYPAD_TEST_INSTANCE_KEY");
    if (!key || !*key)
        return name;
    // FNV-1a: a fixed, short name for a key of any length.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* at = key; *at; ++at)
        hash = (hash ^ std::uint8_t(*at)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return name + "-test-" + hex;
}

namespace {

// The word of a lock file: "<runtime folder>\n<pid>\n", then "ready\n" and
// "ending\n" as the holder notes them; empty lines (what is left of a longer
// word while a new one takes its place) count for nothing. A word read
// half-written (no second line yet, or a first byte that is no "/") says
// nothing.
LockFileWord parseWord(const std::string& said)
{
    LockFileWord word;
    const size_t folderEnd = said.find('\n');
    const size_t pidEnd = folderEnd == std::string::npos ? folderEnd : said.find('\n', folderEnd + 1);
    if (pidEnd == std::string::npos || said[0] != '/' || said.find('\0') != std::string::npos)
        return word;
    const std::string pid = said.substr(folderEnd + 1, pidEnd - folderEnd - 1);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
        return word;
    word.runtimeFolder = said.substr(0, folderEnd);
    word.pid = pid_t(std::stol(pid));
    for (size_t at = pidEnd + 1; at < said.size();) {
        const size_t lineEnd = said.find('\n', at);
        if (lineEnd == std::string::npos)
            break;
        const std::string line = said.substr(at, lineEnd - at);
        word.ready = word.ready || line == "ready";
        word.ending = word.ending || line == "ending";
        at = lineEnd + 1;
    }
    return word;
}

LockFileWord readWord(int fd)
{
    char buffer[kAnswerLimit + 32];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return LockFileWord();
    return parseWord(std::string(buffer, size_t(got)));
}

// The word of the lock file at path, read without its lock; empty when the
// path is no regular file of the user's. With onlyHeld, also when nobody
// holds the file's lock: the word is then what a holder that ended left.
LockFileWord readWordAt(const std::string& path, bool onlyHeld)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return LockFileWord();
    struct stat info;
    LockFileWord word;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid()) {
        // A shared lock is had only while no one holds the exclusive one.
        // (A start that takes the file at this very moment finds it held
        // and looks again.)
        const bool free = onlyHeld && flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (!free)
            word = readWord(fd);
    }
    close(fd);
    return word;
}

// Writes all the bytes at offset; false (errno set) when they could not all
// be written.
bool writeAt(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

// What a lock file holds while it says nothing: one line end, so that a
// file keeps its storage between two holders.
constexpr char kNoWord = '\n';

// Clears the word: the first byte says nothing, the rest goes. A file that
// holds nothing yet gets that byte, for the storage of a later word.
void clearWord(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !writeAt(fd, &kNoWord, 1, 0))
        return;
    if (info.st_size > 1 && ftruncate(fd, 1) != 0) {
        // What follows the first byte stays, and says nothing behind it.
    }
}

// Puts the word said in the place of what the file holds, in place and
// without ever emptying the file: its first byte says nothing while the
// rest is written (with line ends over whatever the last word held beyond
// the new one), then the first byte comes, then the padding goes. A reader
// finds the last word, nothing, or the new word, never a mix; a file that
// held a word needs no new storage for one that fits it. False when the
// word could not be written (the file then says nothing).
bool writeWord(int fd, const std::string& said)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    const size_t before = size_t(info.st_size);
    if (before > 0 && !writeAt(fd, &kNoWord, 1, 0))
        return false;
    std::string rest = said.substr(1);
    if (before > said.size())
        rest.append(before - said.size(), '\n');
    if (!writeAt(fd, rest.data(), rest.size(), 1) || !writeAt(fd, said.data(), 1, 0))
        return false;
    if (before > said.size() && ftruncate(fd, off_t(said.size())) != 0) {
        // The padding stays: the word reads the same with its empty lines.
    }
    return true;
}

enum class Taken
{
    Held,
    HeldElsewhere,
    Unavailable,
};

// An exclusive flock on the open descriptor, without waiting.
Taken lockDescriptor(int fd, const std::string& what, std::string* problem)
{
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return Taken::Held;
    if (errno == EWOULDBLOCK)
        return Taken::HeldElsewhere;
    *problem = systemReason("cannot lock " + what);
    return Taken::Unavailable;
}

// The lock on the file at path, which is made when missing; *fd receives
// the open file (also when it is held elsewhere, for its word).
Taken lockFile(const std::string& path, int* fd, std::string* problem)
{
    // O_NOFOLLOW: a link put at the path is refused, not followed.
    *fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (*fd < 0) {
        *problem = systemReason("cannot open " + path);
        return Taken::Unavailable;
    }
    struct stat info;
    if (fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        *problem = path + " is not a regular file of the user's";
        return Taken::Unavailable;
    }
    return lockDescriptor(*fd, path, problem);
}

// The lock on the folder at path (see userLockFile()).
Taken lockFolder(const std::string& path, int* fd, std::string* problem)
{
    *fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) {
        *problem = systemReason("cannot open " + path);
        return Taken::Unavailable;
    }
    return lockDescriptor(*fd, "the folder " + path, problem);
}

// The user's lock on this machine as userLockFile() found it, by the path
// it gave.
struct UserLockSet
{
    // The folder whose lock comes first; empty when none can be locked.
    std::string folder;
    // The lock files to take, in their order.
    std::vector<std::string> files;
    // Every place a lock file of the user's can have on this machine, in
    // that order: where a running instance's word is looked for.
    std::vector<std::string> places;
};

// The sets userLockFile() gave this process, by their paths: a lock on one
// of them is the user's lock. Never destroyed (see heldNames()).
std::map<std::string, UserLockSet>& userLockSets()
{
    static auto* sets = new std::map<std::string, UserLockSet>();
    return *sets;
}

const UserLockSet* userLockSetOf(const std::string& path)
{
    const auto found = userLockSets().find(path);
    return found == userLockSets().end() ? nullptr : &found->second;
}

// The running instance's word in any of the set's files that someone holds,
// in the set's order.
LockFileWord searchWord(const UserLockSet& set)
{
    for (const std::string& place : set.places) {
        const LockFileWord word = readWordAt(place, true);
        if (word.said())
            return word;
    }
    return LockFileWord();
}

} // namespace

LockFileWord readLockFileWord(const std::string& path)
{
    if (const UserLockSet* set = userLockSetOf(path))
        return searchWord(*set);
    return readWordAt(path, false);
}

InstanceLockFile::~InstanceLockFile()
{
    release();
}

InstanceLock::Result InstanceLockFile::acquire(const std::string& path, std::string* error,
                                               const std::string& runtimeFolder)
{
    if (held())
        return InstanceLock::Result::Held;
    mHolder = LockFileWord();
    if (path.empty()) {
        setError(error, "no lock file");
        return InstanceLock::Result::Unavailable;
    }
    const UserLockSet* set = userLockSetOf(path);
    const std::vector<std::string> files = set ? set->files : std::vector<std::string>{path};
    int folder = -1;
    std::vector<int> taken;
    const auto letGoOfTaken = [&] {
        if (folder >= 0)
            close(folder);
        for (const int fd : taken)
            close(fd);
    };
    std::string problem;
    // The folder first, then the files, in one order for every start: of
    // two starts at the same moment one has them all.
    if (set && !set->folder.empty()) {
        const Taken took = lockFolder(set->folder, &folder, &problem);
        if (took != Taken::Held) {
            letGoOfTaken();
            if (took == Taken::HeldElsewhere) {
                mHolder = searchWord(*set);
                return InstanceLock::Result::HeldElsewhere;
            }
            setError(error, problem);
            return InstanceLock::Result::Unavailable;
        }
    }
    for (const std::string& file : files) {
        int fd = -1;
        const Taken took = lockFile(file, &fd, &problem);
        if (took == Taken::Held) {
            taken.push_back(fd);
            continue;
        }
        if (took == Taken::HeldElsewhere) {
            mHolder = set ? searchWord(*set) : readWord(fd);
            if (fd >= 0)
                close(fd);
            letGoOfTaken();
            return InstanceLock::Result::HeldElsewhere;
        }
        if (fd >= 0)
            close(fd);
        // Of a set, a file that cannot be had now is passed over: the
        // others keep the lock.
        if (!set) {
            letGoOfTaken();
            setError(error, problem);
            return InstanceLock::Result::Unavailable;
        }
    }
    if (folder < 0 && taken.empty()) {
        setError(error, problem.empty() ? std::string("no lock file") : problem);
        return InstanceLock::Result::Unavailable;
    }
    // The last holder's word goes (it let go, or ended without clearing
    // it), and this holder's takes its place: its folder, then its process
    // id, each on a line of its own.
    const std::string said =
        runtimeFolder.empty() ? std::string() : runtimeFolder + "\n" + std::to_string(getpid()) + "\n";
    for (const int fd : taken) {
        bool word = false;
        if (said.empty())
            clearWord(fd);
        else
            word = writeWord(fd, said);
        mFiles.push_back({fd, word});
    }
    mFolder = folder;
    mPath = path;
    heldNames().push_back(path);
    return InstanceLock::Result::Held;
}

void InstanceLockFile::note(const char* line)
{
    for (const HeldFile& file : mFiles) {
        if (!file.word)
            continue;
        const off_t end = lseek(file.fd, 0, SEEK_END);
        if (end > 0)
            writeAt(file.fd, line, std::strlen(line), end);
    }
}

void InstanceLockFile::noteReady()
{
    note(kReadyLine);
}

void InstanceLockFile::noteEnding()
{
    note(kEndingLine);
}

void InstanceLockFile::release()
{
    if (!held())
        return;
    // The word goes before the lock: a word in the file always comes from
    // the process that holds it.
    for (const HeldFile& file : mFiles) {
        clearWord(file.fd);
        close(file.fd);
    }
    mFiles.clear();
    if (mFolder >= 0)
        close(mFolder);
    mFolder = -1;
    std::vector<std::string>& held = heldNames();
    const auto entry = std::find(held.begin(), held.end(), mPath);
    if (entry != held.end())
        held.erase(entry);
    mPath.clear();
}

namespace {

std::string lockFileName()
{
    return instanceLockName() + "-" + machineIdentity() + ".lock";
}

// The lock file in folder (the folder made private, the file made when
// missing); empty, with the reason, when it cannot be there.
std::string lockFileIn(const std::string& folder, std::string* problem)
{
    if (!ensurePrivateFolder(folder, problem))
        return std::string();
    const std::string path = folder + "/" + lockFileName();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *problem = systemReason("cannot open " + path);
        return std::string();
    }
    struct stat info;
    const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid();
    close(fd);
    if (!own) {
        *problem = path + " is not a regular file of the user's";
        return std::string();
    }
    return path;
}

// The user's home folder as the password database names it; empty when it
// names none (or "/").
std::string passwordDatabaseHome()
{
    const passwd* user = getpwuid(getuid());
    if (!user || !user->pw_dir || user->pw_dir[0] != '/' || std::string(user->pw_dir) == "/")
        return std::string();
    return user->pw_dir;
}

// The folder of the user's lock files in the home folder's cache.
std::string cacheLockFolder(const std::string& home)
{
    return home + "/.cache/tessalypad";
}

// The lock file in ".cache/tessalypad" of the user's home folder as the
// password database names it; empty, with the reason, when it cannot be
// there.
std::string homeLockPath(const std::string& home, std::string* problem)
{
    if (home.empty()) {
        *problem = "the password database names no home folder for user " + std::to_string(getuid());
        return std::string();
    }
    // ".cache" may be the user's cache folder: made private only when this
    // makes it, else used as it is, where only root and the user can change
    // it (not through a link into another account's folder).
    const std::string cache = home + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = systemReason("cannot make " + cache);
        return std::string();
    }
    std::string untrusted;
    const std::string real = trustedFolder(cache, &untrusted);
    if (real.empty()) {
        *problem = cache + " is not the user's alone: " + untrusted;
        return std::string();
    }
    return lockFileIn((real == "/" ? std::string() : real) + "/tessalypad", problem);
}

// Whether others than the user (and root) may open the folder: read it, or
// put another folder in its place (trustedFolder()).
bool othersMayOpen(const std::string& folder)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        trustedFolder(folder).empty())
        return true;
    return (info.st_mode & S_IROTH) != 0 || ((info.st_mode & S_IRGRP) != 0 && !isUsersPrivateGroup(info.st_gid));
}

// The folder whose flock keeps one instance per user and machine before any
// file does: the home folder, else the lock files' folder in its cache,
// whichever exists as a folder of the user's that no one else may open (a
// lock that another account could take is no lock of the user's). A
// folder's flock stays on the machine, on NFS too. Empty when there is
// none.
std::string lockFolderOf(const std::string& home)
{
    if (home.empty())
        return std::string();
    for (const std::string& folder : {home, cacheLockFolder(home)}) {
        if (!othersMayOpen(folder))
            return folder;
    }
    return std::string();
}

UserLockFile remembered(UserLockFile file, UserLockSet set)
{
    if (!file.path.empty())
        userLockSets()[file.path] = std::move(set);
    return file;
}

} // namespace

void setLockFileFallbackFoldersForTesting(const std::string& runUser, const std::string& temporary)
{
    setUserMachineFolderBasesForTesting(runUser, temporary);
}

std::string machineIdentity()
{
    std::string identity;
    for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const int fd = open(source, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[129];
        const ssize_t got = read(fd, buffer, sizeof buffer - 1);
        close(fd);
        if (got > 0)
            identity.assign(buffer, size_t(got));
        identity = identity.substr(0, identity.find('\n'));
        if (!identity.empty())
            break;
    }
    if (identity.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            identity = host;
    }
    std::string kept;
    for (const char c : identity) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')
            kept += c;
    }
    return kept.empty() ? std::string("unknown") : kept.substr(0, 64);
}

UserLockFile userLockFile(std::string* error)
{
    UserLockFile file;
    const char* key = std::getenv("TESSALYPAD_TEST_INSTANCE_KEY");
    struct stat info;
    if (key && key[0] == '/' && lstat(key, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
        file.path = std::string(key) + "/" + lockFileName();
        return remembered(file, UserLockSet{std::string(), {file.path}, {file.path}});
    }
    const std::string home = passwordDatabaseHome();
    std::string homeProblem;
    const std::string inCache = homeLockPath(home, &homeProblem);
    UserLockSet set;
    set.folder = lockFolderOf(home);
    if (!home.empty())
        set.places.push_back(cacheLockFolder(home) + "/" + lockFileName());
    const std::vector<std::string> machineFolders = userMachineFolderChoices();
    for (const std::string& folder : machineFolders)
        set.places.push_back(folder + "/" + lockFileName());
    if (!inCache.empty()) {
        file.path = inCache;
        set.files.push_back(inCache);
    }
    // Without a folder to lock, every lock file the user can have on this
    // machine is taken, wherever the last start found its own: a start
    // meets the running instance at any of them.
    std::string fallbackProblem;
    if (file.path.empty() || set.folder.empty()) {
        for (const std::string& folder : machineFolders) {
            std::string problem;
            const std::string path = lockFileIn(folder, &problem);
            if (!path.empty())
                set.files.push_back(path);
            else if (fallbackProblem.empty())
                fallbackProblem = problem;
            // A folder to lock: the first place that serves holds the word.
            if (!set.folder.empty() && !set.files.empty())
                break;
        }
    }
    if (set.files.empty() && set.folder.empty()) {
        setError(error, homeProblem + "; " + fallbackProblem);
        return file;
    }
    if (file.path.empty()) {
        if (set.files.empty()) {
            // The folder's lock alone: the file keeps its place in the cache.
            file.path = cacheLockFolder(home) + "/" + lockFileName();
            file.passedOver = homeProblem + "; " + fallbackProblem +
                              "; the lock file cannot be had: only the lock of " + set.folder +
                              " keeps a second instance away, and no start learns from a file where "
                              "this one runs";
        } else {
            file.path = set.files.front();
            file.passedOver = homeProblem + "; the lock file is " + file.path;
        }
    }
    return remembered(file, std::move(set));
}

std::string userLockPath(std::string* error)
{
    return userLockFile(error).path;
}

bool holdsInstanceLock()
{
    const std::vector<std::string>& held = heldNames();
    if (std::find(held.begin(), held.end(), instanceLockName()) != held.end())
        return true;
    for (const auto& set : userLockSets()) {
        if (std::find(held.begin(), held.end(), set.first) != held.end())
            return true;
    }
    return false;
}

std::string programRuntimeFolder(std::string* error)
{
    std::string folder = userRuntimeBaseFolder(error);
    if (folder.empty())
        return std::string();
    for (const char* part : {"Korvain", "TessalyPad"}) {
        folder += "/";
        folder += part;
        if (!ensurePrivateFolder(folder, error))
            return std::string();
    }
    return folder;
}

std::string programTemporaryFolder(std::string* error)
{
    const std::string own = programRuntimeFolder(error);
    if (own.empty())
        return std::string();
    const std::string folder = own + "/tmp";
    if (!ensurePrivateFolder(folder, error))
        return std::string();
    return folder;
}

} // namespace platform
