/*
 * Turns a legacy key model into profile pages on disk, in two steps. The Read functions fill a
 * KTXLegacyProfile with a name and a key model, taken from a settings map or from an ".iic" file
 * parsed by LegacyStreamReader. ConvertToProfile then has ConvertKeyModel build the pages in
 * memory, with one recursion for folder keys, while the record's Folders and Images collect what
 * must exist on disk. Nothing is written until writeConvertedProfile runs, and a failure there
 * removes the page folder again. Tables indexed by the old action number choose the new identifier
 * and the settings fields.
 */
#include "profiles/KTXProfileLegacyParser.h"

#include "foundation/DebugLog.h"
#include "foundation/orv/OrvFile.h"
#include "foundation/orv/OrvGuid.h"
#include "profiles/KTXPluginManager.h"
#include "profiles/KTXProfileManager.h"
#include "profiles/KTXProfileParser.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

ORV_DBG_MODULE("KTXProfileLegacyParser")

namespace {

using json = nlohmann::json;

constexpr char kSubProfilesFolderName[] = "Profiles";
constexpr char kManifestVersion[] = "1.0";
// 5 columns by 3 rows give 15 keys, so valid key indexes run from 0 to 14.
constexpr int kKeyCount = KTXProfileKeyGrid::columns * KTXProfileKeyGrid::rows;

// --- Reading an ".iic" file ---------------------------------------------------

// The fewest bytes that one element of a container takes in the stream: a
// variant is at least its type and its null flag, a string at least its
// length.
constexpr qint64 kMinVariantBytes = 5;
// A key of at least 4 bytes and a value of at least 5 make 9 bytes the least a map entry can take.
constexpr qint64 kMinStringBytes = 4;
constexpr qint64 kMinMapEntryBytes = kMinStringBytes + kMinVariantBytes;

// Value types whose stream form has a fixed size or a length that Qt reads in
// bounded steps; Qt's own reader takes them. Containers and images are read
// here, everything else is refused.
bool isPlainValueType(quint32 type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QColor:
        return true;
    default:
        return false;
    }
}

// PNG stores its numbers with the highest byte first. The bytes are read as unsigned so that
// values from 0x80 up are not sign-extended; 00 00 01 2C gives 300.
quint32 bigEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Reads the variant map that an ".iic" file begins with, in the layout that
// QDataStream writes at Qt's default version, without trusting any count or
// size in it: every count is checked against the bytes left before anything
// is read for it, nesting and images are limited, and the first fault ends
// the read.
class LegacyStreamReader
{
public:
    // The stream is tied to mBuffer here, which works because mBuffer is declared, and so
    // constructed, before mStream.
    explicit LegacyStreamReader(const QByteArray& data) : mData(data), mStream(&mBuffer)
    {
        mBuffer.setData(mData);
        mBuffer.open(QIODevice::ReadOnly);
    }

    // The outermost map counts as level 1 of the nesting limit.
    bool ReadMap(QVariantMap& map) { return readKeyedBody(map, 1); }
    const std::string& Error() const { return mError; }

private:
    // QDataStream reads no further ahead than it needs, so the buffer's position is also the parse
    // position. Error messages and the image code rely on this.
    qint64 offset() const { return mBuffer.pos(); }
    qint64 left() const { return mBuffer.size() - mBuffer.pos(); }

    bool fail(const std::string& why)
    {
        // The first reason is kept, since a later one could only be a consequence of it. The
        // result is always false so that callers can return the call directly.
        if (mError.empty())
            mError = why;
        return false;
    }
    bool streamFault(qint64 at)
    {
        // A read past the end means a truncated file; any other bad status is reported as damage.
        // The position given is where the failed element began.
        return fail(mStream.status() == QDataStream::ReadPastEnd ? "it ends early (at byte " + std::to_string(at) + ")"
                                                                 : "it is damaged at byte " + std::to_string(at));
    }
    bool checkDepth(int depth)
    {
        // Each container level is also a level of C++ recursion, so this limit bounds the use of
        // the stack.
        if (depth > kMaxLegacyNesting)
            return fail("it is nested deeper than " + std::to_string(kMaxLegacyNesting) + " levels at byte " +
                        std::to_string(offset()));
        return true;
    }
    bool readCount(quint32& count, qint64 minBytesEach)
    {
        const qint64 at = offset();
        mStream >> count;
        if (mStream.status() != QDataStream::Ok)
            return streamFault(at);
        // Dividing the bytes left avoids an overflow that multiplying the count might cause. With
        // 100 bytes left and 9 bytes per map entry, a count of 11 passes and 12 is refused.
        if (qint64(count) > left() / minBytesEach)
            return fail("the count " + std::to_string(count) + " at byte " + std::to_string(at) +
                        " is larger than the rest of the file can hold");
        return true;
    }
    bool readString(QString& text)
    {
        const qint64 at = offset();
        mStream >> text;
        // streamFault returns false, so the expression is true only after a good read.
        return mStream.status() == QDataStream::Ok || streamFault(at);
    }

