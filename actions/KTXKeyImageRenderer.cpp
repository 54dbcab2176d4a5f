#include "actions/KTXKeyImageRenderer.h"

#include "actions/KTXAction.h"
#include "actions/KTXKeyImageRendererTesting.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfile.h"

#include <QByteArray>
#include <QCache>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The title style: "Arial" (Liberation Sans here) 9 points bold, 0.5 pixel
// letter spacing, white with a translucent dark outline.
const QFont& titleFont()
{
    static const QFont font = [] {
        QFont made(QStringLiteral("Arial"), 9, 75, false);
        made.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        return made;
    }();
    return font;
}

const QColor kTitleFill(255, 255, 255);
const QColor kTitleOutline(30, 30, 30, 180);

// A page switch renders every key for the keypad and for the grid, and a
// key's picture rarely changes, so the decoded, scaled pictures and the drawn
// titles are kept (GUI thread only, like the renderer). A key's own picture
// is used again only while its file is certainly the same: pictures trade
// places by renames (a swap of two keys) and come with old time stamps (an
// import), so time stamp and size prove nothing. A file of up to
// kComparedFileBytes (a key picture, as a rule) is known by its content
// itself, one of up to kHashedFileBytes by a hash of its content, and a
// larger one by its inode and its nanosecond change and modification times,
// which a rename, a copy or a write changes. The pictures that come with the
// program (an action's default pictures beside its plugin, the compiled-in
// ones) do not change while it runs: each is read and decoded once. The key
// editor's own file operations also drop the kept pictures
// (forgetCachedKeyPictures).
constexpr int kCachedPictures = 256;
constexpr int kCachedTitles = 256;
constexpr qint64 kComparedFileBytes = 64 * 1024;
constexpr qint64 kHashedFileBytes = 4 * 1024 * 1024;

struct CachedPicture
{
    QByteArray identity;
    QImage image; // scaled to the key's pixels
};

QCache<QString, CachedPicture>& pictureCache()
{
    static QCache<QString, CachedPicture> cache(kCachedPictures);
    return cache;
}

// What tells the file at path from any other content; empty when it cannot
// be read. For a hashed file, content receives the bytes that were hashed.
QByteArray fileIdentity(const QString& path, QByteArray& content)
{
    // Non-blocking, so that a named pipe in a picture's place cannot hang
    // the open; it is known by its inode like any file too large to hash.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    struct stat info;
    QByteArray identity;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return identity;
    }
    bool hashed = false;
    if (S_ISREG(info.st_mode) && info.st_size <= kHashedFileBytes) {
        // Read to the end, whatever the size said (the file may change).
        QByteArray bytes(static_cast<int>(info.st_size) + 1, Qt::Uninitialized);
        int length = 0;
        for (;;) {
            if (length == bytes.size())
                bytes.resize(bytes.size() * 2);
            const ssize_t got = ::read(fd, bytes.data() + length, static_cast<size_t>(bytes.size() - length));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                ::close(fd);
                return identity;
            }
            if (got == 0)
                break;
            length += static_cast<int>(got);
            if (length > kHashedFileBytes)
                break; // it grew: known by its inode below
        }
        if (length <= kHashedFileBytes) {
            bytes.resize(length);
            identity = length <= kComparedFileBytes
                           ? QByteArray("c") + bytes
                           : QByteArray("h") + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
            content = bytes;
            hashed = true;
        }
    }
    if (!hashed) {
        identity = QByteArray("s");
        for (const long long value :
             {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
              static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
              static_cast<long long>(info.st_mtim.tv_nsec), static_cast<long long>(info.st_ctim.tv_sec),
              static_cast<long long>(info.st_ctim.tv_nsec)})
            identity += QByteArray::number(value) + '/';
    }
    ::close(fd);
    return identity;
}

// The picture of the file at path, decoded from its content when that was
// read already; the format is found from the content (the name's suffix
// tried first, as when a file is loaded by name).
QImage decodePicture(const QString& path, const QByteArray& content)
{
    if (content.isEmpty())
        return QImage(path);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray suffix = dot > slash ? path.mid(dot + 1).toLower().toLatin1() : QByteArray();
    return QImage::fromData(content, suffix.isEmpty() ? nullptr : suffix.constData());
}

// Where a picture file comes from: a key's own picture, which may change at
// any time, or one that comes with the program and does not change while it
// runs.
enum class PictureSource
{
    Key,
    Program,
};

