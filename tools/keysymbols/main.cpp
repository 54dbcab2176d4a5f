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

bool writeSymbol(const QDir& folder, const char* name, void (*paint)(QPainter&))
{
    for (int scale = 1; scale <= 2; ++scale) {
        QImage image(kSide * scale, kSide * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        paint(painter);
        painter.end();
        const QString file = folder.filePath(QString::fromLatin1(name) + (scale == 2 ? "@2x.png" : ".png"));
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <images folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists()) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 1;
    }
    const bool ok =
        writeSymbol(folder, "ok_2_green_symbol", paintSuccess) && writeSymbol(folder, "alert_symbol", paintAlert);
    return ok ? 0 : 1;
}
