// Paints the symbols that the device layer lays over a key image: the
// success mark "ok_2_green_symbol" (a green disc with a white tick; the
// progress look shows a pie slice of it) and the alert mark "alert_symbol"
// (a red warning triangle with a white exclamation mark). Both are 72 x 72
// pixels, 144 x 144 for the "@2x" variant, transparent around the symbol.
//
//   tp_keysymbols <images folder>
//
// Writes <images folder>/<name>.png and <name>@2x.png for both symbols; the
// folder must exist. Nothing else is touched.
#include "PictureWriter.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int kSide = 72;

void paintSuccess(QPainter& painter)
{
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    painter.setPen(QPen(QColor(8, 40, 16, 200), 2.0));
    painter.setBrush(QColor(36, 178, 76, 230));
    painter.drawEllipse(centre, 27.0, 27.0);

    QPainterPath tick;
    tick.moveTo(22.5, 37.0);
    tick.lineTo(31.5, 46.0);
    tick.lineTo(50.0, 26.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}

void paintAlert(QPainter& painter)
{
    QPainterPath triangle;
    triangle.moveTo(36.0, 12.0);
    triangle.lineTo(62.0, 58.0);
    triangle.lineTo(10.0, 58.0);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(90, 10, 10, 220), 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(222, 44, 44, 235));
    painter.drawPath(triangle);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(33.0, 25.0, 6.0, 19.0), 3.0, 3.0);
    painter.drawEllipse(QPointF(36.0, 50.5), 3.4, 3.4);
}

} // namespace

int main(int argc, char** argv)
{
    return runPictureTool(argc, argv, [](const QDir& folder) {
        return writePicture(folder, "ok_2_green_symbol", kSide, kSide, paintSuccess) &&
               writePicture(folder, "alert_symbol", kSide, kSide, paintAlert);
    });
}