    // The body of a QVariantMap or QVariantHash: a count, then key and value
    // pairs. Qt keeps equal keys side by side and answers with the one read
    // last; only that one matters here.
    template <typename Map> bool readKeyedBody(Map& map, int depth)
    {
        quint32 count = 0;
        if (!checkDepth(depth) || !readCount(count, kMinMapEntryBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            QVariant value;
            // The value gets the depth of this container; readVariant adds one level when the
            // value is itself a container.
            if (!readString(key) || !readVariant(value, depth))
                return false;
            // insert replaces the value of an equal key, so the last pair read wins.
            map.insert(key, value);
        }
        return true;
    }

    bool readListBody(QVariantList& list, int depth)
    {
        quint32 count = 0;
        if (!checkDepth(depth) || !readCount(count, kMinVariantBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QVariant value;
            if (!readVariant(value, depth))
                return false;
            list.append(value);
        }
        return true;
    }

    bool readStringListBody(QStringList& list)
    {
        quint32 count = 0;
        // No depth is needed here, because a string list cannot contain another container.
        if (!readCount(count, kMinStringBytes))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            if (!readString(text))
                return false;
            list.append(text);
        }
        return true;
    }

    // An image as QDataStream writes it: a non-zero marker and a PNG file, or
    // a zero marker for a null image. The PNG's chunks are walked first, so
    // that a truncated file or an oversized picture is refused before it is
    // decoded.
    bool readImage(QImage& image)
    {
        const qint64 markerAt = offset();
        qint32 marker = 0;
        mStream >> marker;
        if (mStream.status() != QDataStream::Ok)
            return streamFault(markerAt);
        if (marker == 0) {
            image = QImage();
            return true;
        }
        static const char kSignature[] = "\x89PNG\r\n\x1a\n";
        // The PNG data begins right after the four marker bytes. start stays fixed as the base for
        // the message and for cutting out the file below.
        const qint64 start = offset();
        const std::string where = " (image at byte " + std::to_string(start) + ")";
        // The size is tested first, so that memcmp does not read beyond the data.
        if (left() < 8 || memcmp(mData.constData() + start, kSignature, 8) != 0)
            return fail("it holds an image that is not a PNG file" + where);
        qint64 at = start + 8;
        quint32 width = 0;
        quint32 height = 0;
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so even an
        // empty one takes 12 bytes. The loop ends at IEND or with an error, and every round moves
        // forward by at least 12.
        for (bool first = true;; first = false) {
            if (mData.size() - at < 12)
                return fail("it ends inside an image" + where);
            const quint32 length = bigEndian32(mData.constData() + at);
            const QByteArray type(mData.constData() + at + 4, 4);
            // PNG allows chunk lengths up to 0x7fffffff. The 12 bytes were found to be present
            // above, so the subtraction cannot go below zero.
            if (length > 0x7fffffffu || mData.size() - at - 12 < qint64(length))
                return fail("it ends inside an image" + where);
            if (first) {
                // The first chunk must be the header with its 13 data bytes. Only after this test
                // are the width and height, at offsets 8 and 12 of the chunk, known to be inside
                // the data.
                if (type != "IHDR" || length != 13)
                    return fail("it holds a damaged image" + where);
                width = bigEndian32(mData.constData() + at + 8);
                height = bigEndian32(mData.constData() + at + 12);
                // Each side is limited on its own and the area as well. The product is formed in
                // 64 bits, because two 32-bit sides could overflow a 32-bit result.
                if (width == 0 || height == 0 || width > quint32(kMaxLegacyImageSide) ||
                    height > quint32(kMaxLegacyImageSide) || qint64(width) * height > kMaxLegacyImagePixels)
                    return fail("it holds an image of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels, more than a key image may have" + where);
                // The sum covers all images of one file, so many small pictures cannot together
                // exceed what a single check per image would let pass.
                if (mPixels + qint64(width) * height > kMaxLegacyTotalImagePixels)
                    return fail("its images hold more than " + std::to_string(kMaxLegacyTotalImagePixels) + " pixels" +
                                where);
            }
            // Moves past the length, type, data and checksum. After IEND, at is the first byte
            // behind the image.
            at += 12 + qint64(length);
            if (type == "IEND")
                break;
        }
        QBuffer png;
        // fromRawData shares the bytes instead of copying them. That holds because mData is
        // constant and outlives this buffer.
        png.setData(QByteArray::fromRawData(mData.constData() + start, int(at - start)));
        png.open(QIODevice::ReadOnly);
        QImageReader reader(&png, "png");
        // Without this the reader might choose a decoder by the content; the format named above is
        // the only one wanted.
        reader.setAutoDetectImageFormat(false);
        image = reader.read();
        // The decoded size must agree with the header, because the limits were checked against the
        // header's numbers.
        if (image.isNull() || image.width() != int(width) || image.height() != int(height))
            return fail("it holds a damaged image" + where);
        // Counted only after a successful decode; a null image adds nothing to the total.
        mPixels += qint64(width) * height;
        // The decoder worked on its own buffer, so the main one still stands at the start of the
        // image and has to be moved on by hand.
        mBuffer.seek(at);
        return true;
    }

    // Reads the type number and null flag, then picks a reader for the body. Containers come back
    // here for their elements, which makes this the centre of the recursion.
    bool readVariant(QVariant& value, int depth)
    {
        const qint64 start = offset();
        quint32 type = 0;
        qint8 isNull = 0;
        mStream >> type >> isNull;
        if (mStream.status() != QDataStream::Ok)
            return streamFault(start);
        switch (type) {
        // An invalid variant has no body in this layout, so nothing follows its five bytes.
        case QMetaType::UnknownType:
            value = QVariant();
            return true;
        case QMetaType::QVariantMap: {
            QVariantMap map;
            // The nested map is one level deeper than the container that holds it; readKeyedBody
            // checks the limit before it reads the count.
            if (!readKeyedBody(map, depth + 1))
                return false;
            value = map;
            return true;
        }
        case QMetaType::QVariantHash: {
            QVariantHash hash;
            if (!readKeyedBody(hash, depth + 1))
                return false;
            value = hash;
            return true;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            if (!readListBody(list, depth + 1))
                return false;
            value = list;
            return true;
        }
        case QMetaType::QStringList: {
            QStringList list;
            if (!readStringListBody(list))
                return false;
            value = list;
            return true;
        }
        case QMetaType::QPixmap:
        case QMetaType::QImage: {
            QImage image;
            if (!readImage(image))
                return false;
            // The type of the stored value is kept, pixmap or image. Creating a QPixmap needs a
            // running QGuiApplication, so such a file cannot be read before one exists.
            value = type == QMetaType::QPixmap ? QVariant(QPixmap::fromImage(image)) : QVariant(image);
            return true;
        }
        default:
            if (!isPlainValueType(type))
                return fail("it holds a value of the unsupported type " + std::to_string(type) + " at byte " +
                            std::to_string(start));
            // Qt reads the whole variant again, type and null flag included.
            mBuffer.seek(start);
            mStream >> value;
            // The status is tested after the second read, because the header alone was good the
            // first time.
            return mStream.status() == QDataStream::Ok || streamFault(start);
        }
    }

    // The order of the next three members matters: the buffer refers to the data and the stream to
    // the buffer. Destruction runs the other way round, so neither outlives what it uses.
    const QByteArray mData;
    QBuffer mBuffer;
    QDataStream mStream;
    // Pixels of all images decoded so far, compared with the limit for the whole file.
    qint64 mPixels = 0;
    std::string mError;
};

// Reads the variant map at the start of the ".iic" file at path; false with
// the reason in *error.
bool readLegacyFile(const std::string& path, QVariantMap* map, std::string* error)
{
    // Not blocking: a FIFO given as the file must not stall the program.
    const int descriptor = OrvFile_Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    // errno is read at once, before another call can change it.
    if (descriptor < 0) {
        *error = std::string("it cannot be opened: ") + strerror(errno);
        return false;
    }
    struct stat info = {};
    // The open descriptor is examined, not the path, so the file tested is the one read even if
    // the path is replaced in between.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        *error = "it is not a regular file";
        return false;
    }
    // Tested before reading, as the whole file is loaded into memory. Until QFile takes the
    // descriptor over, each early return has to close it.
    if (info.st_size > kMaxLegacyFileSize) {
        close(descriptor);
        *error = "it is larger than " + std::to_string(kMaxLegacyFileSize) + " bytes";
        return false;
    }
    QFile file;
    // From a successful open on, the QFile closes the descriptor, also on the returns below. When
    // open fails the descriptor still belongs to this function.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(descriptor);
        *error = "it cannot be opened: " + file.errorString().toStdString();
        return false;
    }
    const QByteArray data = file.read(info.st_size);
    // A file that shrinks after fstat delivers fewer bytes than announced and is refused instead
    // of being parsed in part.
    if (file.error() != QFileDevice::NoError || data.size() != info.st_size) {
        *error = "it cannot be read: " + file.errorString().toStdString();
        return false;
    }
    LegacyStreamReader reader(data);
    // Only the map at the start is read; bytes after it are ignored. On failure *map may already
    // hold the entries read before the fault.
    if (!reader.ReadMap(*map)) {
        *error = reader.Error();
        return false;
    }
    return true;
}

