// Paints the pictures of the property forms, each in normal resolution and
// as "@2x" with twice the pixels in each direction:
//
//   reload_key_white, reload_key_white_pressed
//                             20 x 20, a circular arrow (refresh the form)
//   delete_key_white, delete_key_white_pressed
//                             20 x 20, a waste bin (delete the key)
//   arrow_link_white, arrow_link_white_pressed
//                             20 x 20, an arrow out of a box (open the folder)
//   overlay_gradient_inactive2
//                             72 x 72, a dark veil, denser towards the bottom,
//                             laid over a key picture for its inactive state
//
// The pressed looks are the same drawings in a dimmer grey. Transparent
// around the drawing.
//
//   tp_formpictures <images folder>
#include "PictureWriter.h"

#include <QLinearGradient>
#include <QPainterPath>

namespace {

const QColor kWhite(236, 236, 236);
const QColor kPressed(150, 150, 154);

PaintPicture reload(const QColor& color)
{
    return [=](QPainter& painter) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        // Three quarters of a circle from twelve o'clock clockwise...
        painter.drawArc(QRectF(4, 4, 12, 12), 90 * 16, -290 * 16);
        // ...ending in an arrow head at the top.
        QPainterPath head;
        head.moveTo(10.5, 1.2);
        head.lineTo(14.2, 4.1);
        head.lineTo(10.2, 6.6);
        head.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(head);
    };
}

PaintPicture bin(const QColor& color)
{
    return [=](QPainter& painter) {
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(4, 5), QPointF(16, 5));  // lid
        painter.drawLine(QPointF(8, 5), QPointF(8.6, 3)); // handle
        painter.drawLine(QPointF(8.6, 3), QPointF(11.4, 3));
        painter.drawLine(QPointF(11.4, 3), QPointF(12, 5));
        QPainterPath body; // the bin
        body.moveTo(5.5, 7);
        body.lineTo(6.5, 17);
        body.lineTo(13.5, 17);
        body.lineTo(14.5, 7);
        painter.drawPath(body);
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8.6, 8.5), QPointF(8.9, 15));
        painter.drawLine(QPointF(11.4, 8.5), QPointF(11.1, 15));
    };
}

PaintPicture arrowLink(const QColor& color)
{
    return [=](QPainter& painter) {
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // An open box...
        QPainterPath box;
        box.moveTo(9, 4);
        box.lineTo(4, 4);
        box.lineTo(4, 16);
        box.lineTo(16, 16);
        box.lineTo(16, 11);
        painter.drawPath(box);
        // ...with an arrow leaving it at the top right.
        painter.drawLine(QPointF(9, 11), QPointF(16, 4));
        QPainterPath head;
        head.moveTo(11, 4);
        head.lineTo(16, 4);
        head.lineTo(16, 9);
        painter.drawPath(head);
    };
}

void inactiveVeil(QPainter& painter)
{
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, 72));
    gradient.setColorAt(0.0, QColor(0, 0, 0, 130));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 200));
    painter.fillRect(QRectF(0, 0, 72, 72), gradient);
}

} // namespace

int main(int argc, char** argv)
{
    return runPictureTool(argc, argv, [](const QDir& folder) {
        return writePicture(folder, "reload_key_white", 20, 20, reload(kWhite)) &&
               writePicture(folder, "reload_key_white_pressed", 20, 20, reload(kPressed)) &&
               writePicture(folder, "delete_key_white", 20, 20, bin(kWhite)) &&
               writePicture(folder, "delete_key_white_pressed", 20, 20, bin(kPressed)) &&
               writePicture(folder, "arrow_link_white", 20, 20, arrowLink(kWhite)) &&
               writePicture(folder, "arrow_link_white_pressed", 20, 20, arrowLink(kPressed)) &&
               writePicture(folder, "overlay_gradient_inactive2", 72, 72, inactiveVeil);
    });
}
