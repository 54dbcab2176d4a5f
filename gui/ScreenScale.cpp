#include "gui/ScreenScale.h"

#include "gui/ScreenScaleTesting.h"
#include "platform/XResources.h"

#include <atomic>

namespace {

// The X resources express the scale as dots per inch; 96 is unscaled.
constexpr double kUnscaledDpi = 96.0;

// 0 until worked out. The first calls happen on the GUI thread during start-up;
// afterwards any thread may read the kept values.
std::atomic<double> gScaleFactor{0.0};
// -1 until worked out, else 0 or 1.
std::atomic<int> gHighDpi{-1};

} // namespace

double screenScaleFactor()
{
    double factor = gScaleFactor.load();
    if (factor > 0)
        return factor;
    const std::optional<double> dpi = platform::x11::xftDpi();
    factor = dpi ? *dpi / kUnscaledDpi : 1.0;
    gScaleFactor.store(factor);
    return factor;
}

bool isHighDpiScreen()
{
    int highDpi = gHighDpi.load();
    if (highDpi < 0) {
        highDpi = screenScaleFactor() > 1.0 ? 1 : 0;
        gHighDpi.store(highDpi);
    }
    return highDpi == 1;
}

void ScreenScale_SetFactorForTesting(double factor)
{
    if (factor > 0) {
        gScaleFactor.store(factor);
        gHighDpi.store(factor > 1.0 ? 1 : 0);
    } else {
        gScaleFactor.store(0.0);
        gHighDpi.store(-1);
    }
}
