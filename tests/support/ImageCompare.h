// Picture comparisons as a person would make them.
//
// A QPixmap keeps its pixels premultiplied by their alpha, and Qt's
// conversions to and from that form take other code paths (and round
// otherwise) on processors with other instruction sets. A picture that went
// through a QPixmap may therefore differ by one in a channel from the same
// file decoded into a QImage, and a nearly transparent pixel may lose its
// colour altogether. These helpers compare both sides in one premultiplied
// format, which is what is seen on the screen, within a small per-channel
// tolerance; where a test can, it decodes both sides the same way instead.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

namespace imagecompare {

// How two pictures differ, both taken as premultiplied ARGB32.
struct PictureDifference
{
    bool sizesDiffer = false;
    int differing = 0;    // pixels with a channel further apart than the tolerance
    QPoint first{-1, -1}; // the first of them, row by row
    QRgb actual = 0;      // its value in the first picture
    QRgb expected = 0;    // its value in the second
    int largest = 0;      // the largest channel difference of any pixel
};

// Compares two pictures pixel by pixel; a null picture differs from any
// other but another null one.
PictureDifference differenceOf(const QImage& actual, const QImage& expected, int tolerance = 2);

// Whether actual looks like expected: the same size, and at most
// maxDiffering pixels with a channel (alpha included) further apart than
// tolerance. The failure message names the sizes and formats, the count of
// differing pixels and the first of them with both values.
::testing::AssertionResult picturesMatch(const QImage& actual, const QImage& expected, int tolerance = 2,
                                         int maxDiffering = 0);

// A file's picture decoded the way a QPixmap holds it: compared with a
// picture the program shows from a QPixmap of that file, both sides took
// the same trip.
QImage pixmapPicture(const QString& path);

} // namespace imagecompare