// --- Converting a key model -------------------------------------------------

// The old action kinds: number = index.
struct LegacyType
{
    const char* name;       // nullptr: the number has no name
    const char* identifier; // "": the kind no longer exists
};
// The position of a row is its old number, so rows must not be moved or removed, and
// LegacyTypeNumber has to match. Row 7, "KAT_OBS_TOGGLE_SOURCE", is kTypeObsSource, for example.
// The unnamed row 22 only keeps the later numbers in place.
const std::array<LegacyType, 41> kLegacyTypes = {{
    {"KAT_FOLDER", kOpenChildActionUUID},
    {"KAT_LINK_BUTTON", "com.korvain.tessalypad.profile.backtoparent"},
    {"KAT_OBS_SECLECT_SCENE", "com.korvain.tessalypad.obs.scene"},
    {"KAT_OBS_TOGGLE_MIC", ""},
    {"KAT_OBS_TOGGLE_AUDIO", ""},
    {"KAT_OBS_TOGGLE_MIXER_AUDIO", "com.korvain.tessalypad.obs.mixeraudio"},
    {"KAT_OBS_TOGGLE_IMAGE", ""},
    {"KAT_OBS_TOGGLE_SOURCE", "com.korvain.tessalypad.obs.source"},
    {"KAT_POST_TWEET", "com.korvain.tessalypad.twitter.tweet"},
    {"KAT_TWITCH_POST_CHAT_MSG", "com.korvain.tessalypad.twitch.chatmessage"},
    {"KAT_TWITCH_SHOW_VIEWER", "com.korvain.tessalypad.twitch.viewers"},
    {"KAT_TWITCH_CTRL_SUBSCRIBER_MODE", "com.korvain.tessalypad.twitch.subchat"},
    {"KAT_TWITCH_SLOW_CHAT", "com.korvain.tessalypad.twitch.slowchat"},
    {"KAT_TWITCH_FOLLOWERS_ONLY_CHAT", "com.korvain.tessalypad.twitch.followerschat"},
    {"KAT_TWITCH_EMOTE_ONLY_CHAT", "com.korvain.tessalypad.twitch.emotechat"},
    {"KAT_HOTKEY", "com.korvain.tessalypad.system.hotkey"},
    {"KAT_HOTKEY_TOGGLE", "com.korvain.tessalypad.system.hotkeyswitch"},
    {"KAT_MACROKEY", ""},
    {"KAT_EXE_APP_FILE", "com.korvain.tessalypad.system.open"},
    {"KAT_OPEN_WEBSITE", "com.korvain.tessalypad.system.website"},
    {"KAT_PAST_STRING", ""},
    {"KAT_REMINDER", ""},
    {nullptr, ""},
    {"KAT_MULTIMEDIA", "com.korvain.tessalypad.system.multimedia"},
    {"KAT_REKORDO_VUE_SECLECT_SCENE", "com.korvain.tessalypad.rekordovue.scene"},
    {"KAT_REKORDO_VUE_TOGGLE_RECORDING", "com.korvain.tessalypad.rekordovue.record"},
    {"KAT_REKORDO_VUE_TOGGLE_STREAMING", "com.korvain.tessalypad.rekordovue.stream"},
    {"KAT_REKORDO_VUE_TOGGLE_LIVE_COMMENTARY", "com.korvain.tessalypad.rekordovue.livecommentary"},
    {"KAT_REKORDO_VUE_TAKE_SCREENSHOT", "com.korvain.tessalypad.rekordovue.screenshot"},
    {"KAT_REKORDO_VUE_SAVE_BACKSNAP_RECORDING", "com.korvain.tessalypad.rekordovue.backsnaprecord"},
    {"KAT_TIPEEE_STREAM_TOGGLE_SCENE_ELEMENT", "com.korvain.tessalypad.tipeeestream.sceneelement"},
    {"KAT_TWITCH_PLAY_AD", "com.korvain.tessalypad.twitch.playad"},
    {"KAT_TWITCH_SET_STREAM_TITLE_AND_GAME", "com.korvain.tessalypad.twitch.streamtitle"},
    {"KAT_XSPLIT_SCENE", "com.korvain.tessalypad.xsplit.scene"},
    {"KAT_XSPLIT_SOURCE", "com.korvain.tessalypad.xsplit.source"},
    {"KAT_XSPLIT_MEDIA_SOURCE", "com.korvain.tessalypad.xsplit.mediasource"},
    {"KAT_XSPLIT_RECORD", "com.korvain.tessalypad.xsplit.record"},
    {"KAT_XSPLIT_SCREENSHOT", "com.korvain.tessalypad.xsplit.screenshot"},
    {"KAT_XSPLIT_OUTPUT", "com.korvain.tessalypad.xsplit.output"},
    {"KAT_XSPLIT_MICROPHONE", "com.korvain.tessalypad.xsplit.microphone"},
    {"KAT_XSPLIT_SPEAKERS", "com.korvain.tessalypad.xsplit.speakers"},
}};

