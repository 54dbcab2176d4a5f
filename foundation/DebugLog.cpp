// The process-wide debug log.
//
// Every piece of state below is constant-initialised (no constructor runs at
// start-up), so that source files may register their log modules and write
// lines from their own static initialisers, in any order, and from their
// exit-time destructors.
//
// Lines are composed in buffers of the calling thread, outside any lock. The
// log file and the syslog socket are opened lazily and swapped by commands
// from any thread: they live in reference-counted handles that are taken
// under a short lock and closed only when the last writer lets go, so that no
// thread writes to a closed or reused descriptor. Each sink receives a whole
// line in one call.
#include "foundation/DebugLog.h"
#include "foundation/DebugLogOffStderr.h"
#include "foundation/DebugLogTesting.h"
#include "foundation/orv/OrvClock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBufferSize = kDbgLineMax + 1;
constexpr int kTagTextMax = 31;
constexpr int kTagColumnWidth = 29;
constexpr int kBlankFieldWidth = 20;
constexpr int kDefaultFunctionMinLength = 48;
constexpr int kFunctionFilterMax = 15;
constexpr int kSyslogHostMax = 63;
constexpr int kSyslogLocalAddressMax = 63;
constexpr int kSyslogProgramNameMax = 47;
constexpr uint16_t kDefaultSyslogPort = 514;
constexpr int kHeaderTypeNone = 0;
constexpr int kHeaderTypePri = 1;
constexpr int kHeaderTypeRfc3164 = 2;
constexpr int kHeaderTypeRfc5424 = 3;

// Globals of the facility are initialised at compile time, so that source
// files may register their log modules before main() in any order.
#if defined(__clang__)
#define TP_CONSTINIT [[clang::require_constant_initialization]]
#else
#define TP_CONSTINIT __constinit
#endif

// ---- Options (read by every line, changed by commands) --------------------

TP_CONSTINIT std::atomic<int> gOptTime{1};
TP_CONSTINIT std::atomic<int> gOptThreadId{0};
TP_CONSTINIT std::atomic<int> gOptAddTag{1};
TP_CONSTINIT std::atomic<int> gOptAddLevel{1};
TP_CONSTINIT std::atomic<int> gOptFunctionName{1};
TP_CONSTINIT std::atomic<int> gOptFunctionMinLength{kDefaultFunctionMinLength};
TP_CONSTINIT std::atomic<int> gOptFunctionPureName{1};
TP_CONSTINIT std::atomic<int> gOptColorizeLogLevel{0};
TP_CONSTINIT std::atomic<int> gOptDeltaTime{0};
TP_CONSTINIT std::atomic<int64_t> gReferenceTimeUs{0};
TP_CONSTINIT std::atomic<int64_t> gPreviousLineUs{0};
TP_CONSTINIT std::atomic<int> gSinkMask{kDbgSinkDebugger};

// Level filters, the function-name filter and the callback.
TP_CONSTINIT std::mutex gConfigLock;
char* gLevelFilters[4] = {}; // slots 1 to 3, owned copies
char gFunctionNameFilter[kFunctionFilterMax + 1] = {};
DbgCallback gCallback = nullptr;
void* gCallbackUserData = nullptr;
// Lines being handed to a callback right now. A callback is taken under
// gConfigLock and called outside it, so that a slow callback holds up no
// other thread; whoever replaces the callback waits until the calls under
// way have returned, since its object may go once the new one is set.
std::mutex gCallbackCallsLock;
std::condition_variable gCallbackCallsEnded;
int gCallbackCalls = 0;

void endCallbackCall()
{
    std::lock_guard<std::mutex> lock(gCallbackCallsLock);
    if (--gCallbackCalls == 0)
        gCallbackCallsEnded.notify_all();
}

void waitForCallbackCalls()
{
    std::unique_lock<std::mutex> lock(gCallbackCallsLock);
    gCallbackCallsEnded.wait(lock, [] { return gCallbackCalls == 0; });
}

// Counts a call of the callback from its pick-up under gConfigLock to its
// end.
class CallbackCall
{
public:
    void begin()
    {
        std::lock_guard<std::mutex> lock(gCallbackCallsLock);
        ++gCallbackCalls;
        mCounted = true;
    }
    ~CallbackCall()
    {
        if (mCounted)
            endCallbackCall();
    }

private:
    bool mCounted = false;
};

// ---- Copy on standard error ---------------------------------------------------

// The most verbose level that the debugger output copies to standard error.
TP_CONSTINIT std::atomic<int> gStderrMaxLevel{kDbgLevelDebug};
// The size limit of that copy (0: none), the bytes it holds so far in this
// process, and whether it has stopped at its limit (for good).
TP_CONSTINIT std::mutex gStderrLock;
int64_t gStderrLimit = 0;
int64_t gStderrBytes = 0;
bool gStderrStopped = false;
// The copy's last line at its limit; room for it is kept.
constexpr char kStderrStopNote[] =
    "ORV WARNING the log's copy on standard error ends here, at the log file's size limit; the log file goes on\n";

// ---- Module registry --------------------------------------------------------

struct ModuleSlot
{
    char* name; // owned copy; the slot is free while this is null
    char* channels[kDbgMaxChannels];
    std::atomic<uint32_t> mask;
};

TP_CONSTINIT std::mutex gRegistryLock;
TP_CONSTINIT ModuleSlot gModules[kDbgMaxModules] = {};

// ---- Log file ---------------------------------------------------------------

struct LogFileHandle
{
    std::atomic<int> references;
    int fd;
    int64_t size; // bytes in the file, as far as this process knows; under gFileLock
};

TP_CONSTINIT std::mutex gFileLock;
char* gLogPath = nullptr; // owned copy; null = no path
LogFileHandle* gLogFile = nullptr;
bool gLogFileFailureReported = false;
// The size limit of the log file and the rotation that moves a full one
// aside (none: no limit). A rotation that left the file where it was is not
// tried again until the next "logfile" command.
int64_t gLogFileLimit = 0;
DbgLogFileRotation gLogFileRotation = nullptr;
void* gLogFileRotationUserData = nullptr;
bool gLogFileRotationFailed = false;
// Set on the thread that runs a rotation: its own lines skip the log file,
// which is being moved aside under gFileLock.
TP_CONSTINIT thread_local bool tRotatingLogFile = false;

