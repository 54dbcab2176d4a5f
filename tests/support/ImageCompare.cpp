#include "support/ImageCompare.h"

#include <QPixmap>

#include <algorithm>
#include <cstdlib>

namespace imagecompare {

namespace {

QString describe(const QImage& image)
{
    if (image.isNull())
        return QStringLiteral("a null picture");
    return QStringLiteral("%1 x %2 (format %3)").arg(image.width()).arg(image.height()).arg(int(image.format()));
}

QString argb(QRgb value)
{
    return QStringLiteral("#%1").arg(value, 8, 16, QLatin1Char('0'));
}

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

PictureDifference differenceOf(const QImage& actual, const QImage& expected, int tolerance)
{
    PictureDifference difference;
    if (actual.isNull() || expected.isNull() || actual.size() != expected.size()) {
        difference.sizesDiffer = actual.isNull() != expected.isNull() || actual.size() != expected.size();
        return difference;
    }
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int distance = channelDistance(lineA[x], lineB[x]);
            difference.largest = std::max(difference.largest, distance);
            if (distance <= tolerance)
                continue;
            if (difference.differing++ == 0) {
                difference.first = QPoint(x, y);
                difference.actual = lineA[x];
                difference.expected = lineB[x];
            }
        }
    }
    return difference;
}

::testing::AssertionResult picturesMatch(const QImage& actual, const QImage& expected, int tolerance, int maxDiffering)
{
    const PictureDifference difference = differenceOf(actual, expected, tolerance);
    if (difference.sizesDiffer) {
        return ::testing::AssertionFailure() << "the pictures differ in size: " << describe(actual).toStdString()
                                             << " against " << describe(expected).toStdString();
    }
    if (difference.differing <= maxDiffering)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(actual).toStdString() << " against "
                                         << describe(expected).toStdString() << ": " << difference.differing
                                         << " pixel(s) differ by more than " << tolerance << " in a channel (at most "
                                         << maxDiffering << " may), the largest difference " << difference.largest
                                         << "; the first at " << difference.first.x() << "," << difference.first.y()
                                         << ": " << argb(difference.actual).toStdString() << " against "
                                         << argb(difference.expected).toStdString() << " (premultiplied ARGB)";
}

QImage pixmapPicture(const QString& path)
{
    return QPixmap(path).toImage();
}

} // namespace imagecompare