int gPictureFileReads = 0;
int gPictureDecodes = 0;
int gScreenRenders = 0;

// The picture of the file at side x side pixels; null when it does not load.
QImage loadScaledPicture(const QString& path, int side, PictureSource source)
{
    const QString key = path + QLatin1Char('@') + QString::number(side);
    if (source == PictureSource::Program || path.startsWith(QLatin1Char(':'))) {
        // Read and decoded once, also when it does not load.
        if (const CachedPicture* cached = pictureCache().object(key))
            return cached->image;
        if (!path.startsWith(QLatin1Char(':')))
            ++gPictureFileReads;
        ++gPictureDecodes;
        QImage image(path);
        if (!image.isNull() && image.size() != QSize(side, side))
            image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pictureCache().insert(key, new CachedPicture{QByteArray("p"), image});
        return image;
    }
    QByteArray content;
    ++gPictureFileReads;
    const QByteArray identity = fileIdentity(path, content);
    if (identity.isEmpty()) {
        pictureCache().remove(key);
        return QImage();
    }
    if (const CachedPicture* cached = pictureCache().object(key))
        if (cached->identity == identity)
            return cached->image;
    ++gPictureDecodes;
    QImage image = decodePicture(path, content);
    if (!image.isNull() && image.size() != QSize(side, side))
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull())
        pictureCache().insert(key, new CachedPicture{identity, image});
    else
        pictureCache().remove(key);
    return image;
}

// The title drawn on a transparent layer of the key's width, for laying
// over the picture: the rows of the key it touches, from top (logical).
struct TitleLayer
{
    QImage image;
    int top = 0;
};

TitleLayer titleLayer(const QString& title, int alignment, qreal scale)
{
    static QCache<QString, TitleLayer> cache(kCachedTitles);
    const QString key =
        QString::number(alignment) + QLatin1Char('/') + QString::number(scale) + QLatin1Char('/') + title;
    if (const TitleLayer* cached = cache.object(key))
        return *cached;
    const int side = static_cast<int>(std::lround(kKeyImageSide * scale));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    layer.setDevicePixelRatio(scale);
    {
        QTextOption option(titleAlignmentFlags(alignment));
        option.setWrapMode(QTextOption::NoWrap);
        QPainter painter(&layer);
        painter.setRenderHints(kKeyImageRenderHints);
        painter.setFont(titleFont());
        drawOutlinedTitle(painter, QRect(0, 0, kKeyImageSide, kKeyImageSide), title, option, kTitleOutline, kTitleFill);
    }
    // Only the rows the title touches are kept (whole logical pixels), so
    // that laying it over a picture blends no more than it must.
    const auto blank = [&layer](int y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        return std::all_of(pixels, pixels + layer.width(), [](QRgb pixel) { return pixel == 0; });
    };
    const int step = std::max(1, static_cast<int>(std::ceil(scale)));
    int first = 0;
    while (first < side && blank(first))
        ++first;
    int last = side - 1;
    while (last >= first && blank(last))
        --last;
    TitleLayer result;
    if (first <= last) {
        first -= first % step;
        const int rows = std::min(side - first, (last - first) / step * step + step);
        result.image = layer.copy(0, first, side, rows);
        result.image.setDevicePixelRatio(scale);
        result.top = first / step;
    }
    cache.insert(key, new TitleLayer(result));
    return result;
}

// One line of a title laid out once: its natural width and its glyphs,
// which are drawn twice (for the outline and for the fill) as they were laid
// out, from the line's left end, as QPainter::drawText draws a line from a
// point.
struct TitleLine
{
    qreal width = 0.0;
    qreal ascent = 0.0; // where the glyphs' baseline lies in the runs
    QList<QGlyphRun> glyphs;
};

TitleLine layOutLine(const QString& line, const QPainter& painter)
{
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(painter.layoutDirection());
    QTextLayout layout(line, painter.font(), painter.device());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine laidOut = layout.createLine();
    laidOut.setPosition(QPointF(0, 0));
    layout.endLayout();
    return TitleLine{laidOut.naturalTextWidth(), laidOut.ascent(), laidOut.glyphRuns()};
}

void drawLine(QPainter& painter, const TitleLine& line, const QPointF& baselineOrigin)
{
    const QPointF topLeft(baselineOrigin.x(), baselineOrigin.y() - line.ascent);
    for (const QGlyphRun& run : line.glyphs)
        painter.drawGlyphRun(topLeft, run);
}

