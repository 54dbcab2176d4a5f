// A loopback TCP port that stays the test's own: a socket bound to
// 127.0.0.1 (and, when asked, one bound to ::1 as well) that never listens.
// A connection to the port is refused, and while the object lives no other
// server of the machine (another test running beside this one) gets the
// port: the kernel never hands it to a bind for "any port" and refuses a
// plain bind to it. A server of the test may still listen there, since the
// socket shares its address as QTcpServer does (SO_REUSEADDR).
#pragma once

#include <QtGlobal>

class ReservedPort
{
public:
    // The given port, or a free one for 0. With withIPv6 the port is held on
    // ::1 too (where the machine has IPv6): a listener for "localhost" takes
    // both addresses.
    explicit ReservedPort(quint16 port = 0, bool withIPv6 = false);
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    // Whether the port could be bound.
    bool isValid() const { return mSocket >= 0; }
    // The port (the one asked for when it could not be bound).
    quint16 port() const { return mPort; }

private:
    bool reserve(quint16 port, bool withIPv6);
    void release();

    int mSocket = -1;
    int mSocket6 = -1;
    quint16 mPort = 0;
};
