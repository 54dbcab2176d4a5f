// The process-wide debug log: line composition, sinks (debugger output,
// syslog over UDP, standard output, log file, callback), configuration by
// text commands, and the registry of log modules and their channels.
#pragma once

#include <cstdarg>
#include <cstdint>

// Levels of a line.
enum
{
    kDbgLevelError = 0,
    kDbgLevelWarning = 1,
    kDbgLevelInfo = 2,
    kDbgLevelDebug = 3,
};

// Sink mask bits.
enum
{
    kDbgSinkDebugger = 0x01, // debugger output (a copy on standard error) or syslog
    kDbgSinkStdout = 0x02,
    kDbgSinkLogFile = 0x04,
    kDbgSinkCallback = 0x10,
};

enum
{
    kDbgMaxModules = 128,
    kDbgMaxChannels = 32,
    kDbgLineMax = 4095,
};

typedef void (*DbgCallback)(void* userData, int level, const char* line, int length);

// The log-module record of one source file.
struct OrvDbgModule
{
    const char* name = nullptr; // the module name; stays valid after exit
    int module = -1;
    int channels[kDbgMaxChannels] = {};
};

// One extra channel for dbginitmodule.
struct OrvDbgChannelEntry
{
    int slot;
    const char* name;
    uint8_t on;
};

// Composes one line (time, blank field, ids, tag, level label, function and
// message; at most 4095 characters, always ending in a line feed) and hands it
// to every sink that is on. No level, module or channel test of its own.
void dbgprintf_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void vdbgprintf(int level, const char* tag, const char* subTag, const char* function, const char* format, va_list args)
    __attribute__((format(printf, 5, 0)));

// Applies one configuration command ("null", "syslog 10.0.0.2 RFC5424",
// "logfile path", "Module CHANNEL:1", ...). 0, or the module index for a
// module command (-1 when the registry is full); -1 when the text cannot be
// copied.
int dbgcommand(const char* command);
// The state of one option or "module channel"; -1 when unknown.
int dbgquery(const char* word);

// Module registry: 128 modules of up to 32 channels with an on/off bit each.
int dbgregistermodule(const char* name);                       // -1 when full
int dbgregisterchannel(int module, const char* name, bool on); // 0 also when full or out of range
void dbgsetchannel(int module, int channel, bool on);
int dbgfindmodule(const char* name);
int dbgfindchannel(int module, const char* name);
bool dbgischannelon(int module, int channel); // lock-free; test it before formatting
void dbgunregistermodule(const char* name);
void dbginitmodule(OrvDbgModule* record, const char* name, int verbosity, const OrvDbgChannelEntry* extra, int count);

// Level filter of level 1, 2 or 3: only lines whose function name or message
// contains the text (ASCII case ignored) are written. Null or empty clears it.
void dbgsetfilter(const char* text, int levelSlot);
// The callback sink's function; the sink itself is switched by "callback".
// Returns once no line is being handed to a callback any more, so that the
// previous callback's data may go.
void dbgsetcallback(DbgCallback callback, void* userData);
// Keeps the log file within a size. A line that would take the open log
// file past `bytes` first closes it and calls `rotate` (with userData),
// which moves the file aside; that line and the ones after it go to a new
// file under the same path. Lines written meanwhile by other threads wait
// for the rotation; lines the rotation itself writes reach every sink but
// the log file. A rotation that leaves the full file where it was is
// reported once on the debugger output and not tried again until the next
// "logfile" command. A limit of 0 or no rotation: no limit (the initial
// state).
// The copy of the lines on standard error (see dbgsetstderrlevel), which no
// rotation can move aside, holds at most `bytes` bytes over the whole
// process (a limit above 0, with or without rotation): once the next line
// would leave no room for it, one last line says that the copy ends there
// at the log file's size limit, and nothing more is copied; the log file
// goes on.
typedef void (*DbgLogFileRotation)(void* userData);
void dbgsetlogfilelimit(int64_t bytes, DbgLogFileRotation rotate, void* userData);
// The lines that the debugger output copies to standard error (while no
// syslog receiver takes them): those of level maxLevel and the more severe
// ones (kDbgLevelError: errors only); every level at the start of the
// process. The log's reports of its own faults count as errors. The other
// sinks keep every line.
void dbgsetstderrlevel(int maxLevel);
// Unregisters every module, closes the log file and forgets its path.
void dbgclose();

unsigned int dbggetprocessid();
unsigned int dbggetthreadid();

// The qualified name "Class::method" of a function, taken from the
// compiler's __PRETTY_FUNCTION__ text (return type, parameters, namespaces,
// template arguments and lambda suffixes removed; a lambda counts as the
// function around it). A free function keeps its bare name. Qualifiers that
// begin with a lower-case letter, and anonymous namespaces, count as
// namespaces: the program's classes begin with an upper-case letter. Of
// nested classes the innermost one is kept.
class OrvFunctionName
{
public:
    explicit OrvFunctionName(const char* prettyFunction);
    const char* c_str() const { return mName; }

private:
    char mName[128];
};

// Registers the log module of a source file before main() runs and
// unregisters it at exit. Use once per source file that logs:
//   ORV_DBG_MODULE("KTXProfileManager");
// The record keeps the name it is given, which must live as long as the
// program (a string literal); the registry keeps a copy of its own. All state
// of the facility is constant-initialised, so registration and logging work
// from any static initialiser or exit-time destructor.
class OrvDbgModuleRegistration
{
public:
    explicit OrvDbgModuleRegistration(const char* name);
    ~OrvDbgModuleRegistration();
    OrvDbgModule record;
};

#define ORV_DBG_CONCAT2(a, b) a##b
#define ORV_DBG_CONCAT(a, b) ORV_DBG_CONCAT2(a, b)
#define ORV_DBG_MODULE(name)                                                                                           \
    namespace {                                                                                                        \
    OrvDbgModuleRegistration orvDbgModuleOfThisFile(name);                                                             \
    }

// The program's own log line: level 3, tag "TessalyPad", empty sub-tag and
// the calling function's qualified name.
#define KTXLOG(...)                                                                                                    \
    do {                                                                                                               \
        static const OrvFunctionName orvLogFunctionName_(__PRETTY_FUNCTION__);                                         \
        dbgprintf_(kDbgLevelDebug, "TessalyPad", "", orvLogFunctionName_.c_str(), __VA_ARGS__);                        \
    } while (0)