// ---- Syslog -------------------------------------------------------------------

// One open syslog socket with everything a datagram header needs; never
// changed after it is made.
struct SyslogTarget
{
    std::atomic<int> references;
    int fd;
    int headerType;
    sockaddr_in destination;
    char localAddress[kSyslogLocalAddressMax + 1];
    char programName[kSyslogProgramNameMax + 1];
};

TP_CONSTINIT std::mutex gSyslogLock;
char gSyslogHost[kSyslogHostMax + 1] = {}; // empty = no receiver
SyslogTarget* gSyslog = nullptr;
TP_CONSTINIT std::atomic<uint16_t> gSyslogPort{kDefaultSyslogPort};

// ---- Small helpers --------------------------------------------------------------

template <typename Handle> void releaseHandle(Handle* inHandle)
{
    if (inHandle && inHandle->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        close(inHandle->fd);
        delete inHandle;
    }
}

// Writes the whole block, going on after interruptions and partial writes.
void writeAll(int inFd, const char* inData, size_t inLength)
{
    while (inLength > 0) {
        const ssize_t written = write(inFd, inData, inLength);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        inData += written;
        inLength -= size_t(written);
    }
}

// Set on a thread while it writes a line that the copy leaves out
// (dbgprintf_offstderr_).
thread_local bool tLineOffStderr = false;

// Copies a line of that level to standard error, unless the level is more
// verbose than the copy takes, the line is one the copy leaves out, or the
// copy has reached its limit. A line that
// would leave no room for the line that says the copy ends is not written:
// that line is, and nothing after it.
void copyToStandardError(int inLevel, const char* inText, size_t inLength)
{
    if (inLevel > gStderrMaxLevel.load(std::memory_order_relaxed) || tLineOffStderr)
        return;
    std::lock_guard<std::mutex> lock(gStderrLock);
    if (gStderrStopped)
        return;
    constexpr int64_t kNoteLength = sizeof kStderrStopNote - 1;
    if (gStderrLimit > 0 && gStderrBytes + int64_t(inLength) + kNoteLength > gStderrLimit) {
        gStderrStopped = true;
        if (gStderrBytes + kNoteLength <= gStderrLimit) {
            writeAll(STDERR_FILENO, kStderrStopNote, size_t(kNoteLength));
            gStderrBytes += kNoteLength;
        }
        return;
    }
    writeAll(STDERR_FILENO, inText, inLength);
    gStderrBytes += int64_t(inLength);
}

// The log's own reports of its faults: errors on standard error.
void writeToDebugger(const char* inText)
{
    copyToStandardError(kDbgLevelError, inText, strlen(inText));
}

char* copyText(const char* inText)
{
    return inText ? strdup(inText) : nullptr;
}

// Copies at most inMax bytes of inText into outBuffer (inMax + 1 bytes).
void copyBounded(char* outBuffer, const char* inText, size_t inMax)
{
    const size_t length = strnlen(inText, inMax);
    memcpy(outBuffer, inText, length);
    outBuffer[length] = '\0';
}

char lowerAscii(char inChar)
{
    return (inChar >= 'A' && inChar <= 'Z') ? char(inChar - 'A' + 'a') : inChar;
}

bool containsIgnoringCase(const char* inHaystack, const char* inNeedle)
{
    if (!inHaystack)
        return false;
    const size_t needleLength = strlen(inNeedle);
    for (const char* start = inHaystack; *start; ++start) {
        size_t k = 0;
        while (k < needleLength && start[k] && lowerAscii(start[k]) == lowerAscii(inNeedle[k]))
            ++k;
        if (k == needleLength)
            return true;
    }
    return needleLength == 0;
}

bool equalsIgnoringCase(const char* inLeft, const char* inRight)
{
    for (; *inLeft && *inRight; ++inLeft, ++inRight) {
        if (lowerAscii(*inLeft) != lowerAscii(*inRight))
            return false;
    }
    return *inLeft == *inRight;
}

// A line of at most kDbgLineMax characters in a buffer of the caller.
class LineBuilder
{
public:
    explicit LineBuilder(char* inBuffer) : mData(inBuffer) { mData[0] = '\0'; }

    int length() const { return mLength; }
    int room() const { return kDbgLineMax - mLength; }
    char* data() { return mData; }

    void append(const char* inText, int inLength)
    {
        if (inLength > room())
            inLength = room();
        if (inLength <= 0)
            return;
        memcpy(mData + mLength, inText, size_t(inLength));
        mLength += inLength;
        mData[mLength] = '\0';
    }

    void appendBlanks(int inCount)
    {
        if (inCount > room())
            inCount = room();
        if (inCount <= 0)
            return;
        memset(mData + mLength, ' ', size_t(inCount));
        mLength += inCount;
        mData[mLength] = '\0';
    }

    void appendf(const char* inFormat, ...) __attribute__((format(printf, 2, 3)))
    {
        if (room() <= 0)
            return;
        va_list args;
        va_start(args, inFormat);
        const int written = vsnprintf(mData + mLength, size_t(room()) + 1, inFormat, args);
        va_end(args);
        if (written > 0)
            mLength += written < room() ? written : room();
        mData[mLength] = '\0';
    }

    // Ends the line with a line feed, cutting its last character when the line
    // is full, so that a line never runs into the next one.
    void terminate()
    {
        if (mLength > 0 && mData[mLength - 1] == '\n')
            return;
        if (mLength >= kDbgLineMax)
            mLength = kDbgLineMax - 1;
        mData[mLength++] = '\n';
        mData[mLength] = '\0';
    }

private:
    char* mData;
    int mLength = 0;
};

// The local time of a line, as OrvTime_GetLocalTimeUs gives it, with the
// zone's offset looked up once a second per thread: it only changes on a
// whole second, and the lookup costs as much as the rest of the time stamp.
int64_t lineLocalTimeUs()
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    thread_local time_t offsetSecond = -1;
    thread_local int64_t offsetUs = 0;
    if (now.tv_sec != offsetSecond) {
        tm parts{};
        offsetUs = localtime_r(&now.tv_sec, &parts) ? int64_t(parts.tm_gmtoff) * 1000000 : 0;
        offsetSecond = now.tv_sec;
    }
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000 + offsetUs;
}

void appendTwoDigits(char* outText, int inValue)
{
    outText[0] = char('0' + inValue / 10 % 10);
    outText[1] = char('0' + inValue % 10);
}

