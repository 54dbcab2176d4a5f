/*
 * Builds legacy profile data in two ways. Valid data starts as keyEntry and look maps, which
 * keyModel and folderModel number and count; fileContent wraps the model, fileBytes serialises it
 * and writeBytes puts it on disk. Damaged data bypasses that route: rawStream hands a bare stream
 * to a callback, modelHeader opens a file with one variant, and withImage places chosen PNG bytes
 * where a pixmap's data belongs. The helpers keep no shared state, but those that make a QPixmap
 * need a QGuiApplication to exist first.
 */
#include "LegacyFixtures.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QMetaType>

#include <functional>

namespace legacytest {

namespace {

// Writes raw stream fields, for files that Qt's writer would never make.
QByteArray rawStream(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    write(stream);
    return bytes;
}

// The start of a file whose "KeyItemModel" is a variant of the type; what
// follows is up to the caller.
void modelHeader(QDataStream& stream, quint32 type)
{
    // Mirrors how QDataStream lays out a one-entry QVariantMap: the count, the key, then the
    // variant's type number and its null flag (0 for not null). The variant's value has to come
    // next.
    stream << quint32(1) << QStringLiteral("KeyItemModel") << type << qint8(0);
}

quint32 crc32Of(const QByteArray& bytes)
{
    // Bitwise CRC-32 as PNG uses it. The mask 0u - (crc & 1u) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is applied without a branch. Empty input returns
    // ~0xffffffff, which is 0.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast stops sign extension: where char is signed, a byte such as 0x89 would otherwise
        // flip the upper 24 bits too.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG header announcing width x height, with correct checksums, followed
// by an empty image data chunk and the end chunk.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The length counts the data alone, while the checksum covers type and data. QDataStream is
    // big-endian by default, as PNG requires, and writeRawData avoids the length prefix that <<
    // would add to a byte array.
    const auto chunk = [&png](const QByteArray& type, const QByteArray& data) {
        QDataStream stream(&png, QIODevice::Append);
        stream << quint32(data.size());
        stream.writeRawData((type + data).constData(), type.size() + data.size());
        stream << crc32Of(type + data);
    };
    QByteArray header;
    // The 13 header bytes: two 4-byte sizes, then bit depth 8, colour type 6 (RGBA) and zero for
    // compression, filter and interlace.
    QDataStream(&header, QIODevice::WriteOnly)
        << width << height << quint8(8) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
    chunk("IHDR", header);
    chunk("IDAT", QByteArray());
    chunk("IEND", QByteArray());
    return png;
}

// A file whose key model holds one pixmap entry with the given PNG bytes.
QByteArray withImage(const QByteArray& png)
{
    // A streamed pixmap is a qint32 of 1 followed directly by the PNG, with no byte length in
    // between. The reader therefore has only the PNG's own structure to tell where the image ends.
    return rawStream([&png](QDataStream& stream) {
        modelHeader(stream, QMetaType::QVariantMap);
        stream << quint32(1) << QStringLiteral("userImg") << quint32(QMetaType::QPixmap) << qint8(0) << qint32(1);
        stream.writeRawData(png.constData(), png.size());
    });
}

} // namespace

QVariantMap keyModel(const QVariantList& entries, const QString& countKey, const QString& pattern)
{
    QVariantMap model;
    model.insert(countKey, entries.size());
    // With the default names, two entries give KeyCnt = 2, keyMap_0 and keyMap_1; an empty list
    // gives only KeyCnt = 0.
    for (int i = 0; i < entries.size(); ++i)
        model.insert(pattern.arg(i), entries[i]);
    return model;
}

QVariantMap folderModel(const QVariantList& entries)
{
    return keyModel(entries, QStringLiteral("childListCnt"), QStringLiteral("childMap_%1"));
}

QVariantMap keyEntry(const QVariant& keyIdx, const QString& type, const QVariantMap& action0,
                     const QVariantMap& action1)
{
    QVariantMap entry{{"keyIdx", keyIdx}, {"actionTypeString", type}};
    if (!action0.isEmpty())
        entry.insert("keyActionMap_0", action0);
    if (!action1.isEmpty())
        entry.insert("keyActionMap_1", action1);
    return entry;
}

QVariantMap look(const QString& text, const QVariant& textAlign, const QPixmap& image)
{
    QVariantMap map;
    if (!text.isEmpty())
        map.insert("text", text);
    // Only an invalid variant is left out, so an alignment of 0 would still be written.
    if (textAlign.isValid())
        map.insert("textAlign", textAlign);
    if (!image.isNull())
        map.insert("userImg", image);
    return map;
}

QPixmap picture(int width, int height, const QColor& color)
{
    QPixmap pixmap(width, height);
    pixmap.fill(color);
    return pixmap;
}

QVariantMap fileContent(const QVariantMap& keyModel)
{
    return QVariantMap{{"KeyItemModel", keyModel}, {"version", 3}};
}

QByteArray fileBytes(const QVariantMap& content)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << content;
    return bytes;
}

