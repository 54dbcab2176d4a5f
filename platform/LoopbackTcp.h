// The owner of the far end of a TCP connection to the local machine. A TCP
// peer has no credentials to ask for, but the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6) name the user of every socket.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace platform {

// The uid of the socket of this machine whose local port is serverPort and
// whose remote port is clientPort: the server's end of a connection that
// this process made from clientPort to serverPort on the loopback address.
// Empty when no such socket is listed or the tables cannot be read.
std::optional<uid_t> loopbackTcpServerUid(uint16_t serverPort, uint16_t clientPort);

} // namespace platform
