// Test seam of the screen scale; the program never calls it.
#pragma once

// Makes screenScaleFactor() answer factor and isHighDpiScreen() answer
// factor > 1.0 from now on. A factor of 0 or less forgets both, so that the
// next calls read the X resources again.
void ScreenScale_SetFactorForTesting(double factor);