// "hh:mm:ss.mmm " of a local time counted as if it were UTC.
void appendClock(LineBuilder& ioLine, int64_t inLocalUs)
{
    constexpr int64_t kDayMs = 86400000;
    int64_t dayMs = (inLocalUs / 1000) % kDayMs;
    if (dayMs < 0)
        dayMs += kDayMs;
    const int milliseconds = int(dayMs % 1000);
    char text[13];
    appendTwoDigits(text, int(dayMs / 3600000));
    text[2] = ':';
    appendTwoDigits(text + 3, int(dayMs / 60000 % 60));
    text[5] = ':';
    appendTwoDigits(text + 6, int(dayMs / 1000 % 60));
    text[8] = '.';
    text[9] = char('0' + milliseconds / 100);
    appendTwoDigits(text + 10, milliseconds % 100);
    text[12] = ' ';
    ioLine.append(text, sizeof text);
}

void appendElapsed(LineBuilder& ioLine, int64_t inElapsedUs)
{
    const long long elapsed = inElapsedUs;
    ioLine.appendf("%2lld.%3lld.%3lld ", elapsed / 1000000 % 1000, elapsed / 1000 % 1000, elapsed % 1000);
}

// The text left-aligned in inWidth columns, then one blank ("%-*s ").
void appendPadded(LineBuilder& ioLine, const char* inText, size_t inLength, int inWidth)
{
    ioLine.append(inText, int(inLength));
    if (int(inLength) < inWidth)
        ioLine.appendBlanks(inWidth - int(inLength));
    ioLine.appendBlanks(1);
}

// The tag, a blank and the sub-tag when there is one, and a blank, kept to 31
// characters, left-aligned in 29 columns and followed by a blank.
void appendTagColumn(LineBuilder& ioLine, const char* inTag, const char* inSubTag)
{
    char text[kTagTextMax + 1];
    size_t length = 0;
    auto add = [&](const char* inPart) {
        const size_t partLength = strnlen(inPart, kTagTextMax - length);
        memcpy(text + length, inPart, partLength);
        length += partLength;
    };
    add(inTag ? inTag : "");
    if (inSubTag && *inSubTag) {
        add(" ");
        add(inSubTag);
    }
    add(" ");
    appendPadded(ioLine, text, length, kTagColumnWidth);
}

// A blank first when the name begins with a blank, "/" or "\", then the name,
// "(): " and blanks up to the smallest width; a longer column is not cut.
void appendFunctionColumn(LineBuilder& ioLine, const char* inFunction, int inMinimumWidth)
{
    const int start = ioLine.length();
    if (inFunction[0] == ' ' || inFunction[0] == '/' || inFunction[0] == '\\')
        ioLine.appendBlanks(1);
    ioLine.append(inFunction, int(strnlen(inFunction, size_t(ioLine.room()))));
    ioLine.append("(): ", 4);
    const int width = ioLine.length() - start;
    if (width < inMinimumWidth)
        ioLine.appendBlanks(inMinimumWidth - width);
}

const char* levelLabel(int inLevel)
{
    switch (inLevel) {
    case kDbgLevelError:
        return "ERR";
    case kDbgLevelWarning:
        return "wrn";
    case kDbgLevelInfo:
        return "inf";
    default:
        return "";
    }
}

int syslogPriority(int inLevel)
{
    constexpr int kFacilityUser = 1 * 8;
    switch (inLevel) {
    case kDbgLevelError:
        return kFacilityUser + 3;
    case kDbgLevelWarning:
        return kFacilityUser + 4;
    case kDbgLevelInfo:
        return kFacilityUser + 6;
    default:
        return kFacilityUser + 7;
    }
}

void reportFormatFault(const char* inFormat)
{
    char text[256];
    snprintf(text, sizeof text, "ORV WARNING dbgprintf_() - invalid format string: %s\n",
             inFormat ? inFormat : "(null)");
    if (strchr(text, '\n') == nullptr)
        text[sizeof text - 2] = '\n';
    writeToDebugger(text);
}

// ---- Sinks ------------------------------------------------------------------------

void sendToSyslog(SyslogTarget* inTarget, int inLevel, const char* inLine, int inLength)
{
    char datagram[kBufferSize];
    LineBuilder text(datagram);
    const int priority = syslogPriority(inLevel);
    switch (inTarget->headerType) {
    case kHeaderTypePri:
        text.appendf("<%d> ", priority);
        break;
    case kHeaderTypeRfc3164: {
        static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const time_t now = time(nullptr);
        tm parts{};
        localtime_r(&now, &parts);
        text.appendf("<%d>%s %02d %02d:%02d:%02d %s %s[%d]: ", priority, kMonths[parts.tm_mon % 12], parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec, inTarget->localAddress, inTarget->programName,
                     int(getpid()));
        break;
    }
    case kHeaderTypeRfc5424:
        text.appendf("<%d>%d %s %s %s %d %s %s ", priority, 1, "-", inTarget->localAddress, inTarget->programName,
                     int(getpid()), "orv", "-");
        break;
    default:
        break;
    }
    text.append(inLine, inLength);
    int length = text.length();
    if (length > 0 && datagram[length - 1] == '\n')
        --length;

    ssize_t sent;
    do {
        sent = sendto(inTarget->fd, datagram, size_t(length), 0,
                      reinterpret_cast<const sockaddr*>(&inTarget->destination), sizeof inTarget->destination);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        // The socket is given up; lines are dropped until the next "syslog".
        std::lock_guard<std::mutex> lock(gSyslogLock);
        if (gSyslog == inTarget) {
            gSyslog = nullptr;
            releaseHandle(inTarget);
        }
    }
}

