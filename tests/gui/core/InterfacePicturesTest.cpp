// The interface pictures that the styles, the message box and the default
// profile use: each exists in normal and in double resolution.
#include "gui/DefaultProfilePixmap.h"
#include "gui/ResourceImages.h"
#include "gui/ScreenScaleTesting.h"
#include "resources/TPResources.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

TEST(InterfacePictures, EveryNameInBothResolutions)
{
    TPResources_Init();
    const char* const names[] = {// widget styles
                                 "plus", "plus_pressed", "plus_disabled", "minus", "minus_pressed", "minus_disabled",
                                 "triangle_button", "triangle_button_pressed", "checkbox_checkmark",
                                 "slider_circle_white", "close", "close_over", "close_down",
                                 // menus and the menu combo box
                                 "checkmark", "disclosure_triangle_90",
                                 // message box and profiles
                                 "logo", "default_profile"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QImage normal(QString::fromStdString(resourceImagePath(name, "png", kResourceImageNormal)));
        const QImage twice(QString::fromStdString(resourceImagePath(name, "png", kResourceImageDouble)));
        ASSERT_FALSE(normal.isNull());
        ASSERT_FALSE(twice.isNull());
        EXPECT_EQ(twice.size(), normal.size() * 2);
        EXPECT_TRUE(normal.hasAlphaChannel());
    }
}

TEST(InterfacePictures, DefaultProfilePixmapForTheScreen)
{
    TPResources_Init();
    ScreenScale_SetFactorForTesting(1.0);
    EXPECT_EQ(defaultProfilePixmap().size(), QSize(32, 32));
    ScreenScale_SetFactorForTesting(1.5);
    EXPECT_EQ(defaultProfilePixmap().size(), QSize(64, 64));
    ScreenScale_SetFactorForTesting(0);
}

} // namespace
