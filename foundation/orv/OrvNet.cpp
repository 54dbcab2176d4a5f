/*
 * Adds O_NONBLOCK to the descriptor's status flags, keeping the flags already set.
 */
#include "foundation/orv/OrvNet.h"

#include <fcntl.h>

bool OrvNet_SetNonBlocking(int socket)
{
    const int flags = fcntl(socket, F_GETFL);
    if (flags == -1)
        return false;
    return (flags & O_NONBLOCK) || fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
