// The layout itself lives in tools/firmwareimage, which also makes the
// program's built-in images; the simulated keypad checks uploads with it.
#include "simkeypad/FirmwareImage.h"

#include "tools/firmwareimage/FirmwareLayout.h"

namespace simkeypad {

static_assert(kFirmwareHeaderLength == firmwareimage::kHeaderLength, "one firmware layout");
static_assert(kFirmwareTrailerLength == firmwareimage::kTrailerLength, "one firmware layout");

QByteArray makeFirmwareImage(Model model, const std::string& version, int size, bool correctChecksum)
{
    return firmwareimage::makeImage(layoutOf(model).code, version, size, correctChecksum);
}

unsigned int firmwareBodySum(const QByteArray& image)
{
    return firmwareimage::bodySum(image);
}

std::string firmwareImageVersion(const QByteArray& image, Model model)
{
    return firmwareimage::imageVersion(image, layoutOf(model).code);
}

} // namespace simkeypad
