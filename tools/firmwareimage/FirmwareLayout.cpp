/*
 * Builds keypad firmware images in memory and reads the version text back out of them. Building
 * and reading both take the signature and padding from one lookup by model code, so the two sides
 * agree on where the text starts. The builder fills the body first and sums it last, since the
 * trailer stores that sum.
 */
#include "tools/firmwareimage/FirmwareLayout.h"

#include <cstring>

namespace firmwareimage {

namespace {

constexpr int kFillerBeforeSignature = 32;

void putLe32(QByteArray& data, int offset, unsigned int value)
{
    // Lowest byte first: 4096 (0x1000) is stored as 00 10 00 00.
    for (int i = 0; i < 4; ++i)
        data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

bool versionSignature(const std::string& modelCode, std::string& signature, int& padding)
{
    if (modelCode == "63TQB5507") {
        signature = "Firmware ";
        padding = 3;
        return true;
    }
    if (modelCode == "63TQM5507") {
        signature = "__APVER_";
        padding = 0;
        return true;
    }
    // Both output arguments keep their old values here.
    return false;
}

QByteArray makeImage(const std::string& modelCode, const std::string& version, int size, bool correctChecksum)
{
    std::string signatureText;
    int padding = 0;
    if (!versionSignature(modelCode, signatureText, padding) || modelCode.size() > 16)
        return QByteArray();
    const QByteArray signature(signatureText.c_str());
    // With "63TQB5507" and version "1.0.0" this is 64 + 32 + 9 + 3 + 5 + 1 + 13 = 127 bytes.
    const int needed = kHeaderLength + kFillerBeforeSignature + signature.size() + padding +
                       static_cast<int>(version.size()) + 1 + kTrailerLength;
    if (size < needed)
        return QByteArray();

    // The zero fill also supplies the NUL padding after the model code.
    QByteArray image(size, '\0');
    image.replace(0, 4, "TPFW");
    image.replace(4, static_cast<int>(modelCode.size()), modelCode.c_str());
    putLe32(image, 20, static_cast<unsigned int>(size));

    // Filler never holds ASCII, so no signature can appear by chance.
    const unsigned int keys = modelCode == "63TQB5507" ? 15u : 6u;
    unsigned int state = 0x2545F491u ^ static_cast<unsigned int>(size) ^ keys;
    // The sequence depends only on size and model, so equal arguments give identical images.
    for (int i = kHeaderLength; i < size - kTrailerLength; ++i) {
        state = state * 1664525u + 1013904223u;
        image[i] = static_cast<char>(0x80 | (state >> 24));
    }
    int at = kHeaderLength + kFillerBeforeSignature;
    image.replace(at, signature.size(), signature);
    at += signature.size();
    for (int i = 0; i < padding; ++i)
        image[at++] = '\0';
    image.replace(at, static_cast<int>(version.size()), version.c_str());
    at += static_cast<int>(version.size());
    // Filler bytes are never zero, so without this NUL a reader would run on into the filler.
    image[at] = '\0';

    const int trailer = size - kTrailerLength;
    image.replace(trailer, 4, "TPFE");
    putLe32(image, trailer + 4, bodySum(image) + (correctChecksum ? 0 : 1));
    for (int i = trailer + 8; i < size; ++i)
        image[i] = '\0';
    return image;
}

unsigned int bodySum(const QByteArray& image)
{
    // The cast below keeps bytes from 0x80 up positive where char is signed.
    unsigned int sum = 0;
    for (int i = kHeaderLength; i < image.size() - kTrailerLength; ++i)
        sum += static_cast<unsigned char>(image[i]);
    return sum;
}

std::string imageVersion(const QByteArray& image, const std::string& modelCode)
{
    std::string signatureText;
    int padding = 0;
    if (!versionSignature(modelCode, signatureText, padding))
        return std::string();
    const QByteArray signature(signatureText.c_str());
    const int n = signature.size();
    std::string text;
    // The bound keeps the comparison inside the image; an image no longer than the signature
    // yields an empty text.
    for (int i = 0; i < image.size() - n; ++i) {
        if (std::memcmp(image.constData() + i, signature.constData(), static_cast<size_t>(n)) != 0)
            continue;
        const int start = i + n + padding;
        if (start >= image.size())
            continue;
        // Starting afresh lets a later match replace an earlier one.
        text.clear();
        for (int j = start; j < image.size() && image[j] != '\0' && text.size() < 31; ++j)
            text.push_back(image[j]);
    }
    return text;
}

} // namespace firmwareimage
