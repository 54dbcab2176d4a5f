/*
 * Draws random bytes from getrandom; FillRandom reports a failure to its caller, while
 * OrvRandom_Get32 ends the process.
 */
#include "foundation/orv/OrvRandom.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvError.h"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

ORV_DBG_MODULE("PortableLibrary");

bool orv_detail::FillRandom(void* buffer, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // May give fewer bytes than asked, so the loop goes on with the remainder: 10 of 16 leave
        // 6 for the next round.
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

uint32_t OrvRandom_Get32()
{
    uint32_t value = 0;
    if (!orv_detail::FillRandom(&value, sizeof value)) {
        KTXLOG("The system's random source failed: %s", OrvError_GetLastErrorText().c_str());
        abort();
    }
    return value;
}
