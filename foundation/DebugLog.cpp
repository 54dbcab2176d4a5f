// Interim log writer: replaced by the full facility.
#include "foundation/DebugLog.h"

#include <cstdio>
#include <cstring>

void dbgprintf_(int level, const char* tag, const char* subTag, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vdbgprintf(level, tag, subTag, function, format, args);
    va_end(args);
}

void vdbgprintf(int, const char*, const char*, const char* function, const char* format, va_list args)
{
    char message[4096];
    vsnprintf(message, sizeof message, format, args);
    fprintf(stderr, "%s(): %s\n", function ? function : "", message);
}

int dbgcommand(const char*)
{
    return 0;
}

OrvFunctionName::OrvFunctionName(const char* prettyFunction)
{
    snprintf(mName, sizeof mName, "%s", prettyFunction);
}
OrvDbgModuleRegistration::OrvDbgModuleRegistration(const char* name)
{
    record.name = name;
}
OrvDbgModuleRegistration::~OrvDbgModuleRegistration() {}