// Names for the rows of kLegacyTypes that the conversion treats by kind. The First and Last values
// are both part of their range, so the Twitch range 9 to 14 covers six kinds.
enum LegacyTypeNumber
{
    kTypeFolder = 0,
    kTypeLink = 1,
    kTypeObsScene = 2,
    kTypeObsMixerAudio = 5,
    kTypeObsSource = 7,
    kTypeTweet = 8,
    kTypeTwitchFirst = 9,
    kTypeTwitchLast = 14,
    kTypeHotkey = 15,
    kTypeHotkeyToggle = 16,
    kTypeOpenFile = 18,
    kTypeWebsite = 19,
    kTypeMultimedia = 23,
    kTypeRekordoVueFirst = 24,
    kTypeRekordoVueLast = 29,
    kTypeTipeee = 30,
    kTypeTwitchPlayAd = 31,
    kTypeTwitchStreamTitle = 32,
    kTypeXSplitFirst = 33,
    kTypeXSplitLast = 40,
};

// How an old setting turns into a new one.
enum class FieldType
{
    Text,     // the variant's text as UTF-8
    Integer,  // signed 32 bits
    Unsigned, // unsigned 32 bits
    Boolean,
};

// One row of a conversion table: convertFields looks up oldKey in the old action map and stores
// the result under newKey.
struct SettingsField
{
    const char* newKey;
    const char* oldKey;
    FieldType type;
};

using FieldList = std::vector<SettingsField>;

const FieldList kObsFields = {{"sceneCollectionName", "sceneCollectionName", FieldType::Text},
                              {"sceneName", "sceneName", FieldType::Text},
                              // The two source fields were stored crosswise.
                              {"sourceName", "sourceIdStr", FieldType::Text},
                              {"sourceIdStr", "sourceName", FieldType::Text}};
const FieldList kTweetFields = {{"accountId", "accountId", FieldType::Text}, {"msg", "msg", FieldType::Text}};
// Shared by several kinds, so a key receives all seven fields even when its own kind uses only
// some of them.
const FieldList kTwitchFields = {
    {"accountId", "accountId", FieldType::Text},        {"msg", "msg", FieldType::Text},
    {"slowSec", "slowSec", FieldType::Integer},         {"commercialLength", "commercialLength", FieldType::Integer},
    {"followersMin", "followersMin", FieldType::Text},  {"ChannelGameTitle", "ChannelGameTitle", FieldType::Text},
    {"ChannelStatus", "ChannelStatus", FieldType::Text}};
// The key names differ only in case, and the lookup is case-sensitive: "qtKeyCode" is read and
// "QTKeyCode" is written.
const FieldList kHotkeyFields = {
    {"KeyCmd", "keyCmd", FieldType::Boolean},       {"KeyOption", "keyOption", FieldType::Boolean},
    {"KeyCtrl", "keyCtrl", FieldType::Boolean},     {"KeyShift", "keyShift", FieldType::Boolean},
    {"QTKeyCode", "qtKeyCode", FieldType::Integer}, {"NativeCode", "nativeCode", FieldType::Integer}};
const FieldList kOpenFields = {{"path", "path", FieldType::Text},
                               {"openInBrowser", "openInBrowser", FieldType::Boolean}};
