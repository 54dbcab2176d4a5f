// The screen scale that decides the size of stored key images, and the
// pixmap scaling they are saved through.
#include "gui/ScreenScale.h"
#include "gui/PixmapUtils.h"
#include "gui/ScreenScaleTesting.h"
#include "platform/XResources.h"
#include "support/TestSupport.h"

#include <QPixmap>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(XResources, XftDpiFromTheResourceDatabase)
{
    // Blanks, tabs and a carriage return around name and value are ignored. The name must match
    // whole, and the value must be a positive number to its end, so "1,5" gives nothing rather
    // than 1.
    const struct
    {
        std::string resources;
        std::optional<double> dpi;
    } cases[] = {
        {"Xft.dpi:\t144\n", 144},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"Xft.dpi: 96.5", 96.5},
        {"  Xft.dpi :\t192 \r\n", 192},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", 192}, // the later line overrides
        {"", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t1,5\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpix:\t144\n", std::nullopt},
        {"!Xft.dpi:\t144\n", std::nullopt},
        {"Xcursor.size:\t48\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::x11::xftDpiFromResources(c.resources), c.dpi) << c.resources;
}

TEST(XResources, NothingWithoutAnXServer)
{
    {
        // A null value stands for an unset variable. The block ends this override before the next
        // one begins.
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_EQ(platform::x11::xftDpi(), std::nullopt);
    }
    // A display that is named but cannot be reached must give the same empty result as no display
    // at all.
    ScopedEnv display("DISPLAY", ":4093");
    EXPECT_EQ(platform::x11::xftDpi(), std::nullopt);
}

TEST(ScreenScale, HighDpiMeansAFactorAboveOne)
{
    // 0.75 shows that a factor below one is passed on unchanged and does not count as high
    // resolution.
    for (const double factor : {1.0, 1.5, 2.0, 0.75}) {
        ScreenScale_SetFactorForTesting(factor);
        EXPECT_EQ(screenScaleFactor(), factor);
        EXPECT_EQ(isHighDpiScreen(), factor > 1.0) << factor;
    }
    {
        // Worked out afresh without X resources: unscaled.
        ScopedEnv display("DISPLAY", nullptr);
        // DISPLAY has to be gone before the override is dropped, or the factor could come from the
        // desktop running the tests.
        ScreenScale_SetFactorForTesting(0);
        EXPECT_EQ(screenScaleFactor(), 1.0);
        EXPECT_FALSE(isHighDpiScreen());
    }
    ScreenScale_SetFactorForTesting(1.0);
}

TEST(PixmapUtils, ScaledPixmapKeepsTheAspectRatioOnlyWhenAsked)
{
    QPixmap wide(200, 100);
    wide.fill(Qt::red);
    // The width limits the fit: 72 / 200 = 0.36, and 100 * 0.36 = 36.
    EXPECT_EQ(scaledPixmap(wide, QSize(72, 72), true).size(), QSize(72, 36));
    EXPECT_EQ(scaledPixmap(wide, QSize(72, 72), false).size(), QSize(72, 72));
    EXPECT_TRUE(scaledPixmap(QPixmap(), QSize(72, 72), false).isNull());
}

} // namespace
