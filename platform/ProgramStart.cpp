#include "platform/ProgramStart.h"

#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace platform {

namespace {

QSet<QString> pictureExtensions()
{
    // The formats the image reader knows here, and the common ones it may
    // lack a plugin for.
    QSet<QString> extensions = {"png", "jpg",  "jpeg", "jpe",  "gif", "bmp", "dib",  "webp", "tif", "tiff",
                                "svg", "svgz", "ico",  "cur",  "xpm", "xbm", "pbm",  "pgm",  "ppm", "pnm",
                                "tga", "heic", "heif", "avif", "jp2", "jxl", "icns", "wbmp", "psd", "raw"};
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        extensions.insert(QString::fromLatin1(format).toLower());
    return extensions;
}

} // namespace

bool hasPictureExtension(const QString& path)
{
    static const QSet<QString> extensions = pictureExtensions();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return !suffix.isEmpty() && extensions.contains(suffix);
}

bool isStartableProgramFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.isExecutable() && !hasPictureExtension(path);
}

QString findProgram(const QString& name)
{
    if (name.isEmpty())
        return QString();
    if (name.contains(QLatin1Char('/'))) {
        if (!isStartableProgramFile(name))
            return QString();
        return QFileInfo(name).absoluteFilePath();
    }
    // findExecutable searches "PATH" alone and takes executable regular
    // files only.
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() || !isStartableProgramFile(found))
        return QString();
    return QFileInfo(found).absoluteFilePath();
}

bool startProgramDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                          QString* errorText)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (errorText)
        *errorText = process.errorString();
    return false;
}

} // namespace platform