const FieldList kIndexFields = {{"actionIdx", "actionIdx", FieldType::Integer}};
const FieldList kTipeeeFields = {{"accountId", "accountId", FieldType::Text},
                                 {"sceneId", "sceneId", FieldType::Integer},
                                 {"sourceId", "sourceId", FieldType::Integer}};
const FieldList kXSplitFields = {{"sceneName", "sceneName", FieldType::Text},
                                 {"sceneIndex", "sceneIndex", FieldType::Unsigned},
                                 {"sourceName", "sourceName", FieldType::Text},
                                 {"sourceID", "sourceID", FieldType::Text},
                                 {"toggleLinkedSources", "toggleLinkedSources", FieldType::Boolean},
                                 {"outputName", "outputName", FieldType::Text},
                                 {"pushToTalk", "pushToTalk", FieldType::Boolean}};

// These two kinds keep their settings in a "Hotkeys" array and may fill it from two action maps;
// the other kinds use flat fields.
bool isHotkey(int type)
{
    return type == kTypeHotkey || type == kTypeHotkeyToggle;
}

// The plain settings fields of a kind; null for kinds without them.
const FieldList* settingsFieldsOf(int type)
{
    // Kinds without an identifier, such as 3, 4 and 6, are dropped before their settings are
    // converted, so they need no table here.
    if (type == kTypeObsScene || type == kTypeObsMixerAudio || type == kTypeObsSource)
        return &kObsFields;
    if (type == kTypeTweet)
        return &kTweetFields;
    if ((type >= kTypeTwitchFirst && type <= kTypeTwitchLast) || type == kTypeTwitchPlayAd ||
        type == kTypeTwitchStreamTitle)
        return &kTwitchFields;
    if (type == kTypeOpenFile || type == kTypeWebsite)
        return &kOpenFields;
    if (type == kTypeMultimedia || (type >= kTypeRekordoVueFirst && type <= kTypeRekordoVueLast))
        return &kIndexFields;
    if (type == kTypeTipeee)
        return &kTipeeeFields;
    if (type >= kTypeXSplitFirst && type <= kTypeXSplitLast)
        return &kXSplitFields;
    // Reached by folders, links and hotkeys, among others. Their settings, if any, are set by
    // separate code.
    return nullptr;
}

// Every field is written, an absent old key giving "", 0 or false.
void convertFields(const FieldList& fields, const QVariantMap& actionMap, json& target)
{
    for (const SettingsField& field : fields) {
        // Looking up an absent key gives an invalid variant, and the conversions below turn that
        // into the default of the field's type.
        const QVariant value = actionMap.value(QString::fromLatin1(field.oldKey));
        switch (field.type) {
        case FieldType::Text:
            target[field.newKey] = value.toString().toStdString();
            break;
        case FieldType::Integer:
            // Text that spells no number becomes 0 here, the same as an absent value.
            target[field.newKey] = value.toInt();
            break;
        case FieldType::Unsigned:
            target[field.newKey] = value.toUInt();
            break;
        case FieldType::Boolean:
            target[field.newKey] = value.toBool();
            break;
        }
    }
}

// Adds what one action map of an entry gives to the settings.
void convertActionMap(int type, const QVariantMap& actionMap, json& settings)
{
    if (isHotkey(type)) {
        // The array is created by the first call and kept by the second, so the hotkeys stand in
        // the order in which the action maps are passed in.
        if (!settings.contains("Hotkeys") || !settings["Hotkeys"].is_array())
            settings["Hotkeys"] = json::array();
        json hotkey = json::object();
        // Collected in an object of its own, so that a second hotkey does not overwrite the fields
        // of the first.
        convertFields(kHotkeyFields, actionMap, hotkey);
        settings["Hotkeys"].push_back(std::move(hotkey));
        return;
    }
    // The fields go straight into the settings object; a kind without a table leaves it unchanged.
    if (const FieldList* fields = settingsFieldsOf(type))
        convertFields(*fields, actionMap, settings);
}

// The number of entries a model's count announces; false when the count is
// not of an integer type. Only compared, never used to size anything.
bool entryCount(const QVariant& value, uint64_t* count)
{
    // The stored type decides, so a count given as text, a Boolean or a floating-point number is
    // refused even if it could be converted.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        // A negative count becomes 0 rather than a huge unsigned number, and then no entry number
        // lies below it.
        const qlonglong number = value.toLongLong();
        *count = number > 0 ? uint64_t(number) : 0;
        return true;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        *count = value.toULongLong();
        return true;
    default:
        return false;
    }
}

