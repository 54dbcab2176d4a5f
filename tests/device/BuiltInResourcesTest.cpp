// The compiled-in resources that key-image uploads draw with: the two marks
// in both resolutions and the built-in firmware images.
#include "device/drivers/KTXHW63TQB5507Imp.h"
#include "gui/ResourceImages.h"
#include "resources/TPResources.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(BuiltInResources, MarksInBothResolutions)
{
    TPResources_Init();
    for (const char* name : {"ok_2_green_symbol", "alert_symbol"}) {
        for (int mode : {kResourceImageNormal, kResourceImageDouble}) {
            const std::string path = resourceImagePath(name, "png", mode);
            const QImage image(QString::fromStdString(path));
            ASSERT_FALSE(image.isNull()) << path;
            const int side = mode == kResourceImageDouble ? 144 : 72;
            EXPECT_EQ(image.size(), QSize(side, side)) << path;
            // A symbol in the middle, the key's own picture around it.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << path;
            EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2 + side / 8)), 200) << path;
        }
    }
}

// The version text of an image as the preferences read it: after the
// model's signature and a distance, up to a NUL.
std::string versionAfter(const QByteArray& image, const char* signature, int distance)
{
    const int at = image.lastIndexOf(signature);
    if (at < 0)
        return std::string();
    const int start = at + static_cast<int>(std::strlen(signature)) + distance;
    const int end = image.indexOf('\0', start);
    return end < 0 ? std::string() : image.mid(start, end - start).toStdString();
}

TEST(BuiltInResources, FirmwareImagesCarryTheirModelAndVersion)
{
    TPResources_Init();
    struct Case
    {
        const char* path;
        const char* model;
        const char* signature;
        int distance;
    };
    const Case cases[] = {
        {":/63TQB5507.bin", "63TQB5507", "Firmware ", 3},
        {":/63TQM5507.bin", "63TQM5507", "__APVER_", 0},
    };
    KTXHW63TQB5507Imp parser(KTXDevice{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QFile file(c.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray image = file.readAll();
        ASSERT_GT(image.size(), 64 + 13);
        EXPECT_TRUE(image.startsWith("TPFW"));
        EXPECT_EQ(image.mid(4, 16).constData(), QByteArray(c.model));
        // The checksummed body lies between a 64-byte header and a 13-byte
        // trailer that holds its sum.
        unsigned int sum = 0;
        for (int i = 64; i < image.size() - 13; ++i)
            sum += static_cast<unsigned char>(image[i]);
        const QByteArray trailer = image.right(13);
        EXPECT_TRUE(trailer.startsWith("TPFE"));
        unsigned int stored = 0;
        for (int i = 3; i >= 0; --i)
            stored = (stored << 8) | static_cast<unsigned char>(trailer[4 + i]);
        EXPECT_EQ(stored, sum);

        KTXFirmwareVersion version;
        EXPECT_TRUE(parser.ParseFirmwareVersion(versionAfter(image, c.signature, c.distance), version))
            << versionAfter(image, c.signature, c.distance);
    }
}

} // namespace
