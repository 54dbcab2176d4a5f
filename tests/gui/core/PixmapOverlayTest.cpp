// What key images are drawn with: the overlay functions and the resource
// image paths.
#include "gui/PixmapOverlay.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScaleTesting.h"
#include "support/ImageCompare.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <string>

namespace {

// Both colours are opaque and differ in all three channels. pixel() reports alpha 255 for an
// RGB888 image as well, so results can be compared with these constants exactly, whichever of the
// two formats they have.
const QRgb kBase = qRgb(30, 60, 90);
const QRgb kTop = qRgb(250, 10, 10);

// The constructor leaves the pixels uninitialised, so the fill is needed. An unsigned colour is
// taken as a raw pixel value, which in ARGB32 is the colour itself, alpha included; a format with
// another layout would read the same number differently.
QImage filled(int width, int height, QRgb colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

TEST(ResourceImages, PathsByMode)
{
    struct Case
    {
        double scale; // screen scale factor; mode 2 follows it
        int mode;
        const char* path;
    };
    // Mode 0 takes the double-size file and mode 1 the plain one, while mode 2 takes the
    // double-size file once the factor is above 1, so 1.5 already does. Other modes give an empty
    // path.
    const Case cases[] = {
        {1.0, 0, ":/images/btn_unknown_action@2x.png"},
        {1.0, 1, ":/images/btn_unknown_action.png"},
        {1.0, 2, ":/images/btn_unknown_action.png"},
        {1.5, 2, ":/images/btn_unknown_action@2x.png"},
        {2.0, 2, ":/images/btn_unknown_action@2x.png"},
        {1.0, 3, ""},
        {1.0, -1, ""},
    };
    for (const Case& c : cases) {
        ScreenScale_SetFactorForTesting(c.scale);
        EXPECT_EQ(resourceImagePath("btn_unknown_action", "png", c.mode), c.path) << c.scale << " " << c.mode;
    }
    // Zero drops the override, which is global to the process, so that the next test does not
    // inherit the last case's factor.
    ScreenScale_SetFactorForTesting(0);
}

TEST(ResourceImages, VariantPaths)
{
    struct Case
    {
        const char* path;
        const char* suffix;
        const char* variant;
    };
    const Case cases[] = {
        {":/images/close@2x.png", "_over", ":/images/close_over@2x.png"},
        {":/images/close.png", "_down", ":/images/close_down.png"},
        {":/images/close_over.png", "", ":/images/close_over.png"},
        {":/images/close.PNG", "_over", ":/images/close.PNG_over.png"},
        {":/images/close@2X.png", "_over", ":/images/close@2X_over.png"},
        {":/images/playing.gif", "_down", ":/images/playing.gif_down.png"},
        {"", "_over", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imagePathWithSuffix(c.path, c.suffix), c.variant) << c.path;
}

TEST(KeyImageOverlay, OverlayLiesOverTheTopLeftScaledToFit)
{
    // A half-transparent base: the result drops the transparency.
    const QImage base = filled(72, 72, qRgba(30, 60, 90, 128));
    // Same size, left half opaque: drawn as it is.
    QImage half = filled(72, 72, qRgba(0, 0, 0, 0));
    // Only columns 0 to 35 are painted. The right half keeps alpha 0, so the base must show
    // through at (60, 10).
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 36; ++x)
            half.setPixel(x, y, kTop);
    // Another size: scaled to fit, keeping its 2:1 shape, at the top.
    const QImage wide = filled(36, 18, kTop);

    const QImage sameSize = overlayImage(base, half);
    const QImage scaled = overlayImage(base, wide);
    const QImage none = overlayImage(base, QImage());
    for (const QImage* result : {&sameSize, &scaled, &none}) {
        EXPECT_EQ(result->format(), QImage::Format_RGB888);
        EXPECT_EQ(result->size(), QSize(72, 72));
    }
    // The expected colour comes from Qt's own conversion of the base, which drops the alpha as the
    // overlay functions must.
    const QRgb baseWithoutAlpha = base.convertToFormat(QImage::Format_RGB888).pixel(0, 0);
    EXPECT_EQ(sameSize.pixel(10, 60), kTop);
    EXPECT_EQ(sameSize.pixel(60, 10), baseWithoutAlpha);
    // The 36x18 overlay grows to 72x36 and covers rows 0 to 35. Column 70 lies beyond its unscaled
    // width, so this pixel proves the scaling, and row 50 below lies under the scaled picture.
    EXPECT_EQ(scaled.pixel(70, 10), kTop);
    EXPECT_EQ(scaled.pixel(10, 50), baseWithoutAlpha);
    EXPECT_EQ(none.pixel(36, 36), baseWithoutAlpha);
}

TEST(KeyImageOverlay, DoubleResolutionBaseKeepsItsRatioAndIsCoveredWhole)
{
    QImage base = filled(144, 144, kBase);
    base.setDevicePixelRatio(2.0);
    const QImage result = overlayImage(base, filled(72, 72, kTop));
    EXPECT_EQ(result.size(), QSize(144, 144));
    EXPECT_EQ(result.devicePixelRatio(), 2.0);
    // The overlay has half the base's pixels each way. The last pixel is covered only if it is
    // scaled to the full 144 pixels, not to the 72 of the logical size.
    EXPECT_EQ(result.pixel(143, 143), kTop);

    // The pixmap forms on the GUI thread give the same pictures.
    const QPixmap pixmap = overlayPixmap(QPixmap::fromImage(base), QPixmap::fromImage(filled(72, 72, kTop)));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    EXPECT_TRUE(imagecompare::picturesMatch(pixmap.toImage(), result));
}

TEST(KeyImageOverlay, PieSliceRunsClockwiseFromTwelveOClock)
{
    const QImage base = filled(72, 72, kBase);
    const QImage top = filled(72, 72, kTop);
    struct Sample
    {
        int x;
        int y;
    };
    // Measured from the centre (36, 36), the four samples lie at about 41, 139, 225 and 315
    // degrees clockwise from twelve o'clock, one in each quarter. The corner is some 49 pixels
    // from the centre, outside the radius of 36.
    const Sample upperRight{50, 20}, lowerRight{50, 52}, lowerLeft{20, 52}, upperLeft{20, 20}, corner{1, 1};
    struct Case
    {
        int percent;
        bool upperRight, lowerRight, lowerLeft, upperLeft; // covered by the overlay
    };
    // Each 25 percent adds 90 degrees. At 50 the slice ends at 180, past the samples at 41 and 139
    // but short of the one at 225.
    const Case cases[] = {
        {0, false, false, false, false}, {25, true, false, false, false}, {50, true, true, false, false},
        {75, true, true, true, false},   {100, true, true, true, true},
    };
    for (const Case& c : cases) {
        const QImage result = overlayImagePie(base, top, c.percent);
        // An exact match works because the samples keep at least 14 pixels from the quarter lines
        // and stay well inside the ellipse, away from any blended edge.
        auto covered = [&](Sample s) { return result.pixel(s.x, s.y) == kTop; };
        EXPECT_EQ(covered(upperRight), c.upperRight) << c.percent;
        EXPECT_EQ(covered(lowerRight), c.lowerRight) << c.percent;
        EXPECT_EQ(covered(lowerLeft), c.lowerLeft) << c.percent;
        EXPECT_EQ(covered(upperLeft), c.upperLeft) << c.percent;
        // Outside the inscribed ellipse nothing shows, even at 100.
        EXPECT_EQ(result.pixel(corner.x, corner.y), kBase) << c.percent;
    }
}

} // namespace
