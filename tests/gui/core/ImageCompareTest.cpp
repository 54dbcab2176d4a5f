// The tests' picture comparison: what it lets pass, what it reports, and
// that a picture's trip through a QPixmap does not count as a difference.
#include "support/ImageCompare.h"

#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using imagecompare::differenceOf;
using imagecompare::picturesMatch;
using imagecompare::pixmapPicture;

namespace {

// In hex this is #ff7850c8, the text that the failure message test looks for.
const QRgb kFill = qRgba(120, 80, 200, 255);

// Filling through a QColor converts the colour to the format; fill with a bare number would write
// it as a raw pixel value. The default size gives 48 pixels.
QImage filled(QImage::Format format = QImage::Format_ARGB32, QRgb colour = kFill, int width = 8, int height = 6)
{
    QImage image(width, height, format);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// The picture comes by value, and setPixel detaches the copy, so the caller's picture keeps its
// pixels.
QImage withPixel(QImage image, int x, int y, QRgb colour)
{
    image.setPixel(x, y, colour);
    return image;
}

TEST(ImageCompare, AnswersByTolerancePixelCountSizeAndVisibility)
{
    struct Case
    {
        const char* what;
        std::function<QImage()> actual;
        std::function<QImage()> expected;
        int tolerance;
        int maxDiffering;
        bool match;
        // Counted even when the pictures match: two pixels off with two allowed still reports 2.
        // Pictures of different sizes report 0, since no pixel is compared with another.
        int differing; // pixels beyond the tolerance
    };
    // The tolerance is inclusive and applies to each channel, alpha too: 122 against 120 passes at
    // 2, 77 against 80 does not. Fully transparent pixels are equal whatever their colour, while
    // alpha 128 against 255 counts in each of the 8 x 6 = 48 pixels. A difference in size fails
    // even with 100 pixels allowed, more than either picture has.
    const Case cases[] = {
        {"the same picture", [] { return filled(); }, [] { return filled(); }, 0, 0, true, 0},
        {"one channel two apart", [] { return withPixel(filled(), 3, 2, qRgba(122, 80, 200, 255)); },
         [] { return filled(); }, 2, 0, true, 0},
        {"one channel three apart", [] { return withPixel(filled(), 3, 2, qRgba(120, 77, 200, 255)); },
         [] { return filled(); }, 2, 0, false, 1},
        {"alpha three apart", [] { return withPixel(filled(), 3, 2, qRgba(120, 80, 200, 252)); },
         [] { return filled(); }, 2, 0, false, 1},
        {"tolerance zero is exact", [] { return withPixel(filled(), 0, 0, qRgba(121, 80, 200, 255)); },
         [] { return filled(); }, 0, 0, false, 1},
        {"two pixels off, two allowed",
         [] { return withPixel(withPixel(filled(), 0, 0, qRgb(0, 0, 0)), 7, 5, qRgb(0, 0, 0)); },
         [] { return filled(); }, 2, 2, true, 2},
        {"two pixels off, one allowed",
         [] { return withPixel(withPixel(filled(), 0, 0, qRgb(0, 0, 0)), 7, 5, qRgb(0, 0, 0)); },
         [] { return filled(); }, 2, 1, false, 2},
        {"another storage format, the same colours", [] { return filled(QImage::Format_RGB888); },
         [] { return filled(QImage::Format_ARGB32_Premultiplied); }, 0, 0, true, 0},
        {"invisible pixels of other colours", [] { return filled(QImage::Format_ARGB32, qRgba(255, 0, 0, 0)); },
         [] { return filled(QImage::Format_ARGB32, qRgba(0, 0, 255, 0)); }, 0, 0, true, 0},
        {"half transparent against opaque", [] { return filled(QImage::Format_ARGB32, qRgba(120, 80, 200, 128)); },
         [] { return filled(); }, 2, 0, false, 48},
        {"another size", [] { return filled(QImage::Format_ARGB32, kFill, 8, 7); }, [] { return filled(); }, 2, 100,
         false, 0},
        {"a null picture against one", [] { return QImage(); }, [] { return filled(); }, 2, 100, false, 0},
        {"two null pictures", [] { return QImage(); }, [] { return QImage(); }, 2, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage actual = c.actual();
        const QImage expected = c.expected();
        EXPECT_EQ(bool(picturesMatch(actual, expected, c.tolerance, c.maxDiffering)), c.match);
        // The verdict must not depend on which picture is called the expected one.
        EXPECT_EQ(bool(picturesMatch(expected, actual, c.tolerance, c.maxDiffering)), c.match);
        EXPECT_EQ(differenceOf(actual, expected, c.tolerance).differing, c.differing);
    }
}

TEST(ImageCompare, FailureNamesSizesCountAndTheFirstDifferingPixel)
{
    // The first pixel is meant row by row: 5,1 comes before 2,4 because its row is higher up,
    // although its column is further right. The colour 10, 20, 30 reads 0a141e in hex.
    QImage actual = withPixel(filled(), 5, 1, qRgb(10, 20, 30));
    actual.setPixel(2, 4, qRgb(10, 20, 30));
    // Called without limits, so this also fixes the defaults: the message must name a tolerance of
    // 2, and two differing pixels must already be too many. Formats 5 and 4 are the QImage numbers
    // of ARGB32 and RGB32.
    const ::testing::AssertionResult result = picturesMatch(actual, filled(QImage::Format_RGB32));
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("8 x 6 (format 5)"), std::string::npos) << message;
    EXPECT_NE(message.find("8 x 6 (format 4)"), std::string::npos) << message;
    EXPECT_NE(message.find("2 pixel(s) differ by more than 2"), std::string::npos) << message;
    EXPECT_NE(message.find("at 5,1: #ff0a141e against #ff7850c8"), std::string::npos) << message;

    // A null picture has no size or format to print, so the message must name it in words.
    const std::string sizes = picturesMatch(filled(QImage::Format_ARGB32, kFill, 4, 4), QImage()).message();
    EXPECT_NE(sizes.find("differ in size: 4 x 4 (format 5) against a null picture"), std::string::npos) << sizes;
}

// A QPixmap keeps its pixels premultiplied: a nearly transparent pixel comes
// back from one with another colour, however the processor rounds. Compared
// as seen, it is the same picture.
TEST(ImageCompare, APicturesTripThroughAPixmapIsNoDifference)
{
    // The alpha x * 16 + y takes each value from 0 to 255 once, so the faintest pixels are
    // covered. At 0,3 the green is 204 with alpha 3: premultiplied it is 204 * 3 / 255 = 2.4,
    // stored as a whole number, and 2 comes back as 170.
    QImage picture(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture.setPixel(x, y, qRgba(x * 17, 255 - y * 17, (x * y) % 256, (x * 16 + y) % 256));
    const QImage tripped = QPixmap::fromImage(picture).toImage();
    // Makes sure that the trip really changed some pixels; otherwise the comparison below would
    // prove nothing.
    ASSERT_NE(tripped.convertToFormat(QImage::Format_ARGB32), picture); // what a bit-for-bit test trips over
    EXPECT_TRUE(picturesMatch(tripped, picture));

    // A file decoded as the program's labels decode it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(path, "PNG"));
    // The same file is read along two ways, through a pixmap and straight into a QImage, so what
    // is left between them is the premultiplied rounding.
    EXPECT_TRUE(picturesMatch(pixmapPicture(path), QImage(path)));
    // A file that cannot be read gives a null picture, which picturesMatch then reports as a
    // difference in size against a real one.
    EXPECT_TRUE(pixmapPicture(folder.filePath(QStringLiteral("missing.png"))).isNull());
}

} // namespace
