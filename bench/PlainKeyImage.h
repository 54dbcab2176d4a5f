// The plain way to draw a key's title, which the benchmarks of the
// program's key images measure it against: the glyphs' outlines as a path,
// stroked and filled with Qt alone, in the renderer's font and hints.
#pragma once

#include "gui/PixmapOverlay.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QStringList>

namespace actionsbench {

// The key's title the plain way: each line's glyph outlines as a path, at
// the bottom and centred, stroked with a pen 2 pixels wide in the outline's
// colour and filled white, in the renderer's font.
inline void drawPlainTitle(QImage& image, const QString& title)
{
    QFont font(QStringLiteral("Arial"), 9, 75, false);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QPainter painter(&image);
    painter.setRenderHints(kKeyImageRenderHints);
    const QFontMetricsF metrics(font);
    const QStringList lines = title.split(QLatin1Char('\n'));
    QPainterPath path;
    qreal baseline = image.height() - lines.size() * metrics.height() - 2.0 + metrics.ascent();
    for (const QString& line : lines) {
        path.addText(QPointF((image.width() - metrics.horizontalAdvance(line)) / 2.0, baseline), font, line);
        baseline += metrics.height();
    }
    painter.strokePath(path, QPen(QColor(30, 30, 30, 180), 2.0));
    painter.fillPath(path, Qt::white);
}

} // namespace actionsbench
