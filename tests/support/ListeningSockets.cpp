#include "support/ListeningSockets.h"

#include <QDir>
#include <QFile>

#include <netinet/in.h>
#include <sys/socket.h>

QList<ListeningSocket> ownListeningSockets()
{
    // The descriptors themselves rather than the system's connection
    // tables, which other processes change while they are read.
    QList<ListeningSocket> listening;
    for (const QFileInfo& entry : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (!QFile::symLinkTarget(entry.filePath()).contains(QLatin1String("socket:[")))
            continue;
        bool ok = false;
        const int fd = entry.fileName().toInt(&ok);
        int value = 0;
        socklen_t length = sizeof(value);
        if (!ok || ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &value, &length) != 0 || value != IPPROTO_TCP)
            continue;
        length = sizeof(value);
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0)
            continue;
        sockaddr_storage address = {};
        length = sizeof(address);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        ListeningSocket socket;
        socket.address = QHostAddress(reinterpret_cast<const sockaddr*>(&address));
        socket.port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                                                    : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        listening << socket;
    }
    return listening;
}

QList<ListeningSocket> ownListeningSocketsOn(quint16 port)
{
    QList<ListeningSocket> on;
    for (const ListeningSocket& socket : ownListeningSockets()) {
        if (socket.port == port)
            on << socket;
    }
    return on;
}