void deliverToDebuggerOrSyslog(int inLevel, const char* inLine, int inLength)
{
    SyslogTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        if (gSyslogHost[0] != '\0') {
            target = gSyslog;
            if (!target)
                return; // a receiver is set but has no socket: the line is dropped
            target->references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (!target) {
        copyToStandardError(inLevel, inLine, size_t(inLength));
        return;
    }
    sendToSyslog(target, inLevel, inLine, inLength);
    releaseHandle(target);
}

LogFileHandle* openLogFile(const char* inPath)
{
    const int fd = open(inPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (!gLogFileFailureReported) {
            gLogFileFailureReported = true;
            char text[kBufferSize];
            snprintf(text, sizeof text, "ORV WARNING could not open the log file '%s': %s\n", inPath, strerror(errno));
            writeToDebugger(text);
        }
        return nullptr;
    }
    gLogFileFailureReported = false;
    struct stat status = {};
    const int64_t size = fstat(fd, &status) == 0 ? int64_t(status.st_size) : 0;
    return new LogFileHandle{{1}, fd, size};
}

// Closes the current log file (writers still holding it finish first).
void closeLogFileLocked()
{
    releaseHandle(gLogFile);
    gLogFile = nullptr;
}

// Whether the line would take the open log file past its limit.
bool logFileFullLocked(int inLength)
{
    return gLogFile && gLogFileLimit > 0 && gLogFileRotation && !gLogFileRotationFailed && gLogFile->size > 0 &&
           gLogFile->size + inLength > gLogFileLimit;
}

// Closes the full log file and has the rotation move it aside; the next
// line opens a new file under the path. Other threads wait for the lock
// meanwhile, so no line goes to a file that is being moved.
void rotateLogFileLocked()
{
    const int64_t fullSize = gLogFile->size;
    closeLogFileLocked();
    tRotatingLogFile = true;
    gLogFileRotation(gLogFileRotationUserData);
    tRotatingLogFile = false;
    struct stat status = {};
    if (stat(gLogPath, &status) == 0 && int64_t(status.st_size) >= fullSize) {
        gLogFileRotationFailed = true;
        char text[kBufferSize];
        snprintf(text, sizeof text, "ORV WARNING the full log file '%s' was not moved aside; it grows on\n", gLogPath);
        writeToDebugger(text);
    }
}

void deliverToLogFile(const char* inLine, int inLength)
{
    // A line of the rotation itself: the file is being moved aside.
    if (tRotatingLogFile)
        return;
    LogFileHandle* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(gFileLock);
        if (!gLogPath)
            return;
        if (logFileFullLocked(inLength))
            rotateLogFileLocked();
        if (!gLogFile)
            gLogFile = openLogFile(gLogPath); // dropped now, tried again with the next line
        handle = gLogFile;
        if (!handle)
            return;
        handle->size += inLength;
        handle->references.fetch_add(1, std::memory_order_relaxed);
    }
    writeAll(handle->fd, inLine, size_t(inLength));
    releaseHandle(handle);
}

// ---- Syslog socket ---------------------------------------------------------------

void findLocalAddress(char* outText, size_t inSize)
{
    copyBounded(outText, "127.0.0.1", inSize - 1);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            copyBounded(outText, text, inSize - 1);
            break;
        }
    }
    freeifaddrs(list);
}

void findProgramName(char* outText, size_t inSize)
{
    outText[0] = '\0';
    char path[kBufferSize];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    const char* slash = strrchr(path, '/');
    char* base = slash ? const_cast<char*>(slash + 1) : path;
    char* dot = strrchr(base, '.');
    if (dot && dot != base)
        *dot = '\0';
    copyBounded(outText, base, inSize - 1);
}

