#include "actions/KTXKeyImageRenderer.h"

#include "actions/KTXAction.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfile.h"

#include <QByteArray>
#include <QCache>
#include <QCryptographicHash>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <cmath>

#include <sys/stat.h>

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
// titles are kept (GUI thread only, like the renderer). A picture is used
// again only while its file is certainly the same: pictures trade places by
// renames (a swap of two keys) and come with old time stamps (an import), so
// time stamp and size prove nothing. A file of up to kHashedFileBytes is
// known by a hash of its content; a larger one by its inode and its
// nanosecond change and modification times, which a rename, a copy or a
// write changes. The key editor's own file operations also drop the kept
// pictures (forgetCachedKeyPictures).
constexpr int kCachedPictures = 256;
constexpr int kCachedTitles = 256;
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
// be read.
QByteArray fileIdentity(const QString& path)
{
    // The compiled-in pictures never change.
    if (path.startsWith(QLatin1Char(':')))
        return QByteArray("r");
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
    if (S_ISREG(info.st_mode) && info.st_size <= kHashedFileBytes) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return QByteArray("h") + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
    }
    QByteArray identity("s");
    for (const long long value :
         {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec), static_cast<long long>(info.st_mtim.tv_nsec),
          static_cast<long long>(info.st_ctim.tv_sec), static_cast<long long>(info.st_ctim.tv_nsec)})
        identity += QByteArray::number(value) + '/';
    return identity;
}

// The picture of the file at side x side pixels; null when it does not load.
QImage loadScaledPicture(const QString& path, int side)
{
    const QString key = path + QLatin1Char('@') + QString::number(side);
    const QByteArray identity = fileIdentity(path);
    if (identity.isEmpty()) {
        pictureCache().remove(key);
        return QImage();
    }
    if (const CachedPicture* cached = pictureCache().object(key))
        if (cached->identity == identity)
            return cached->image;
    QImage image(path);
    if (!image.isNull() && image.size() != QSize(side, side))
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull())
        pictureCache().insert(key, new CachedPicture{identity, image});
    else
        pictureCache().remove(key);
    return image;
}

// The title drawn on a transparent layer of the key's size, for laying over
// the picture.
QImage titleLayer(const QString& title, int alignment, qreal scale)
{
    static QCache<QString, QImage> cache(kCachedTitles);
    const QString key =
        QString::number(alignment) + QLatin1Char('/') + QString::number(scale) + QLatin1Char('/') + title;
    if (const QImage* cached = cache.object(key))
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
    cache.insert(key, new QImage(layer));
    return layer;
}

} // namespace

void forgetCachedKeyPictures()
{
    pictureCache().clear();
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

    std::vector<qreal> xs(static_cast<size_t>(lines.size()), 0.0);
    QPainterPath path;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const qreal y = y0 + i * lineHeight;
        const QRectF bounds = painter.boundingRect(QRectF(rect), lines[i], option);
        xs[static_cast<size_t>(i)] = std::trunc(bounds.left());
        path.addText(QPointF(xs[static_cast<size_t>(i)], y + ascent), painter.font(), lines[i]);
    }
    if (!path.isEmpty()) {
        painter.setPen(QPen(outline, 2.0, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }

    painter.setPen(fill);
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const qreal y = y0 + i * lineHeight;
        painter.drawText(QPointF(xs[static_cast<size_t>(i)], std::trunc(y + ascent)), lines[i]);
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
        const std::string path = profile->GetKeyImagePath(position, action, state, highResolution);
        if (!path.empty())
            picture = loadScaledPicture(QString::fromStdString(path), side);
    }
    if (picture.isNull())
        picture = loadScaledPicture(
            QString::fromStdString(resourceImagePath("btn_unknown_action", "png",
                                                     highResolution ? kResourceImageDouble : kResourceImageNormal)),
            side);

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

    QImage image = picture.convertToFormat(QImage::Format_RGB888);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image);
        painter.setRenderHints(kKeyImageRenderHints);
        painter.drawImage(QPointF(0, 0),
                          titleLayer(QString::fromStdString(title), action->GetTitleAlignment(state), scale));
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