// The cover of the outline around a coverage mask (its alpha): every pixel
// covered by the disc of radius pixels around any covered point,
// antialiased, a byte per pixel row by row. A pixel q of coverage c lights a
// pixel p at distance d with c + radius - d (clamped to 0..1): its coverage
// is how far its centre lies inside the edge, so the widened edge moves out
// by the radius.
std::vector<unsigned char> widenedCover(const QImage& mask, int radius)
{
    const int width = mask.width();
    const int height = mask.height();
    const int pad = radius + 1;
    const int stride = width + 2 * pad;
    // The coverage with a margin of zeros, so that every neighbour of a
    // pixel can be read without a bounds check.
    std::vector<unsigned char> coverage(static_cast<size_t>(stride * (height + 2 * pad)), 0);
    for (int y = 0; y < height; ++y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        unsigned char* row = &coverage[static_cast<size_t>((y + pad) * stride + pad)];
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<unsigned char>(qAlpha(pixels[x]));
    }
    // Each neighbour within reach raises the cover of a whole row at once
    // (loops the compiler turns into vector instructions: c + add on bytes
    // that saturate, in the forms it knows).
    std::vector<unsigned char> cover(static_cast<size_t>(width * height), 0);
    for (int dy = -radius - 1; dy <= radius + 1; ++dy)
        for (int dx = -radius - 1; dx <= radius + 1; ++dx) {
            const double distance = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            if (distance >= radius + 1)
                continue;
            const int add = static_cast<int>(std::lround((radius - distance) * 255.0));
            const unsigned char raise = static_cast<unsigned char>(std::clamp(add, 0, 255));
            const unsigned char lower = static_cast<unsigned char>(std::clamp(-add, 0, 255));
            for (int y = 0; y < height; ++y) {
                const unsigned char* __restrict in = &coverage[static_cast<size_t>((y + pad + dy) * stride + pad + dx)];
                unsigned char* __restrict out = &cover[static_cast<size_t>(y * width)];
                if (add >= 0) {
                    for (int x = 0; x < width; ++x) {
                        const unsigned char c = in[x];
                        unsigned char sum = static_cast<unsigned char>(c + raise);
                        sum = sum < c ? 255 : sum;
                        const unsigned char lit = c ? sum : 0;
                        out[x] = out[x] > lit ? out[x] : lit;
                    }
                } else {
                    for (int x = 0; x < width; ++x) {
                        const unsigned char c = in[x];
                        const unsigned char lit = c > lower ? static_cast<unsigned char>(c - lower) : 0;
                        out[x] = out[x] > lit ? out[x] : lit;
                    }
                }
            }
        }
    return cover;
}

} // namespace

void forgetCachedKeyPictures()
{
    pictureCache().clear();
}

int KeyImageRenderer_PictureFileReadsForTesting()
{
    return gPictureFileReads;
}

int KeyImageRenderer_PictureDecodesForTesting()
{
    return gPictureDecodes;
}

int KeyImageRenderer_ScreenRendersForTesting()
{
    return gScreenRenders;
}

Qt::Alignment titleAlignmentFlags(int alignment)
{
    switch (alignment) {
    case 1:
        return Qt::AlignTop | Qt::AlignHCenter;
    case 2:
        return Qt::AlignVCenter | Qt::AlignHCenter;
    default:
        return Qt::AlignBottom | Qt::AlignHCenter;
    }
}

int titleAlignmentFromQtAlignment(Qt::Alignment alignment)
{
    const Qt::Alignment vertical = alignment & (Qt::AlignTop | Qt::AlignBottom | Qt::AlignVCenter | Qt::AlignBaseline);
    if (vertical == Qt::AlignTop)
        return 1;
    if (vertical == Qt::AlignVCenter)
        return 2;
    return 0;
}