// The entry number that text spells in decimal without leading zeros.
bool canonicalNumber(const QStringRef& text, uint64_t* number)
{
    // 20 digits is the length of the largest 64-bit number. Refusing leading zeros gives each
    // number one spelling: "0" and "7" pass, "07" does not.
    if (text.isEmpty() || text.size() > 20 || (text.size() > 1 && text.at(0) == QLatin1Char('0')))
        return false;
    uint64_t value = 0;
    for (const QChar c : text) {
        // Only the ASCII digits count; digits of other scripts are refused.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        const uint64_t digit = uint64_t(c.unicode() - '0');
        // Tests for overflow before it can happen. The largest value is 18446744073709551615:
        // after 1844674407370955161 a final digit 5 still fits, while 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

// The keys of the model's entries numbered 0 to count - 1, in number order.
// Found by looking at the keys the model holds, so that a count far larger
// than the model costs nothing.
std::vector<QString> entryKeysOf(const QVariantMap& model, const QString& pattern, uint64_t count)
{
    // The pattern must contain "%1". "keyMap_%1" gives the prefix "keyMap_" and an empty suffix;
    // the 2 skips the placeholder itself.
    const int placeholder = pattern.indexOf(QLatin1String("%1"));
    const QString prefix = pattern.left(placeholder);
    const QString suffix = pattern.mid(placeholder + 2);
    std::vector<std::pair<uint64_t, QString>> numbered;
    for (auto key = model.keyBegin(); key != model.keyEnd(); ++key) {
        // The key must be longer than prefix and suffix together, which leaves at least one
        // character for the number and keeps the two from overlapping.
        if (key->size() <= prefix.size() + suffix.size() || !key->startsWith(prefix) || !key->endsWith(suffix))
            continue;
        uint64_t number = 0;
        // midRef is a view into the key, so no string is copied for keys that turn out not to
        // match.
        if (canonicalNumber(key->midRef(prefix.size(), key->size() - prefix.size() - suffix.size()), &number) &&
            number < count)
            numbered.emplace_back(number, *key);
    }
    // The map orders its keys as text, with "keyMap_10" before "keyMap_2". Sorting by number puts
    // 2 first, which matters because a later entry replaces an earlier one on the same key.
    std::sort(numbered.begin(), numbered.end());
    // A QMap can hold equal keys. One mention is enough, as the caller looks the value up by key
    // and would convert the same entry twice.
    numbered.erase(std::unique(numbered.begin(), numbered.end()), numbered.end());
    std::vector<QString> keys;
    keys.reserve(numbered.size());
    for (auto& entry : numbered)
        keys.push_back(std::move(entry.second));
    return keys;
}

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// The properties of one state from its look map; the custom image is
// recorded for writing below pageFolder.
std::map<std::string, std::string> convertLook(const QVariantMap& look, KTXKeyPosition position, int state,
                                               const std::string& pageFolder, KTXLegacyProfile& record)
{
    std::map<std::string, std::string> properties;
    const auto image = look.constFind(QStringLiteral("userImg"));
    if (image != look.constEnd()) {
        // A value that cannot be given as a pixmap yields a null one, and the image is then left
        // out.
        const QPixmap pixmap = image->value<QPixmap>();
        std::string keyFolder;
        std::string imagesFolder;
        std::string imagePath;
        const std::string fileName = "state" + std::to_string(state) + ".png";
        // All three paths must be built before anything is recorded. If one fails, the state loses
        // only its image; the title and alignment below are still converted.
        if (!pixmap.isNull() &&
            OrvFile_JoinCheckedName(pageFolder, KTXProfile::KeyCoordinateString(position), &keyFolder) &&
            OrvFile_JoinCheckedName(keyFolder, kCustomImagesFolderName, &imagesFolder) &&
            OrvFile_JoinCheckedName(imagesFolder, fileName, &imagePath)) {
            // Only the keys of Folders matter, so the value stays invalid. Two states of one key
            // name the same folders and leave one entry each.
            record.Folders.insert(fromStd(keyFolder), QVariant());
            record.Folders.insert(fromStd(imagesFolder), QVariant());
            // The property holds just the file name, "state1.png" for state 1, while Images is
            // keyed by the full path to write.
            properties[kStatePropertyImage] = fileName;
            record.Images.insert(fromStd(imagePath), pixmap);
        }
    }
    const QString title = look.value(QStringLiteral("text")).toString();
    // An empty title is not stored, since GetStateProperty answers "" for an absent one anyway.
    if (!title.isEmpty())
        properties[kStatePropertyTitle] = title.toStdString();
    const auto alignment = look.constFind(QStringLiteral("textAlign"));
    if (alignment != look.constEnd()) {
        bool isNumber = false;
        // The old value is a set of Qt alignment flags, with the top flag tested first.
        // Qt::AlignCenter contains AlignVCenter and gives "middle"; flags with neither give
        // "bottom". A value that is no number stores nothing.
        const int flags = alignment->toInt(&isNumber);
        if (isNumber)
            properties[kStatePropertyTitleAlignment] = (flags & Qt::AlignTop)       ? "top"
                                                       : (flags & Qt::AlignVCenter) ? "middle"
                                                                                    : "bottom";
    }
    return properties;
}

// Writes the converted page, its sub-profiles and the recorded images;
// false with the reason in *failure at the first thing that cannot be written.
bool writeConvertedProfile(const KTXProfile& page, const KTXLegacyProfile& record, std::string* failure)
{
    // The folder has to exist before the manifest can be saved in it. On any failure what was
    // written so far stays in place; ConvertToProfile removes it.
    if (!OrvFile_MakeDirectory(page.Folder, true)) {
        *failure = "cannot create the folder " + page.Folder;
        return false;
    }
    if (!page.Save()) {
        *failure = "cannot save the manifest in " + page.Folder;
        return false;
    }
    // A page without folder keys gets no sub-profile folder.
    if (!page.GetSubProfiles().empty()) {
        std::string subProfileFolder;
        if (!OrvFile_JoinCheckedName(page.Folder, kSubProfilesFolderName, &subProfileFolder) ||
            !OrvFile_MakeDirectory(subProfileFolder, true)) {
            *failure = "cannot create the sub-profile folder of " + page.Folder;
            return false;
        }
        // One level is enough, because ConvertKeyModel gives a sub-profile no sub-profiles of its
        // own.
        for (const KTXProfile* subProfile : page.GetSubProfiles()) {
            if (!OrvFile_MakeDirectory(subProfile->Folder, true) || !subProfile->Save()) {
                *failure = "cannot write the sub-profile " + subProfile->Folder;
                return false;
            }
        }
    }
    // The record was shared by the page and its sub-profiles during conversion, so this covers the
    // key folders of all of them. The images below need these folders.
    for (auto folder = record.Folders.keyBegin(); folder != record.Folders.keyEnd(); ++folder) {
        if (!OrvFile_MakeDirectory(folder->toStdString(), true)) {
            *failure = "cannot create the folder " + folder->toStdString();
            return false;
        }
    }
    for (auto image = record.Images.constBegin(); image != record.Images.constEnd(); ++image) {
        // Encoded in memory first: the PNG encoder does not clean up after a
        // failed write into the file.
        QByteArray png;
        QBuffer buffer(&png);
        QFile file(image.key());
        // The chain stops at the first failure, so the file is not opened when encoding fails. A
        // short write shows in the number of bytes.
        const bool written = buffer.open(QIODevice::WriteOnly) && image->save(&buffer, "PNG") &&
                             file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(png) == png.size();
        // QFile buffers its output, so a full disk may only show when close flushes it. The error
        // is therefore tested after closing.
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            *failure = "cannot write the image " + image.key().toStdString();
            return false;
        }
    }
    return true;
}

} // namespace