// Opens a socket to the dotted IPv4 host; null when that fails.
SyslogTarget* openSyslogTarget(const char* inHost, int inHeaderType, uint16_t inPort)
{
    auto* target = new SyslogTarget{};
    target->references.store(1, std::memory_order_relaxed);
    target->headerType = inHeaderType;
    findLocalAddress(target->localAddress, sizeof target->localAddress);
    findProgramName(target->programName, sizeof target->programName);

    target->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (target->fd < 0) {
        char text[64];
        snprintf(text, sizeof text, "### socket () return %d\n", errno);
        writeToDebugger(text);
        delete target;
        return nullptr;
    }
    if (!OrvNet_MakeIPv4Address(inHost, inPort, &target->destination)) {
        releaseHandle(target);
        return nullptr;
    }
    const uint32_t host = ntohl(target->destination.sin_addr.s_addr);
    if (host >= 0xE0000000u && host <= 0xEFFFFFFFu) {
        in_addr any{};
        any.s_addr = htonl(INADDR_ANY);
        setsockopt(target->fd, IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof any);
        const unsigned char loop = 1;
        setsockopt(target->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    return target;
}

void closeSyslogLocked()
{
    releaseHandle(gSyslog);
    gSyslog = nullptr;
}

// ---- Command words ------------------------------------------------------------------

bool isSeparator(unsigned char inByte)
{
    return inByte >= 1 && inByte <= 32;
}

// The next word of an argument list: leading bytes 1 to 32 are skipped, the
// word ends at the next byte 0 to 32, which is overwritten by a terminator.
// Returns null when no word is left.
char* takeWord(char*& ioCursor)
{
    while (isSeparator(static_cast<unsigned char>(*ioCursor)))
        ++ioCursor;
    if (*ioCursor == '\0')
        return nullptr;
    char* word = ioCursor;
    while (static_cast<unsigned char>(*ioCursor) > 32)
        ++ioCursor;
    if (*ioCursor != '\0')
        *ioCursor++ = '\0';
    return word;
}

// Like takeWord, but a word that begins with a double or single quote runs to
// the next quote of the same kind (or the end) and may hold blanks.
char* takeQuotableWord(char*& ioCursor)
{
    while (isSeparator(static_cast<unsigned char>(*ioCursor)))
        ++ioCursor;
    const char quote = *ioCursor;
    if (quote != '"' && quote != '\'')
        return takeWord(ioCursor);
    char* word = ++ioCursor;
    while (*ioCursor && *ioCursor != quote)
        ++ioCursor;
    if (*ioCursor != '\0')
        *ioCursor++ = '\0';
    return word;
}

// The first word of a command or query: leading bytes 1 to 32 are skipped and
// the word runs to the next byte that is not 33 to 127. Returns the word (empty
// when there is none) and leaves ioCursor right after its single separator.
char* takeFirstWord(char*& ioCursor)
{
    while (isSeparator(static_cast<unsigned char>(*ioCursor)))
        ++ioCursor;
    char* word = ioCursor;
    while (static_cast<unsigned char>(*ioCursor) >= 33 && static_cast<unsigned char>(*ioCursor) <= 127)
        ++ioCursor;
    if (*ioCursor != '\0')
        *ioCursor++ = '\0';
    return word;
}

// A writable copy of a command text, freed when it goes out of scope.
class CommandCopy
{
public:
    explicit CommandCopy(const char* inText) : mText(strdup(inText)) {}
    ~CommandCopy() { free(mText); }
    CommandCopy(const CommandCopy&) = delete;
    CommandCopy& operator=(const CommandCopy&) = delete;
    char* get() const { return mText; }

private:
    char* mText;
};

void commandLine(const char* inFormat, ...) __attribute__((format(printf, 1, 2)));
void commandLine(const char* inFormat, ...)
{
    va_list args;
    va_start(args, inFormat);
    vdbgprintf(kDbgLevelDebug, "orv", "", "dbgcommand", inFormat, args);
    va_end(args);
}

void setSinkBit(int inBit, bool inOn)
{
    if (inOn)
        gSinkMask.fetch_or(inBit);
    else
        gSinkMask.fetch_and(~inBit);
}

void commandSyslog(char* ioArguments)
{
    const char* host = takeWord(ioArguments);
    const char* headerWord = host ? takeWord(ioArguments) : nullptr;
    int headerType = kHeaderTypePri;
    if (headerWord) {
        if (equalsIgnoringCase(headerWord, "none"))
            headerType = kHeaderTypeNone;
        else if (equalsIgnoringCase(headerWord, "RFC3164"))
            headerType = kHeaderTypeRfc3164;
        else if (equalsIgnoringCase(headerWord, "RFC5424"))
            headerType = kHeaderTypeRfc5424;
    }
    char hostText[kSyslogHostMax + 1] = {};
    const uint16_t port = gSyslogPort.load();
    SyslogTarget* target = nullptr;
    if (host) {
        copyBounded(hostText, host, kSyslogHostMax);
        target = openSyslogTarget(hostText, headerType, port); // outside the lock: it asks the system a lot
    }
    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        closeSyslogLocked();
        setSinkBit(kDbgSinkDebugger, true);
        memcpy(gSyslogHost, hostText, sizeof gSyslogHost);
        gSyslog = target;
    }
    if (host)
        commandLine("using syslog via UDP to %s:%d (header type = %d)", hostText, int(port), headerType);
    else
        commandLine("using syslog (local)");
}

void commandLogFile(char* inRest)
{
    const char* path = (inRest && *inRest) ? inRest : "~/korvain.log";
    if (strncmp(path, "~/", 2) == 0)
        path += 2;
    char* copy = copyText(path);
    if (!copy)
        return;
    {
        std::lock_guard<std::mutex> lock(gFileLock);
        closeLogFileLocked();
        free(gLogPath);
        gLogPath = copy;
        gLogFileFailureReported = false;
        gLogFileRotationFailed = false;
        setSinkBit(kDbgSinkLogFile, true);
    }
    commandLine("using log file '%s'\n", copy);
}

void commandLevelFilter(char* ioArguments, int inLevelSlot)
{
    dbgsetfilter(takeQuotableWord(ioArguments), inLevelSlot);
}

void commandFunctionNameFilter(char* ioArguments)
{
    const char* word = takeWord(ioArguments);
    std::lock_guard<std::mutex> lock(gConfigLock);
    copyBounded(gFunctionNameFilter, word ? word : "", kFunctionFilterMax);
}

int commandModule(const char* inModule, char* ioArguments)
{
    const int module = dbgregistermodule(inModule);
    if (module < 0)
        return -1;
    while (char* word = takeWord(ioArguments)) {
        const size_t length = strlen(word);
        bool hasState = false;
        bool on = false;
        if (length > 2 && word[length - 2] == ':') {
            hasState = true;
            on = word[length - 1] != '0';
            word[length - 2] = '\0';
        }
        dbgregisterchannel(module, word, hasState && on);
        // Looked up again: a full channel table answers 0 from the
        // registration, which must not switch channel 0.
        const int channel = dbgfindchannel(module, word);
        if (hasState && channel >= 0)
            dbgsetchannel(module, channel, on);
    }
    return module;
}

int findModuleLocked(const char* inName)
{
    for (int i = 0; i < kDbgMaxModules; ++i) {
        if (gModules[i].name && strcmp(gModules[i].name, inName) == 0)
            return i;
    }
    return -1;
}

int findChannelLocked(int inModule, const char* inName)
{
    for (int i = 0; i < kDbgMaxChannels; ++i) {
        if (gModules[inModule].channels[i] && strcmp(gModules[inModule].channels[i], inName) == 0)
            return i;
    }
    return -1;
}

void unregisterModuleLocked(int inModule)
{
    ModuleSlot& slot = gModules[inModule];
    free(slot.name);
    slot.name = nullptr;
    for (char*& channel : slot.channels) {
        free(channel);
        channel = nullptr;
    }
}

bool isModuleIndex(int inModule)
{
    return inModule >= 0 && inModule < kDbgMaxModules;
}

bool isChannelIndex(int inChannel)
{
    return inChannel >= 0 && inChannel < kDbgMaxChannels;
}

// ---- Function names -------------------------------------------------------------------

bool isIdentifierChar(char inChar)
{
    return (inChar >= 'a' && inChar <= 'z') || (inChar >= 'A' && inChar <= 'Z') || (inChar >= '0' && inChar <= '9') ||
           inChar == '_';
}

bool startsWith(const char* inText, const char* inPrefix)
{
    return strncmp(inText, inPrefix, strlen(inPrefix)) == 0;
}

// Index just past the bracket that closes the one at inText[inOpen].
size_t skipBracketed(const char* inText, size_t inOpen)
{
    int depth = 0;
    size_t i = inOpen;
    for (; inText[i]; ++i) {
        const char c = inText[i];
        if (c == '(' || c == '<' || c == '[' || c == '{')
            ++depth;
        else if ((c == ')' || c == '>' || c == ']' || c == '}') && --depth == 0)
            return i + 1;
    }
    return i;
}

// "operator" and its symbol, name or conversion type, starting at inText[ioPos].
std::string takeOperator(const char* inText, size_t& ioPos)
{
    size_t i = ioPos + strlen("operator");
    while (inText[i] == ' ')
        ++i;
    if (startsWith(inText + i, "()") || startsWith(inText + i, "[]")) {
        i += 2;
    } else if (isIdentifierChar(inText[i]) || inText[i] == '"') {
        // new, delete (with "[]"), a conversion type or a literal suffix: up to
        // the parameter list.
        int angle = 0;
        while (inText[i] && !(inText[i] == '(' && angle == 0)) {
            if (inText[i] == '<')
                ++angle;
            else if (inText[i] == '>')
                --angle;
            ++i;
        }
    } else {
        while (inText[i] && strchr("+-*/%^&|~!=<>,", inText[i]))
            ++i;
    }
    std::string text(inText + ioPos, i - ioPos);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    ioPos = i;
    return text;
}

bool isNamespaceComponent(const std::string& inComponent)
{
    if (inComponent == "{anonymous}" || inComponent == "(anonymous namespace)")
        return true;
    // The program's classes begin with an upper-case letter; a qualifier that
    // begins with a lower-case one names a namespace.
    return !inComponent.empty() && inComponent[0] >= 'a' && inComponent[0] <= 'z';
}

std::string shortFunctionName(const char* inPretty)
{
    std::vector<std::string> components;
    std::string current;
    size_t i = 0;
    int angle = 0;
    auto restart = [&]() {
        components.clear();
        current.clear();
    };
    while (inPretty[i]) {
        const char c = inPretty[i];
        if (angle == 0 && startsWith(inPretty + i, "operator") && (i == 0 || !isIdentifierChar(inPretty[i - 1])) &&
            !isIdentifierChar(inPretty[i + strlen("operator")])) {
            current += takeOperator(inPretty, i);
            continue;
        }
        if (c == '<') {
            ++angle;
            ++i;
            continue;
        }
        if (c == '>') {
            --angle;
            ++i;
            continue;
        }
        if (angle > 0) {
            ++i;
            continue;
        }
        if (c == ' ' || c == '*' || c == '&') {
            restart(); // what came so far was the return type or a specifier
            ++i;
            continue;
        }
        if (c == '[') { // an ABI tag such as "[abi:cxx11]"
            i = skipBracketed(inPretty, i);
            continue;
        }
        if (c == ':' && inPretty[i + 1] == ':') {
            components.push_back(current);
            current.clear();
            i += 2;
            continue;
        }
        if (c == '(' && startsWith(inPretty + i, "(anonymous namespace)")) {
            current += "(anonymous namespace)";
            i += strlen("(anonymous namespace)");
            continue;
        }
        if (c == '(') {
            size_t next = i + 1;
            while (inPretty[next] == ' ')
                ++next;
            if (inPretty[next] == '*' || inPretty[next] == '&') { // returns a function pointer
                restart();
                i = next + 1;
                continue;
            }
            i = skipBracketed(inPretty, i); // the parameter list
            // A lambda's suffix is dropped; a local class's method goes on.
            while (startsWith(inPretty + i, "::<"))
                i = skipBracketed(inPretty, i + 2);
            if (startsWith(inPretty + i, "::")) {
                restart();
                i += 2;
                continue;
            }
            break;
        }
        current += c;
        ++i;
    }
    components.push_back(current);

    std::string result;
    int kept = 0;
    for (size_t k = components.size(); k-- > 0 && kept < 2;) {
        const bool isFunction = k + 1 == components.size();
        if (components[k].empty() || (!isFunction && isNamespaceComponent(components[k])))
            continue;
        result = kept == 0 ? components[k] : components[k] + "::" + result;
        ++kept;
    }
    return result;
}

} // namespace

