// Paints "btn_unknown_action", the key picture of an action whose plugin is
// missing or that no class serves: a dark slate key with a dashed rounded
// frame and a large grey question mark in its upper part, leaving the bottom
// free for the title. 72 x 72 pixels, 144 x 144 for the "@2x" variant,
// opaque.
//
//   tp_actionimages <images folder>
//
// Writes <images folder>/btn_unknown_action.png and btn_unknown_action@2x.png;
// the folder must exist. Nothing else is touched.
#include "PictureWriter.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int kSide = 72;

void paintUnknownAction(QPainter& painter)
{
    QLinearGradient background(0, 0, 0, kSide);
    background.setColorAt(0.0, QColor(58, 62, 70));
    background.setColorAt(1.0, QColor(30, 32, 38));
    painter.fillRect(QRectF(0, 0, kSide, kSide), background);

    QPen frame(QColor(120, 126, 138), 2.0, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin);
    frame.setDashPattern({3.0, 2.0});
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(7, 7, kSide - 14, kSide - 14), 9.0, 9.0);

    // The question mark: an open arc, a short stem and a dot.
    QPainterPath hook;
    hook.moveTo(26.0, 23.0);
    hook.cubicTo(26.0, 14.0, 46.0, 14.0, 46.0, 23.5);
    hook.cubicTo(46.0, 30.0, 36.0, 31.0, 36.0, 38.0);
    hook.lineTo(36.0, 40.0);
    painter.setPen(QPen(QColor(196, 200, 208), 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(hook);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(196, 200, 208));
    painter.drawEllipse(QPointF(36.0, 48.5), 3.6, 3.6);
}

} // namespace

int main(int argc, char** argv)
{
    return runPictureTool(argc, argv, [](const QDir& folder) {
        return writePicture(folder, "btn_unknown_action", kSide, kSide, paintUnknownAction, Qt::black);
    });
}
