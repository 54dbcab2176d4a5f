#include "support/ReservedPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to the loopback address of the family at the port (0: any
// free one), sharing its address; -1 when it cannot be bound (errno tells).
int bindLoopback(int family, quint16 port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    int bound = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bound == 0 && family == AF_INET6)
        bound = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (bound == 0 && family == AF_INET) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } else if (bound == 0) {
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    if (bound != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

ReservedPort::ReservedPort(quint16 port, bool withIPv6) : mPort(port)
{
    // A free port of 127.0.0.1 may be taken on ::1: a few tries find one
    // that is free on both.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (reserve(port, withIPv6) || port != 0)
            return;
    }
}

ReservedPort::~ReservedPort()
{
    release();
}

bool ReservedPort::reserve(quint16 port, bool withIPv6)
{
    const int fd = bindLoopback(AF_INET, port);
    if (fd < 0)
        return false;
    const quint16 bound = boundPort(fd);
    if (withIPv6) {
        const int fd6 = bindLoopback(AF_INET6, bound);
        if (fd6 < 0 && errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) {
            ::close(fd);
            return false;
        }
        mSocket6 = fd6;
    }
    mSocket = fd;
    mPort = bound;
    return true;
}

void ReservedPort::release()
{
    if (mSocket >= 0)
        ::close(mSocket);
    if (mSocket6 >= 0)
        ::close(mSocket6);
    mSocket = -1;
    mSocket6 = -1;
}