KTXLegacyProfile KTXProfileLegacyParser::ReadLegacyDefaultProfile(const QVariantMap& settingsValue)
{
    KTXLegacyProfile record;
    record.Name = QObject::tr("Default Profile").toStdString();
    const QVariant model = settingsValue.value(QStringLiteral("KeyItemModel"));
    // Without a key model the record keeps an empty one, and ConvertToProfile answers null for it.
    if (model.userType() == QMetaType::QVariantMap)
        record.KeyModel = model.toMap();
    return record;
}

KTXLegacyProfile KTXProfileLegacyParser::ReadLegacyProfileFile(const std::string& path)
{
    KTXLegacyProfile record;
    QVariantMap content;
    std::string error;
    // On failure the record is returned without a key model; the reason goes to the log only.
    if (!readLegacyFile(path, &content, &error)) {
        KTXLOG("Cannot import the legacy profile %s: %s", path.c_str(), error.c_str());
        return record;
    }
    const QVariant model = content.value(QStringLiteral("KeyItemModel"));
    if (model.userType() != QMetaType::QVariantMap) {
        KTXLOG("Cannot import the legacy profile %s: it holds no key model", path.c_str());
        return record;
    }
    record.KeyModel = model.toMap();

    std::string name = OrvFile_GetFileName(path);
    // Only the last extension is cut: "Stream.v2.iic" becomes "Stream.v2". A file called just
    // ".iic" leaves nothing and takes the fallback name.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    if (name.empty())
        name = QObject::tr("Unknown").toStdString();
    const KTXProfileManager* manager = KTXProfileManager::GetInstance();
    // Done after the fallback, so that the fallback name is made unique as well.
    if (manager->ProfileNameExists(name, std::string()))
        name = manager->MakeUniqueProfileName(name, std::string());
    record.Name = name;
    return record;
}

std::unique_ptr<KTXProfile> KTXProfileLegacyParser::ConvertToProfile(KTXLegacyProfile& record,
                                                                     const std::string& destination)
{
    // A record may be converted more than once. Each run creates a new page folder, so paths left
    // from an earlier run must not be written again.
    record.Folders.clear();
    record.Images.clear();
    // The empty parent identifier marks this as the top-level call.
    std::unique_ptr<KTXProfile> page = ConvertKeyModel(record, record.KeyModel, QStringLiteral("KeyCnt"),
                                                       QStringLiteral("keyMap_%1"), std::string(), destination);
    if (!page) {
        KTXLOG("The legacy profile \"%s\" has no key model that can be converted", record.Name.c_str());
        return nullptr;
    }
    std::string failure;
    if (!writeConvertedProfile(*page, record, &failure)) {
        KTXLOG("Could not convert the legacy profile \"%s\": %s", record.Name.c_str(), failure.c_str());
        // The sub-profiles, key folders and images all lie below the page folder, so removing it
        // undoes a partly written conversion.
        if (OrvFile_DirectoryExists(page->Folder))
            OrvFile_RemoveDirectory(page->Folder);
        return nullptr;
    }
    return page;
}

