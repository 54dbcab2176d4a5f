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
    kDbgSinkDebugger = 0x01, // debugger output (standard error) or syslog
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
    const char* name = nullptr; // the file's own copy of its module name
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

void dbgprintf_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void vdbgprintf(int level, const char* tag, const char* subTag, const char* function, const char* format, va_list args)
    __attribute__((format(printf, 5, 0)));

int dbgcommand(const char* command);
int dbgquery(const char* word);

int dbgregistermodule(const char* name);
int dbgregisterchannel(int module, const char* name, bool on);
void dbgsetchannel(int module, int channel, bool on);
int dbgfindmodule(const char* name);
int dbgfindchannel(int module, const char* name);
bool dbgischannelon(int module, int channel);
void dbgunregistermodule(const char* name);
void dbginitmodule(OrvDbgModule* record, const char* name, int verbosity, const OrvDbgChannelEntry* extra, int count);
void dbgsetfilter(const char* text, int levelSlot);
void dbgsetcallback(DbgCallback callback, void* userData);
void dbgclose();

unsigned int dbggetprocessid();
unsigned int dbggetthreadid();

// The qualified name "Class::method" of a function, taken from the
// compiler's __PRETTY_FUNCTION__ text (return type, parameters, namespaces
// and lambda suffixes removed). A free function keeps its bare name.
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