// ---- Line writer ---------------------------------------------------------------------

void dbgprintf_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vdbgprintf(level, tag, subTag, function, format, args);
    va_end(args);
}

void dbgprintf_offstderr_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tLineOffStderr = true;
    vdbgprintf(level, tag, subTag, function, format, args);
    tLineOffStderr = false;
    va_end(args);
}

void vdbgprintf(int level, const char* tag, const char* subTag, const char* function, const char* format, va_list args)
{
    try {
        if (!format) {
            reportFormatFault(format);
            return;
        }
        char message[kBufferSize];
        int messageLength = vsnprintf(message, sizeof message, format, args);
        if (messageLength < 0) {
            reportFormatFault(format);
            return;
        }
        if (messageLength > kDbgLineMax)
            messageLength = kDbgLineMax;

        DbgCallback callback;
        void* callbackUserData;
        CallbackCall callbackCall;
        char functionFilter[kFunctionFilterMax + 1];
        {
            std::lock_guard<std::mutex> lock(gConfigLock);
            const char* filter = (level >= 1 && level <= 3) ? gLevelFilters[level] : nullptr;
            if (filter && !containsIgnoringCase(function, filter) && !containsIgnoringCase(message, filter))
                return;
            callback = gCallback;
            callbackUserData = gCallbackUserData;
            if (callback)
                callbackCall.begin();
            memcpy(functionFilter, gFunctionNameFilter, sizeof functionFilter);
        }

        char buffer[kBufferSize];
        LineBuilder line(buffer);
        const int64_t nowUs = lineLocalTimeUs();
        if (gOptTime.load(std::memory_order_relaxed))
            appendClock(line, nowUs);
        const int64_t referenceUs = gReferenceTimeUs.load(std::memory_order_relaxed);
        if (referenceUs != 0)
            appendElapsed(line, nowUs - referenceUs);
        const int64_t previousUs = gPreviousLineUs.exchange(nowUs, std::memory_order_relaxed);
        if (gOptDeltaTime.load(std::memory_order_relaxed) && previousUs != 0)
            appendElapsed(line, nowUs - previousUs);
        line.appendBlanks(kBlankFieldWidth);
        if (gOptThreadId.load(std::memory_order_relaxed))
            line.appendf("%04X-%04X: ", dbggetprocessid(), dbggetthreadid());
        if (gOptAddTag.load(std::memory_order_relaxed))
            appendTagColumn(line, tag, subTag);
        if (gOptAddLevel.load(std::memory_order_relaxed))
            appendPadded(line, levelLabel(level), strlen(levelLabel(level)), 3);
        if (gOptFunctionName.load(std::memory_order_relaxed) && function && *function &&
            (functionFilter[0] == '\0' || !strstr(message, functionFilter)))
            appendFunctionColumn(line, function, gOptFunctionMinLength.load(std::memory_order_relaxed));
        line.append(message, messageLength);
        line.terminate();

        const int length = line.length();
        const int mask = gSinkMask.load(std::memory_order_relaxed);
        if ((mask & kDbgSinkCallback) && callback)
            callback(callbackUserData, level, buffer, length);
        if (mask & kDbgSinkDebugger)
            deliverToDebuggerOrSyslog(level, buffer, length);
        if (mask & kDbgSinkLogFile)
            deliverToLogFile(buffer, length);
        if (mask & kDbgSinkStdout) {
            fwrite(buffer, 1, size_t(length), stdout);
            fflush(stdout);
        }
    } catch (...) {
        reportFormatFault(format);
    }
}

