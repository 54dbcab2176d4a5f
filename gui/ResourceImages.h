// Paths of the pictures compiled into the program. Every picture is stored
// twice under ":/images/": "<name>.<ext>" in normal and "<name>@2x.<ext>" in
// double resolution. Paths are UTF-8 texts.
#pragma once

#include <string>

// Which resolution resourceImagePath picks.
enum
{
    kResourceImageDouble = 0,    // "<name>@2x.<ext>"
    kResourceImageNormal = 1,    // "<name>.<ext>"
    kResourceImageForScreen = 2, // double on a high-resolution screen (isHighDpiScreen), else normal
};

// ":/images/" + name + "@2x." + extension for mode 0, ":/images/" + name +
// "." + extension for mode 1, for mode 2 the one the screen needs; an empty
// text for any other mode. Whether the picture exists is not tested. Modes 0
// and 1 touch no shared state and may be used on any thread.
std::string resourceImagePath(const std::string& name, const std::string& extension, int mode);

// The path of a variant of a picture (hover "_over", pressed "_down", ...):
// the suffix goes before a final "@2x.png" or ".png" (exact, case-sensitive
// endings), otherwise the suffix and ".png" are appended to the whole path.
// An empty path gives an empty text.
std::string imagePathWithSuffix(const std::string& path, const std::string& suffix);
