// The scale of the screen, decided once per process: the interface's
// pictures and the stored key images come in normal and in double
// resolution, and this is where the program learns which it needs.
#pragma once

// The screen scale factor: the X resources' "Xft.dpi" divided by 96, or 1.0
// when the value is unset or no X server can be reached. Read on the first
// call and kept for the life of the process; the start-up asks for it before
// the application object exists. The same for every monitor.
double screenScaleFactor();

// True when screenScaleFactor() is above 1.0 (a factor of 1.5 counts too);
// worked out on the first call and kept. Stored key images are 144 x 144
// pixels when it is true, else 72 x 72.
bool isHighDpiScreen();