// ---- Commands and queries --------------------------------------------------------------

int dbgcommand(const char* command)
{
    if (!command || !OrvString_IsValidUtf8(command, strlen(command)))
        return 0;
    CommandCopy copy(command);
    if (!copy.get())
        return -1;
    char* rest = copy.get();
    const char* word = takeFirstWord(rest);
    if (*word == '\0')
        return 0;

    auto is = [word](const char* inName) { return strcmp(word, inName) == 0; };
    if (is("null")) {
        commandLine("using /dev/null\n");
        gSinkMask.store(0);
    } else if (is("callback")) {
        commandLine("using callback\n");
        setSinkBit(kDbgSinkCallback, true);
    } else if (is("nocallback")) {
        commandLine("removing callback\n");
        setSinkBit(kDbgSinkCallback, false);
    } else if (is("syslog")) {
        commandSyslog(rest);
    } else if (is("oslog")) {
        setSinkBit(kDbgSinkDebugger, true);
    } else if (is("printf")) {
        setSinkBit(kDbgSinkStdout, true);
        commandLine("using printf\n");
    } else if (is("noprintf")) {
        setSinkBit(kDbgSinkStdout, false);
        commandLine("removing printf\n");
    } else if (is("logfile")) {
        commandLogFile(rest);
    } else if (is("android_logcat")) {
        // Nothing to do on this system.
    } else if (is("filter_warning")) {
        commandLevelFilter(rest, kDbgLevelWarning);
    } else if (is("filter_info")) {
        commandLevelFilter(rest, kDbgLevelInfo);
    } else if (is("filter_debug")) {
        commandLevelFilter(rest, kDbgLevelDebug);
    } else if (is("colorizeloglevel")) {
        gOptColorizeLogLevel.store(1);
    } else if (is("time") || is("notime")) {
        gOptTime.store(is("time"));
    } else if (is("functionname") || is("nofunctionname")) {
        gOptFunctionName.store(is("functionname"));
    } else if (is("reftime")) {
        gReferenceTimeUs.store(OrvTime_GetLocalTimeUs());
    } else if (is("noreftime")) {
        gReferenceTimeUs.store(0);
    } else if (is("deltatime")) {
        gPreviousLineUs.store(0);
        gOptDeltaTime.store(1);
    } else if (is("nodeltatime")) {
        gOptDeltaTime.store(0);
    } else if (is("threadid") || is("nothreadid")) {
        gOptThreadId.store(is("threadid"));
    } else if (is("functionnamefilter")) {
        commandFunctionNameFilter(rest);
    } else if (is("addtag") || is("noaddtag")) {
        gOptAddTag.store(is("addtag"));
    } else if (is("addlevel") || is("noaddlevel")) {
        gOptAddLevel.store(is("addlevel"));
    } else if (is("functionpurename") || is("nofunctionpurename")) {
        gOptFunctionPureName.store(is("functionpurename"));
    } else if (is("functionminlength") || is("nofunctionminlength")) {
        gOptFunctionMinLength.store(is("functionminlength") ? kDefaultFunctionMinLength : 0);
    } else {
        return commandModule(word, rest);
    }
    return 0;
}

int dbgquery(const char* word)
{
    if (!word || !OrvString_IsValidUtf8(word, strlen(word)))
        return -1;
    CommandCopy copy(word);
    if (!copy.get())
        return -1;
    char* rest = copy.get();
    const char* first = takeFirstWord(rest);
    if (*first == '\0')
        return -1;

    auto is = [first](const char* inName) { return strcmp(first, inName) == 0; };
    const int mask = gSinkMask.load();
    if (is("null"))
        return mask == 0 ? 1 : 0;
    if (is("callback")) {
        std::lock_guard<std::mutex> lock(gConfigLock);
        return ((mask & kDbgSinkCallback) && gCallback) ? 1 : 0;
    }
    if (is("syslog") || is("oslog"))
        return (mask & kDbgSinkDebugger) ? 1 : 0;
    if (is("printf"))
        return (mask & kDbgSinkStdout) ? 1 : 0;
    if (is("logfile")) {
        std::lock_guard<std::mutex> lock(gFileLock);
        return ((mask & kDbgSinkLogFile) && gLogPath) ? 1 : 0;
    }
    if (is("android_logcat"))
        return 0;
    if (is("colorizeloglevel"))
        return gOptColorizeLogLevel.load();
    if (is("time"))
        return gOptTime.load();
    if (is("functionname"))
        return gOptFunctionName.load();
    if (is("deltatime"))
        return gOptDeltaTime.load();
    if (is("threadid"))
        return gOptThreadId.load();
    if (is("addtag"))
        return gOptAddTag.load();
    if (is("addlevel"))
        return gOptAddLevel.load();
    if (is("functionpurename"))
        return gOptFunctionPureName.load();
    if (is("reftime"))
        return gReferenceTimeUs.load() != 0 ? 1 : 0;
    if (is("functionminlength"))
        return gOptFunctionMinLength.load();

    const char* channelName = takeWord(rest);
    if (!channelName)
        return -1;
    const int module = dbgfindmodule(first);
    if (module < 0)
        return -1;
    const int channel = dbgfindchannel(module, channelName);
    if (channel < 0)
        return -1;
    return dbgischannelon(module, channel) ? 1 : 0;
}

// ---- Module registry ------------------------------------------------------------------------

int dbgregistermodule(const char* name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    const int existing = findModuleLocked(name);
    if (existing >= 0)
        return existing;
    for (int i = 0; i < kDbgMaxModules; ++i) {
        if (!gModules[i].name) {
            gModules[i].name = copyText(name);
            return gModules[i].name ? i : -1;
        }
    }
    return -1;
}