std::unique_ptr<KTXProfile> KTXProfileLegacyParser::ConvertKeyModel(KTXLegacyProfile& record, const QVariantMap& model,
                                                                    const QString& countKey,
                                                                    const QString& entryPattern,
                                                                    const std::string& parentUUID,
                                                                    const std::string& folder)
{
    uint64_t count = 0;
    // Without a usable count there is no page. A count of 0 is accepted and gives a page with
    // empty keys.
    if (model.isEmpty() || !model.contains(countKey) || !entryCount(model.value(countKey), &count))
        return nullptr;
    const std::string uuid = OrvGuid_CreateString();
    std::string pageFolder;
    // The new identifier also names the folder, so it must exist before any path below the page
    // can be formed.
    if (uuid.empty() || !OrvFile_JoinCheckedName(folder, uuid + ProfileFolderExtension(), &pageFolder)) {
        KTXLOG("No folder for a converted legacy profile in \"%s\"", folder.c_str());
        return nullptr;
    }
    const bool topLevel = parentUUID.empty();
    std::string subProfileFolder;
    // Only the path is formed here, since the sub-profiles need it for their own folders; the
    // directory is made when the page is written.
    if (topLevel && !OrvFile_JoinCheckedName(pageFolder, kSubProfilesFolderName, &subProfileFolder))
        return nullptr;

    const KTXPluginManager* catalogue = KTXPluginManager::GetInstance();
    // Owns the records while the entries are converted, so an early exit frees them. Positions
    // without an entry stay null.
    std::array<std::unique_ptr<KTXProfileActionSettings>, kKeyCount> keys;
    std::vector<std::unique_ptr<KTXProfile>> subProfiles;
    int dropped = 0;
    for (const QString& entryKey : entryKeysOf(model, entryPattern, count)) {
        const QVariant entryValue = model.value(entryKey);
        // Counted and skipped, so one bad entry does not stop the conversion of the others.
        if (entryValue.userType() != QMetaType::QVariantMap) {
            ++dropped;
            continue;
        }
        const QVariantMap entry = entryValue.toMap();
        // Read in 64 bits, so that a large number reaches the range check below unchanged instead
        // of wrapping into the valid range.
        const qlonglong index = entry.value(QStringLiteral("keyIdx")).toLongLong();
        const int type =
            LegacyActionTypeFromString(entry.value(QStringLiteral("actionTypeString")).toString().toStdString());
        const std::string identifier = ActionUUIDForLegacyType(type);
        // An unknown action name gives type -1 and thus an empty identifier, as does a kind that
        // no longer exists. Both are dropped here.
        if (index < 0 || index >= kKeyCount || identifier.empty()) {
            ++dropped;
            continue;
        }
        // Keys are numbered row by row: index 7 gives column 2, row 1.
        const KTXKeyPosition position{int32_t(index % KTXProfileKeyGrid::columns),
                                      int32_t(index / KTXProfileKeyGrid::columns)};

        KTXProfileActionSettings::StatePropertyMap properties;
        // Old entries have a look for at most two states. A missing one leaves its state without
        // properties.
        for (int state = 0; state < 2; ++state) {
            const QVariant look = entry.value(QStringLiteral("keyRenderMap_%1").arg(state));
            if (look.userType() == QMetaType::QVariantMap)
                properties.SetState(state, convertLook(look.toMap(), position, state, pageFolder, record));
        }

        // Starts as an object, so a kind without fields gets {} and not null.
        json settings = json::object();
        const QVariant firstMap = entry.value(QStringLiteral("keyActionMap_0"));
        if (firstMap.userType() == QMetaType::QVariantMap)
            convertActionMap(type, firstMap.toMap(), settings);
        // The second action map is used for hotkeys only and must follow the first, because each
        // call appends to the array.
        if (isHotkey(type)) {
            const QVariant secondMap = entry.value(QStringLiteral("keyActionMap_1"));
            if (secondMap.userType() == QMetaType::QVariantMap)
                convertActionMap(type, secondMap.toMap(), settings);
        }
        // Inside a folder this is the identifier of the page that holds the folder key; on a
        // top-level page it is empty.
        if (type == kTypeLink)
            settings[kProfileUUIDSetting] = parentUUID;
        // Folders carry one level: a folder inside a folder keeps no link.
        if (type == kTypeFolder && topLevel && firstMap.userType() == QMetaType::QVariantMap) {
            const QVariantMap folderModel = firstMap.toMap();
            if (folderModel.contains(QStringLiteral("childListCnt"))) {
                // The 1 stands for the page itself. With a limit of 10, for example, nine folders
                // are converted and the tenth is not.
                if (int(subProfiles.size()) + 1 >= kMaxPagesPerProfileTree) {
                    KTXLOG("Legacy folder key %s dropped: the profile has reached its limit of %d pages",
                           KTXProfile::KeyCoordinateString(position).c_str(), kMaxPagesPerProfileTree);
                } else if (std::unique_ptr<KTXProfile> subProfile =
                               ConvertKeyModel(record, folderModel, QStringLiteral("childListCnt"),
                                               QStringLiteral("childMap_%1"), uuid, subProfileFolder)) {
                    // The key finds its page by this identifier, so it is set only when the
                    // sub-profile was really built.
                    settings[kProfileUUIDSetting] = subProfile->UUID;
                    subProfiles.push_back(std::move(subProfile));
                }
            }
        }

        const std::string name = catalogue->GetActionName(identifier);
        // The index was checked above. If two entries name the same key, the one with the higher
        // entry number replaces the earlier record.
        keys[size_t(index)] = std::make_unique<KTXProfileActionSettings>(
            identifier, name, catalogue->GetActionStateCount(identifier), 0u, properties, settings);
    }
    if (dropped > 0)
        KTXLOG("%d legacy keys of %s dropped: not a key, no key position or an action that no longer exists", dropped,
               topLevel ? "a profile" : "a folder");

    KTXProfileKeyGrid grid;
    // The grid holds plain pointers and frees nothing, so between release and the construction of
    // the page the records have no owner. Do not add an early return here.
    for (size_t cell = 0; cell < keys.size(); ++cell)
        grid.cells[cell] = keys[cell].release();
    // Only the top-level page carries the name of the record; a folder's page has an empty one.
    auto page = std::make_unique<KTXProfile>(uuid, pageFolder, topLevel ? record.Name : std::string(), kManifestVersion,
                                             std::string(), grid);
    // Added in entry order once the page exists, and the page takes ownership of each.
    for (std::unique_ptr<KTXProfile>& subProfile : subProfiles)
        page->AddSubProfile(std::move(subProfile));
    return page;
}

int KTXProfileLegacyParser::LegacyActionTypeFromString(const std::string& name)
{
    for (size_t type = 0; type < kLegacyTypes.size(); ++type) {
        // The null test must come first, because comparing a std::string with a null pointer is
        // undefined. The match is exact, including case.
        if (kLegacyTypes[type].name && name == kLegacyTypes[type].name)
            return int(type);
    }
    // ActionUUIDForLegacyType answers an empty identifier for -1, so callers can pass the result
    // on without a test.
    return -1;
}

std::string KTXProfileLegacyParser::ActionUUIDForLegacyType(int type)
{
    if (type < 0 || type >= int(kLegacyTypes.size()))
        return std::string();
    // Kinds that no longer exist have "" in the table, so they look the same to the caller as a
    // number out of range.
    return kLegacyTypes[size_t(type)].identifier;
}
