// The TCP sockets this process listens on (IPv4 and IPv6), asked of each of
// its own socket descriptors: which address and port each one is bound to.
// Lets a test check that the program listens on the loopback address only.
#pragma once

#include <QHostAddress>
#include <QList>

struct ListeningSocket
{
    QHostAddress address;
    quint16 port = 0;
};

QList<ListeningSocket> ownListeningSockets();
// The ones bound to the port.
QList<ListeningSocket> ownListeningSocketsOn(quint16 port);