void drawOutlinedTitle(QPainter& painter, const QRect& rect, const QString& text, const QTextOption& option,
                       const QColor& outline, const QColor& fill)
{
    const QFontMetricsF metrics(painter.font());
    const qreal lineHeight = metrics.height();
    const qreal ascent = metrics.ascent();
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qreal count = lines.size();

    qreal y0;
    const Qt::Alignment vertical = option.alignment() & Qt::AlignVertical_Mask;
    if (vertical == Qt::AlignTop)
        y0 = 2.0;
    else if (vertical == Qt::AlignVCenter)
        y0 = (rect.height() - count * lineHeight) / 2.0;
    else
        y0 = rect.height() - count * lineHeight - 2.0;

    // Each line's baseline origin, placed as QPainter::boundingRect places
    // the line in the rectangle (one text layout per line is much cheaper).
    std::vector<QPointF> origins(static_cast<size_t>(lines.size()));
    std::vector<TitleLine> laidOut(static_cast<size_t>(lines.size()));
    qreal left = 0.0;
    qreal right = 0.0;
    bool any = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        laidOut[static_cast<size_t>(i)] = layOutLine(lines[i], painter);
        const qreal width = laidOut[static_cast<size_t>(i)].width;
        qreal x = rect.left();
        if (option.alignment() & Qt::AlignHCenter)
            x += (rect.width() - width) / 2.0;
        else if (option.alignment() & Qt::AlignRight)
            x += rect.width() - width;
        x = std::trunc(x);
        origins[static_cast<size_t>(i)] = QPointF(x, y0 + i * lineHeight + ascent);
        left = any ? std::min(left, x) : x;
        right = any ? std::max(right, x + width) : x + width;
        any = true;
    }
    if (!any)
        return;

    // The outline is the glyphs widened by half the pen's width (1 pixel) on
    // every side, in the outline colour, under the filled glyphs: the look of
    // the glyph outlines stroked with a pen of width 2. It is drawn as a
    // picture of the band of pixels it covers. Each line's glyphs are drawn
    // there as a coverage mask on whole pixel rows, widened by a small disc
    // and moved down by the rest of a row, to where the outlines lie.
    const qreal scale = painter.device()->devicePixelRatioF();
    const int step = std::max(1, static_cast<int>(std::ceil(scale)));
    const int reach = 2 * step + 1; // the widening, and a pixel of antialiasing to spare
    // Whole logical pixels, so that the glyphs land on the same pixels in
    // the band as on the painter's device.
    const int bandLeft = static_cast<int>(std::floor(left)) - reach;
    const int bandTop = static_cast<int>(std::floor(y0)) - reach;
    const int bandWidth = static_cast<int>(std::ceil(right)) + reach - bandLeft;
    const int bandHeight = static_cast<int>(std::ceil(y0 + count * lineHeight)) + reach - bandTop;
    const int width = bandWidth * step;
    const int height = bandHeight * step;
    const QPainter::RenderHints painterHints = painter.renderHints();
    const QFont font = painter.font();
    std::vector<unsigned char> cover(static_cast<size_t>(width * height), 0);
    // A line's glyphs stay within its ascent and descent but for a pixel or
    // two (accents, overhangs), which the reach covers.
    const int lineRows = static_cast<int>(std::ceil((ascent + metrics.descent()) * step)) + 2 * reach * step + 1;
    const int aboveBaseline = static_cast<int>(std::ceil(ascent * step)) + reach * step;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QPointF origin = origins[static_cast<size_t>(i)];
        const qreal baseline = (origin.y() - bandTop) * step; // in the band's pixels
        const int row = static_cast<int>(std::floor(baseline));
        const int below = static_cast<int>(std::lround((baseline - row) * 256.0)); // of 256
        const int firstRow = row - aboveBaseline;
        QImage mask(width, lineRows, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        mask.setDevicePixelRatio(step);
        {
            QPainter glyphs(&mask);
            glyphs.setRenderHints(painterHints);
            glyphs.setFont(font);
            glyphs.setPen(Qt::black);
            drawLine(glyphs, laidOut[static_cast<size_t>(i)],
                     QPointF(origin.x() - bandLeft, static_cast<qreal>(aboveBaseline) / step));
        }
        const std::vector<unsigned char> lineCover = widenedCover(mask, step);
        for (int y = 0; y < lineRows; ++y) {
            const int bandRow = firstRow + y;
            if (bandRow < 0 || bandRow >= height)
                continue;
            const unsigned char* here = &lineCover[static_cast<size_t>(y * width)];
            const unsigned char* above = y > 0 ? here - width : nullptr;
            unsigned char* out = &cover[static_cast<size_t>(bandRow * width)];
            for (int x = 0; x < width; ++x) {
                const int value = (here[x] * (256 - below) + (above ? above[x] : 0) * below + 128) >> 8;
                out[x] = static_cast<unsigned char>(std::max<int>(out[x], value));
            }
        }
    }
    QImage layer(width, height, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(step);
    QRgb shades[256];
    const QRgb colour = outline.rgba();
    for (int c = 0; c < 256; ++c) {
        const int a = (c * qAlpha(colour) + 127) / 255;
        shades[c] =
            qRgba((qRed(colour) * a + 127) / 255, (qGreen(colour) * a + 127) / 255, (qBlue(colour) * a + 127) / 255, a);
    }
    for (int y = 0; y < height; ++y) {
        QRgb* pixels = reinterpret_cast<QRgb*>(layer.scanLine(y));
        const unsigned char* values = &cover[static_cast<size_t>(y * width)];
        for (int x = 0; x < width; ++x)
            pixels[x] = shades[values[x]];
    }
    painter.drawImage(QPointF(bandLeft, bandTop), layer);

    painter.setPen(fill);
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QPointF origin = origins[static_cast<size_t>(i)];
        drawLine(painter, laidOut[static_cast<size_t>(i)], QPointF(origin.x(), std::trunc(origin.y())));
    }
}

