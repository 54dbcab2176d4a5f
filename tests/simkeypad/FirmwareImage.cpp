#include "simkeypad/FirmwareImage.h"

#include <cstring>

namespace simkeypad {

namespace {

const char* signatureOf(Model model)
{
    return model == Model::Keys15 ? "Firmware " : "__APVER_";
}

int paddingOf(Model model)
{
    return model == Model::Keys15 ? 3 : 0;
}

void putLe32(QByteArray& data, int offset, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

QByteArray makeFirmwareImage(Model model, const std::string& version, int size, bool correctChecksum)
{
    const QByteArray signature(signatureOf(model));
    const int leading = 32; // filler before the signature
    const int needed = kFirmwareHeaderLength + leading + signature.size() + paddingOf(model) +
                       static_cast<int>(version.size()) + 1 + kFirmwareTrailerLength;
    if (size < needed)
        return QByteArray();

    QByteArray image(size, '\0');
    image.replace(0, 4, "TPFW");
    const std::string code = layoutOf(model).code;
    image.replace(4, static_cast<int>(code.size()), code.c_str());
    putLe32(image, 20, static_cast<unsigned int>(size));

    // Filler never holds ASCII, so no signature can appear by chance.
    unsigned int state = 0x2545F491u ^ static_cast<unsigned int>(size) ^ (model == Model::Keys15 ? 15u : 6u);
    for (int i = kFirmwareHeaderLength; i < size - kFirmwareTrailerLength; ++i) {
        state = state * 1664525u + 1013904223u;
        image[i] = static_cast<char>(0x80 | (state >> 24));
    }
    int at = kFirmwareHeaderLength + leading;
    image.replace(at, signature.size(), signature);
    at += signature.size();
    for (int i = 0; i < paddingOf(model); ++i)
        image[at++] = '\0';
    image.replace(at, static_cast<int>(version.size()), version.c_str());
    at += static_cast<int>(version.size());
    image[at] = '\0';

    const int trailer = size - kFirmwareTrailerLength;
    image.replace(trailer, 4, "TPFE");
    putLe32(image, trailer + 4, firmwareBodySum(image) + (correctChecksum ? 0 : 1));
    for (int i = trailer + 8; i < size; ++i)
        image[i] = '\0';
    return image;
}

unsigned int firmwareBodySum(const QByteArray& image)
{
    unsigned int sum = 0;
    for (int i = kFirmwareHeaderLength; i < image.size() - kFirmwareTrailerLength; ++i)
        sum += static_cast<unsigned char>(image[i]);
    return sum;
}

std::string firmwareImageVersion(const QByteArray& image, Model model)
{
    const QByteArray signature(signatureOf(model));
    const int n = signature.size();
    std::string text;
    for (int i = 0; i < image.size() - n; ++i) {
        if (std::memcmp(image.constData() + i, signature.constData(), static_cast<size_t>(n)) != 0)
            continue;
        const int start = i + n + paddingOf(model);
        if (start >= image.size())
            continue;
        text.clear();
        for (int j = start; j < image.size() && image[j] != '\0' && text.size() < 31; ++j)
            text.push_back(image[j]);
    }
    return text;
}

} // namespace simkeypad
