// Writes one synthetic keypad firmware image; the build runs it to make the
// program's built-in images.
//
//   tp_firmwareimage <model code> <version> <size in bytes> <output file>
#include "tools/firmwareimage/FirmwareLayout.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <model code> <version> <size in bytes> <output file>\n", argv[0]);
        return 2;
    }
    const std::string model = argv[1];
    const std::string version = argv[2];
    char* end = nullptr;
    const long size = std::strtol(argv[3], &end, 10);
    if (!end || *end != '\0' || size <= 0 || size > 16 * 1024 * 1024) {
        std::fprintf(stderr, "%s: bad image size \"%s\"\n", argv[0], argv[3]);
        return 2;
    }
    const QByteArray image = firmwareimage::makeImage(model, version, static_cast<int>(size));
    if (image.isEmpty()) {
        std::fprintf(stderr, "%s: cannot make a %ld-byte image for model \"%s\" with version \"%s\"\n", argv[0], size,
                     model.c_str(), version.c_str());
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[4]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
