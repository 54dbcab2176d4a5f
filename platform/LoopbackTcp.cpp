#include "platform/LoopbackTcp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// "0100007F:1F90" or "0000000000000000FFFF00000100007F:1F90": the port is the
// hexadecimal number after the colon.
bool portOf(const char* address, unsigned* port)
{
    const char* colon = std::strrchr(address, ':');
    if (!colon)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || *end != '\0' || value > 0xFFFF)
        return false;
    *port = static_cast<unsigned>(value);
    return true;
}

// Whether an address in the table lies on the loopback network (127/8, or
// ::1, or 127/8 mapped into IPv6). The table writes each 32-bit word in the
// machine's byte order; on a little-endian machine 127.0.0.1 reads 0100007F.
bool isLoopback(const char* address)
{
    const size_t length = std::strcspn(address, ":");
    auto lastWordIs127 = [&](size_t start) {
        // The first byte of the address word is its last two hex digits.
        return length >= start + 8 && std::strncmp(address + start + 6, "7F", 2) == 0;
    };
    if (length == 8)
        return lastWordIs127(0);
    if (length == 32) {
        if (std::strncmp(address, "0000000000000000FFFF0000", 24) == 0)
            return lastWordIs127(24);
        return std::strncmp(address, "000000000000000000000000", 24) == 0 &&
               std::strncmp(address + 24, "01000000", 8) == 0;
    }
    return false;
}

std::optional<uid_t> findIn(const char* table, unsigned serverPort, unsigned clientPort)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(table, "re"), std::fclose);
    if (!file)
        return std::nullopt;
    char line[512];
    if (!std::fgets(line, sizeof line, file.get())) // the heading
        return std::nullopt;
    while (std::fgets(line, sizeof line, file.get())) {
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        char local[64], remote[64], state[8], queues[40], timer[40], retransmits[16];
        unsigned long uid = 0;
        if (std::sscanf(line, " %*s %63s %63s %7s %39s %39s %15s %lu", local, remote, state, queues, timer, retransmits,
                        &uid) != 7)
            continue;
        unsigned localPort = 0, remotePort = 0;
        if (!portOf(local, &localPort) || !portOf(remote, &remotePort))
            continue;
        if (localPort == serverPort && remotePort == clientPort && isLoopback(local) && isLoopback(remote))
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> loopbackTcpServerUid(uint16_t serverPort, uint16_t clientPort)
{
    if (std::optional<uid_t> uid = findIn("/proc/net/tcp", serverPort, clientPort))
        return uid;
    return findIn("/proc/net/tcp6", serverPort, clientPort);
}

} // namespace platform
