/*
 * Paints an overlay onto an RGB copy of the base, with one routine, overlaid, behind all four
 * public functions. They differ in whether a percentage, and with it a clip, applies; the pixmap
 * forms convert to images and back.
 */
#include "gui/PixmapOverlay.h"

#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace {

// Painting happens in pixels: the result takes the base's device pixel ratio
// only at the end, so that the overlay's pixels land on the base's one to one.
QImage overlaid(const QImage& base, const QImage& overlay, std::optional<int> piePercent)
{
    QImage result = base.convertToFormat(QImage::Format_RGB888);
    result.setDevicePixelRatio(1.0);
    if (!result.isNull() && !overlay.isNull()) {
        QImage top = overlay;
        // An overlay of 100 x 50 pixels on a base of 72 x 72 becomes 72 x 36 and leaves the lower
        // half of the base uncovered.
        if (top.size() != result.size())
            top = top.scaled(result.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        top.setDevicePixelRatio(1.0);

        QPainter painter(&result);
        painter.setRenderHints(kKeyImageRenderHints);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (piePercent) {
            const QRectF bounds(0, 0, result.width(), result.height());
            QPainterPath slice;
            slice.moveTo(bounds.center());
            // Qt counts angles anticlockwise from three o'clock, so 90 is the top and a negative
            // sweep runs clockwise: 25 percent gives -90 degrees and ends at three o'clock.
            slice.arcTo(bounds, 90.0, -(*piePercent / 100.0 * 360.0));
            slice.closeSubpath();
            painter.setClipPath(slice);
        }
        painter.drawImage(QPointF(0, 0), top);
    }
    result.setDevicePixelRatio(base.devicePixelRatio());
    return result;
}

} // namespace

QImage overlayImage(const QImage& base, const QImage& overlay)
{
    return overlaid(base, overlay, std::nullopt);
}

QImage overlayImagePie(const QImage& base, const QImage& overlay, int percent)
{
    return overlaid(base, overlay, percent);
}

QPixmap overlayPixmap(const QPixmap& base, const QPixmap& overlay)
{
    return QPixmap::fromImage(overlayImage(base.toImage(), overlay.toImage()));
}

QPixmap overlayPixmapPie(const QPixmap& base, const QPixmap& overlay, int percent)
{
    return QPixmap::fromImage(overlayImagePie(base.toImage(), overlay.toImage(), percent));
}
