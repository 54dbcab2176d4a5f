// How Qt scales the interface, decided once before the application object
// exists from the screen scale factor (gui/ScreenScale.h).
#pragma once

#include <QByteArray>

// The environment that tells Qt how to scale; an empty value means the
// variable is not set.
struct HighDpiEnvironment
{
    // "QT_FONT_DPI": "96" below a factor of 2, so that Qt draws the interface
    // unscaled, as at 96 dots per inch (fonts included).
    QByteArray fontDpi;
    // "QT_SCREEN_SCALE_FACTORS": from a factor of 2, the factor once per
    // monitor joined by ";", each with up to 6 significant digits ("2;2",
    // "2.5;2.5").
    QByteArray screenScaleFactors;
};

// The variables for a scale factor and a number of monitors (at least 1 is
// assumed).
HighDpiEnvironment highDpiEnvironment(double scaleFactor, int monitorCount);

// Switches on Qt::AA_UseHighDpiPixmaps and sets the variables of
// highDpiEnvironment(screenScaleFactor(), the monitors of the X display).
// Must run before the application object is created. "QT_FONT_DPI" is taken
// out of the environment again as soon as the application object has read
// it, so that programs started from keys do not inherit it.
void configureHighDpiScaling();
