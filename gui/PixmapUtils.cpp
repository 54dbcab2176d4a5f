/*
 * Scales pixmaps smoothly; a null one skips QPixmap::scaled, which would print a warning.
 */
#include "gui/PixmapUtils.h"

QPixmap scaledPixmap(const QPixmap& pixmap, const QSize& size, bool keepAspect)
{
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaled(size, keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
