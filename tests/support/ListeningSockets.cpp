#include "support/ListeningSockets.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// "0100007F:1F90" (IPv4) or 32 hex digits (IPv6) and the port: each 32-bit
// word of the address is printed as the machine reads it, which on the
// little-endian machines the tests run on reverses its bytes.
bool parseEndpoint(const QByteArray& text, ListeningSocket* socket)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 2)
        return false;
    bool ok = false;
    socket->port = quint16(parts[1].toUInt(&ok, 16));
    if (!ok)
        return false;
    const QByteArray raw = QByteArray::fromHex(parts[0]);
    if (raw.size() == 4) {
        // Printed as a host-order (little-endian) word: the bytes reversed.
        const quint32 value = quint32(quint8(raw[3])) << 24 | quint32(quint8(raw[2])) << 16 |
                              quint32(quint8(raw[1])) << 8 | quint32(quint8(raw[0]));
        socket->address = QHostAddress(value);
        return true;
    }
    if (raw.size() == 16) {
        Q_IPV6ADDR address;
        for (int word = 0; word < 4; ++word) {
            // Each 32-bit word was printed in host (little-endian) order.
            for (int byte = 0; byte < 4; ++byte)
                address[word * 4 + byte] = quint8(raw[word * 4 + 3 - byte]);
        }
        socket->address = QHostAddress(address);
        return true;
    }
    return false;
}

} // namespace

QList<ListeningSocket> ownListeningSockets()
{
    QSet<QByteArray> own;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(QFile::symLinkTarget(fd.filePath()));
        if (link.contains("socket:["))
            own.insert(link.mid(link.indexOf('[') + 1).chopped(1));
    }
    QList<ListeningSocket> listening;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            ListeningSocket socket;
            if (fields.size() > 9 && fields[3] == "0A" && own.contains(fields[9]) && parseEndpoint(fields[1], &socket))
                listening << socket;
        }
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