int dbgregisterchannel(int module, const char* name, bool on)
{
    if (!isModuleIndex(module) || !name)
        return 0;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    const int existing = findChannelLocked(module, name);
    if (existing >= 0)
        return existing;
    ModuleSlot& slot = gModules[module];
    for (int i = 0; i < kDbgMaxChannels; ++i) {
        if (!slot.channels[i]) {
            slot.channels[i] = copyText(name);
            if (!slot.channels[i])
                return 0;
            if (on)
                slot.mask.fetch_or(1u << i);
            else
                slot.mask.fetch_and(~(1u << i));
            return i;
        }
    }
    return 0;
}

void dbgsetchannel(int module, int channel, bool on)
{
    if (!isModuleIndex(module) || !isChannelIndex(channel))
        return;
    if (on)
        gModules[module].mask.fetch_or(1u << channel);
    else
        gModules[module].mask.fetch_and(~(1u << channel));
}

int dbgfindmodule(const char* name)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    return findModuleLocked(name);
}

int dbgfindchannel(int module, const char* name)
{
    if (!isModuleIndex(module) || !name)
        return -1;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    return findChannelLocked(module, name);
}

bool dbgischannelon(int module, int channel)
{
    if (!isModuleIndex(module) || !isChannelIndex(channel))
        return false;
    return (gModules[module].mask.load(std::memory_order_relaxed) >> channel) & 1u;
}

void dbgunregistermodule(const char* name)
{
    if (!name)
        return;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    const int module = findModuleLocked(name);
    if (module >= 0)
        unregisterModuleLocked(module);
}

void dbginitmodule(OrvDbgModule* record, const char* name, int verbosity, const OrvDbgChannelEntry* extra, int count)
{
    if (!record)
        return;
    record->name = name;
    record->module = dbgregistermodule(name);
    static const char* const kStandardChannels[4] = {"ERR", "WRN", "INF", "DBG"};
    for (int i = 0; i < 4; ++i)
        record->channels[i] = dbgregisterchannel(record->module, kStandardChannels[i], verbosity >= i);
    for (int i = 0; extra && i < count; ++i) {
        if (isChannelIndex(extra[i].slot))
            record->channels[extra[i].slot] = dbgregisterchannel(record->module, extra[i].name, extra[i].on != 0);
    }
}

OrvDbgModuleRegistration::OrvDbgModuleRegistration(const char* name)
{
    dbginitmodule(&record, name, 2, nullptr, 0);
}

OrvDbgModuleRegistration::~OrvDbgModuleRegistration()
{
    dbgunregistermodule(record.name);
}

// ---- Other settings -----------------------------------------------------------------------

void dbgsetfilter(const char* text, int levelSlot)
{
    if (levelSlot < 1 || levelSlot > 3)
        return;
    char* copy = (text && *text) ? copyText(text) : nullptr;
    std::lock_guard<std::mutex> lock(gConfigLock);
    free(gLevelFilters[levelSlot]);
    gLevelFilters[levelSlot] = copy;
}

void dbgsetcallback(DbgCallback callback, void* userData)
{
    {
        std::lock_guard<std::mutex> lock(gConfigLock);
        gCallback = callback;
        gCallbackUserData = userData;
    }
    waitForCallbackCalls();
}

void dbgsetlogfilelimit(int64_t bytes, DbgLogFileRotation rotate, void* userData)
{
    {
        std::lock_guard<std::mutex> lock(gFileLock);
        gLogFileLimit = bytes;
        gLogFileRotation = rotate;
        gLogFileRotationUserData = userData;
        gLogFileRotationFailed = false;
    }
    std::lock_guard<std::mutex> lock(gStderrLock);
    gStderrLimit = bytes > 0 ? bytes : 0;
}

void dbgsetstderrlevel(int maxLevel)
{
    gStderrMaxLevel.store(maxLevel, std::memory_order_relaxed);
}

void dbgclose()
{
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        for (int i = 0; i < kDbgMaxModules; ++i) {
            if (gModules[i].name)
                unregisterModuleLocked(i);
        }
    }
    std::lock_guard<std::mutex> lock(gFileLock);
    closeLogFileLocked();
    free(gLogPath);
    gLogPath = nullptr;
}

unsigned int dbggetprocessid()
{
    return unsigned(getpid());
}

unsigned int dbggetthreadid()
{
    return unsigned(gettid());
}

OrvFunctionName::OrvFunctionName(const char* prettyFunction)
{
    mName[0] = '\0';
    if (!prettyFunction)
        return;
    std::string name = shortFunctionName(prettyFunction);
    if (name.empty())
        name = prettyFunction;
    copyBounded(mName, name.c_str(), sizeof mName - 1);
}

// ---- Test seams ---------------------------------------------------------------------------------

void dbgtest_setsyslogport(uint16_t port)
{
    gSyslogPort.store(port);
}

void dbgtest_reset(int sinks)
{
    gOptTime.store(1);
    gOptThreadId.store(0);
    gOptAddTag.store(1);
    gOptAddLevel.store(1);
    gOptFunctionName.store(1);
    gOptFunctionMinLength.store(kDefaultFunctionMinLength);
    gOptFunctionPureName.store(1);
    gOptColorizeLogLevel.store(0);
    gOptDeltaTime.store(0);
    gReferenceTimeUs.store(0);
    gPreviousLineUs.store(0);
    for (int slot = 1; slot <= 3; ++slot)
        dbgsetfilter(nullptr, slot);
    {
        std::lock_guard<std::mutex> lock(gConfigLock);
        gFunctionNameFilter[0] = '\0';
        gCallback = nullptr;
        gCallbackUserData = nullptr;
    }
    waitForCallbackCalls();
    {
        std::lock_guard<std::mutex> lock(gFileLock);
        closeLogFileLocked();
        free(gLogPath);
        gLogPath = nullptr;
        gLogFileFailureReported = false;
        gLogFileLimit = 0;
        gLogFileRotation = nullptr;
        gLogFileRotationUserData = nullptr;
        gLogFileRotationFailed = false;
    }
    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        closeSyslogLocked();
        gSyslogHost[0] = '\0';
    }
    gSyslogPort.store(kDefaultSyslogPort);
    gStderrMaxLevel.store(kDbgLevelDebug);
    {
        std::lock_guard<std::mutex> lock(gStderrLock);
        gStderrLimit = 0;
        gStderrBytes = 0;
        gStderrStopped = false;
    }
    gSinkMask.store(sinks);
}
