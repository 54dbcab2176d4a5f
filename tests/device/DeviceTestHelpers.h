// Helpers of the device tests: key pictures as the program encodes them,
// and the log's lines in short.
#pragma once

#include "support/TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>
#include <vector>

// A 72 x 72 picture whose every pixel differs from its mirror images, so a
// wrong orientation shows.
inline QImage keyPicture()
{
    QImage image(72, 72, QImage::Format_RGB888);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x)
            image.setPixel(x, y, qRgb(x * 3, y * 3, (x * 7 + y * 13) % 256));
    return image;
}

// The picture as the program sends it: a 24-bit BMP of 15606 bytes.
inline QByteArray bmpBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP");
    return bytes;
}

// Bytes 0, 1, 2, ... (modulo 251, so no run lines up with a report size).
inline QByteArray countingBytes(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// The log's lines so far, in the order written, each as "Function(): message":
// without time, tag and level, and without the blanks that align the
// messages.
inline std::vector<std::string> loggedLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (std::string text : log.lines()) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const size_t field = text.find("(): ");
        if (field == std::string::npos)
            continue;
        // A function name has no blanks.
        const size_t blank = text.rfind(' ', field);
        const size_t start = blank == std::string::npos ? 0 : blank + 1;
        const size_t message = text.find_first_not_of(' ', field + 4);
        lines.push_back(text.substr(start, field + 4 - start) +
                        (message == std::string::npos ? std::string() : text.substr(message)));
    }
    return lines;
}
