// What the picture painters under tools/ share: each picture is painted once
// at its size and once at twice that size, and written as "<name>.png" and
// "<name>@2x.png" into the images folder named on the command line.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <functional>

using PaintPicture = std::function<void(QPainter&)>;

// Paints and writes one picture on the background (Qt::transparent for a
// picture with an alpha channel, any other colour for an opaque one).
inline bool writePicture(const QDir& folder, const char* name, int width, int height, const PaintPicture& paint,
                         const QColor& background = Qt::transparent)
{
    const QImage::Format format =
        background.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    for (int scale = 1; scale <= 2; ++scale) {
        QImage image(width * scale, height * scale, format);
        image.fill(background);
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

// The main of a painter: "<program> <images folder>"; the folder must exist.
// Returns the exit code.
inline int runPictureTool(int argc, char** argv, const std::function<bool(const QDir&)>& writeAll)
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
    return writeAll(folder) ? 0 : 1;
}
