#include "actions/KTXKeyImageRenderer.h"

#include "actions/KTXAction.h"
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "profiles/KTXProfile.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include <cmath>

namespace {

// The title style: "Arial" (Liberation Sans here) 9 points bold, 0.5 pixel
// letter spacing, white with a translucent dark outline.
QFont titleFont()
{
    QFont font(QStringLiteral("Arial"), 9, 75, false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

const QColor kTitleFill(255, 255, 255);
const QColor kTitleOutline(30, 30, 30, 180);

} // namespace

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
    if (!path.isEmpty())
        painter.strokePath(path, QPen(outline, 2.0, Qt::SolidLine));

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

    QPixmap picture;
    bool live = false;
    if (!storedOnly)
        live = action->customImage(picture, forDevice);
    if (!live) {
        const std::string path = profile->GetKeyImagePath(position, action, state, highResolution);
        if (!path.empty())
            picture.load(QString::fromStdString(path));
    }
    if (picture.isNull())
        picture.load(QString::fromStdString(resourceImagePath(
            "btn_unknown_action", "png", highResolution ? kResourceImageDouble : kResourceImageNormal)));
    if (picture.size() != QSize(side, side))
        picture = picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    std::string title;
    if (!(flags & kKeyRenderNoTitle)) {
        if (storedOnly || !action->customTitle(title, forDevice))
            title = action->GetTitle();
    }
    picture.setDevicePixelRatio(scale);
    if (title.empty())
        return picture;

    QTextOption option(titleAlignmentFlags(action->GetTitleAlignment(state)));
    option.setWrapMode(QTextOption::NoWrap);
    QImage image = picture.toImage().convertToFormat(QImage::Format_RGB888);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image);
        painter.setRenderHints(kKeyImageRenderHints);
        painter.setFont(titleFont());
        drawOutlinedTitle(painter, QRect(0, 0, kKeyImageSide, kKeyImageSide), QString::fromStdString(title), option,
                          kTitleOutline, kTitleFill);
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
