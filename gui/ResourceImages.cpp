/*
 * Builds picture paths by joining texts, without looking at any file. resourceImagePath picks the
 * resolution by mode, and imagePathWithSuffix derives the path of a variant while keeping the
 * resolution mark of a PNG path at the end.
 */
#include "gui/ResourceImages.h"

#include "gui/ScreenScale.h"

namespace {

const std::string kImagesPrefix = ":/images/";

bool endsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

std::string resourceImagePath(const std::string& name, const std::string& extension, int mode)
{
    if (mode == kResourceImageForScreen)
        mode = isHighDpiScreen() ? kResourceImageDouble : kResourceImageNormal;
    switch (mode) {
    case kResourceImageDouble:
        return kImagesPrefix + name + "@2x." + extension;
    case kResourceImageNormal:
        return kImagesPrefix + name + "." + extension;
    default:
        return std::string();
    }
}

std::string imagePathWithSuffix(const std::string& path, const std::string& suffix)
{
    if (path.empty())
        return std::string();
    static const std::string kDouble = "@2x.png";
    static const std::string kNormal = ".png";
    if (endsWith(path, kDouble))
        return path.substr(0, path.size() - kDouble.size()) + suffix + kDouble;
    if (endsWith(path, kNormal))
        return path.substr(0, path.size() - kNormal.size()) + suffix + kNormal;
    return path + suffix + kNormal;
}