QPixmap renderActionKeyImage(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action, int state,
                             unsigned flags)
{
    if (!profile || position.column < 0 || position.row < 0 || !action)
        return QPixmap();
    const bool highResolution = flags & kKeyRenderHighResolution;
    const bool storedOnly = flags & kKeyRenderStoredOnly;
    const bool forDevice = flags & kKeyRenderForDevice;
    if (!forDevice)
        ++gScreenRenders;
    const qreal scale = highResolution ? 2.0 : 1.0;
    const int side = static_cast<int>(std::lround(kKeyImageSide * scale));

    QImage picture;
    bool live = false;
    if (!storedOnly) {
        QPixmap custom;
        live = action->customImage(custom, forDevice);
        if (live && !custom.isNull()) {
            picture = custom.toImage();
            if (picture.size() != QSize(side, side))
                picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (!live) {
        // The key's own picture of the state, else the action's default one.
        bool custom = false;
        const std::string path = profile->GetKeyImagePath(position, action, state, highResolution, &custom);
        if (!path.empty())
            picture = loadScaledPicture(QString::fromStdString(path), side,
                                        custom ? PictureSource::Key : PictureSource::Program);
    }
    if (picture.isNull())
        picture = loadScaledPicture(
            QString::fromStdString(resourceImagePath("btn_unknown_action", "png",
                                                     highResolution ? kResourceImageDouble : kResourceImageNormal)),
            side, PictureSource::Program);

    std::string title;
    if (!(flags & kKeyRenderNoTitle)) {
        if (storedOnly || !action->customTitle(title, forDevice))
            title = action->GetTitle();
    }
    if (title.empty()) {
        QPixmap result = QPixmap::fromImage(picture);
        result.setDevicePixelRatio(scale);
        return result;
    }

    // Opaque 32-bit pixels: the format the title is blended onto fastest,
    // and the one the pixmap keeps.
    QImage image = picture.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image);
        painter.setRenderHints(kKeyImageRenderHints);
        const TitleLayer layer = titleLayer(QString::fromStdString(title), action->GetTitleAlignment(state), scale);
        if (!layer.image.isNull())
            painter.drawImage(QPointF(0, layer.top), layer.image);
    }
    return QPixmap::fromImage(image);
}

QPixmap renderActionKeyImageForState(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                     int state, bool highResolution, bool forDevice)
{
    return renderActionKeyImage(profile, position, action, state,
                                (forDevice ? kKeyRenderForDevice : 0u) |
                                    (highResolution ? kKeyRenderHighResolution : 0u));
}

QPixmap renderActionKeyImageForCurrentState(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                            bool highResolution, bool forDevice)
{
    return renderActionKeyImageForState(profile, position, action, action ? action->GetCurrentStateIndex() : 0,
                                        highResolution, forDevice);
}

QPixmap renderDefaultKeyImageWithoutTitle(const KTXProfile* profile, KTXKeyPosition position, const KTXAction* action,
                                          int state, bool highResolution, bool forDevice)
{
    return renderActionKeyImage(profile, position, action, state,
                                kKeyRenderNoTitle | kKeyRenderStoredOnly | (forDevice ? kKeyRenderForDevice : 0u) |
                                    (highResolution ? kKeyRenderHighResolution : 0u));
}
