/*
 * Turns errno into one line of text, whichever form of strerror_r the C library declares: overload
 * resolution on its return type picks the matching MessageOf.
 */
#include "foundation/orv/OrvError.h"

#include <cerrno>
#include <cstring>

namespace {

// strerror_r comes in two forms; both end up as a pointer to the message.
[[maybe_unused]] const char* MessageOf(int result, const char* buffer)
{
    return result == 0 ? buffer : "";
}

[[maybe_unused]] const char* MessageOf(const char* result, const char*)
{
    return result ? result : "";
}

} // namespace

std::string OrvError_GetLastErrorText()
{
    // Saved first, since the calls below may change errno; it is put back before returning.
    const int code = errno;
    if (code == 0)
        return std::string();

    char buffer[256] = {};
    std::string message = MessageOf(strerror_r(code, buffer, sizeof buffer), buffer);
    const size_t lineEnd = message.rfind("\r\n");
    if (lineEnd != std::string::npos)
        message.resize(lineEnd);

    errno = code;
    return std::to_string(static_cast<unsigned int>(code)) + ": " + message;
}