bool writeBytes(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    // Truncating keeps an old, longer file from leaving its tail behind. A failed open and a short
    // write both give false, and the file is closed on return, ready for the next reader.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QVariantMap sampleContent()
{
    // Two action maps and two looks make this a key with two states. The alignment 0x84 is Qt's
    // 0x80 (vertical centre) with 0x04 (horizontal centre), which the import test expects back as
    // kTitleAlignmentMiddle.
    QVariantMap hotkey = keyEntry(0, "KAT_HOTKEY_TOGGLE", {{"keyCmd", true}, {"qtKeyCode", 77}, {"nativeCode", 0x4D}},
                                  {{"keyCtrl", true}, {"qtKeyCode", 78}, {"nativeCode", 0x4E}});
    hotkey.insert("keyRenderMap_0", look("Mute", 0x84, picture(40, 20, Qt::red)));
    hotkey.insert("keyRenderMap_1", look("", 0x21, picture(30, 30, Qt::blue)));

    QVariantMap website = keyEntry(1, "KAT_OPEN_WEBSITE", {{"path", "http://127.0.0.1/"}, {"openInBrowser", true}});
    website.insert("keyRenderMap_0", look("Web", {}, picture(10, 10, Qt::green)));
    // The inner folder lies two levels below the top page, to show what the import does with
    // folders inside folders.
    const QVariantMap inner = folderModel({keyEntry(0, "KAT_HOTKEY", {{"qtKeyCode", 65}})});
    const QVariantMap folder = folderModel({keyEntry(0, "KAT_LINK_BUTTON"), website, keyEntry(2, "KAT_FOLDER", inner)});

    // Indexes run row by row, five to a row: 7 is column 2, row 1 and 14 is column 4, row 2. So 15
    // would fall in a fourth row.
    QVariantMap outside = keyEntry(15, "KAT_HOTKEY");
    outside.insert("keyRenderMap_0", look("", {}, picture(8, 8, Qt::yellow)));
    QVariantMap gone = keyEntry(4, "KAT_MACROKEY");
    gone.insert("keyRenderMap_0", look("Gone", {}, picture(8, 8, Qt::yellow)));

    return fileContent(keyModel({hotkey, keyEntry(7, "KAT_FOLDER", folder),
                                 keyEntry(3, "KAT_OBS_TOGGLE_SOURCE", {{"sourceIdStr", "A"}, {"sourceName", "B"}}),
                                 keyEntry(14, "KAT_POST_TWEET", {{"accountId", "42"}}), outside, gone}));
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<DamagedFile> damagedFiles()
{
    std::vector<DamagedFile> files;
    const auto add = [&files](const std::string& label, const QByteArray& bytes) { files.push_back({label, bytes}); };

    add("empty file", QByteArray());
    add("top-level count without entries", rawStream([](QDataStream& s) { s << quint32(0xffffffffu); }));
    add("huge list count", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QVariantList);
            s << quint32(0x7fffffffu);
        }));
    add("huge string list count", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QStringList);
            s << quint32(0xfffffffeu) << QStringLiteral("a");
        }));
    add("huge nested map count", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QVariantMap);
            // The one entry present is well formed, so reading fails only when the second of the
            // announced entries is looked for.
            s << quint32(0x40000000u) << QStringLiteral("KeyCnt") << quint32(QMetaType::Int) << qint8(0) << qint32(1);
        }));
    // A string's length is in bytes and 0xffffffff marks a null string. 0xfffffffe is even and not
    // that marker.
    add("huge key length", rawStream([](QDataStream& s) { s << quint32(1) << quint32(0xfffffffeu) << quint32(0); }));
    // Characters take two bytes each, so 3 cannot be a length; four bytes follow, so the stream is
    // not merely too short.
    add("odd key length", rawStream([](QDataStream& s) { s << quint32(1) << quint32(3) << quint32(0x41414141u); }));
    add("huge byte array", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QByteArray);
            s << quint32(0x7fffffffu) << quint32(0);
        }));
    add("polygon with a huge count", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QPolygon);
            s << quint32(0x7fffffffu);
        }));
    add("user type", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::User);
            // A variant of a user type carries its type name ahead of the value.
            s << QByteArray("QPair<qint64,qint64>") << qint64(1) << qint64(2);
        }));
    add("unknown type number", rawStream([](QDataStream& s) {
            modelHeader(s, 500);
            s << quint32(0);
        }));
    add("maps nested ten thousand deep", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QVariantMap);
            // Each level is a complete one-entry map of 15 bytes, and the final count of 0 closes
            // the innermost one. The stream is well formed at about 150 KB; only its depth is
            // unusual.
            for (int level = 0; level < 10000; ++level)
                s << quint32(1) << QStringLiteral("a") << quint32(QMetaType::QVariantMap) << qint8(0);
            s << quint32(0);
        }));
    add("lists nested ten thousand deep", rawStream([](QDataStream& s) {
            modelHeader(s, QMetaType::QVariantList);
            for (int level = 0; level < 10000; ++level)
                s << quint32(1) << quint32(QMetaType::QVariantList) << qint8(0);
            s << quint32(0);
        }));
    // At four bytes a pixel this announces 40 GB from a file of a few dozen bytes. The 5000 x 1
    // image below needs just 20000 bytes, so it stands out by its width and not by its area.
    add("image of 100000 x 100000 pixels", withImage(pngHeaderOnly(100000, 100000)));
    add("image of 5000 x 1 pixels", withImage(pngHeaderOnly(5000, 1)));
    // The explicit 14 keeps the embedded zero bytes; without it the array would end after 7 bytes.
    add("image that is not a PNG file", withImage(QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)));
    QByteArray corrupted = pngBytes(16, 16);
    // Skips the 4 letters of the type and the 2-byte zlib header, so the change hits compressed
    // data. XOR with a nonzero value always alters the byte, and the chunk's checksum no longer
    // matches.
    const int pixels = corrupted.indexOf("IDAT") + 6;
    corrupted[pixels] = char(corrupted[pixels] ^ 0x5a);
    add("image with damaged data", withImage(corrupted));
    QByteArray longChunk = pngBytes(16, 16);
    // Offset 33 is 8 signature bytes plus the header chunk's 4 + 4 + 13 + 4. It holds the top byte
    // of the next length, which becomes at least 0x7f000000.
    longChunk[33] = char(0x7f); // the length of the chunk after the header
    add("image chunk longer than the file", withImage(longChunk));
    // 40 bytes end inside the second chunk: 33 bytes before it, its 4-byte length and 3 letters of
    // its type.
    add("image cut before its end chunk", withImage(pngBytes(16, 16).left(40)));
    return files;
}

} // namespace legacytest
