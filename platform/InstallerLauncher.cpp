#include "platform/InstallerLauncher.h"

#include "platform/Folders.h"
#include "platform/WebBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; empty
// when no home is known.
QString cacheBaseFolder()
{
    const QString configured = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured);
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/"))
        return QString();
    return QDir::cleanPath(home + QLatin1String("/.cache"));
}

// Creates the folder and its missing parents with mode 0700 (existing ones
// are left as they are).
bool makeFolders(const QString& path, QString* error)
{
    QString built;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        built += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(built);
        if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            setError(error, built + QLatin1String(": ") + QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    return true;
}

} // namespace

QString installerPackageFolder(QString* error)
{
    const QString base = cacheBaseFolder();
    if (base.isEmpty()) {
        setError(error, QStringLiteral("no cache folder (neither XDG_CACHE_HOME nor a home folder)"));
        return QString();
    }
    if (!makeFolders(base, error))
        return QString();
    QString folder = base;
    for (const char* level : {"Korvain", "TessalyPad", "updates"}) {
        folder += QLatin1Char('/') + QLatin1String(level);
        std::string reason;
        if (!ensurePrivateFolder(QFile::encodeName(folder).toStdString(), &reason)) {
            setError(error, QString::fromLocal8Bit(reason.c_str()));
            return QString();
        }
    }
    return folder;
}

QString installerPackageFileName(const QString& version)
{
    return QLatin1String("Tessaly_Pad_") + version + QLatin1String(".deb");
}

InstallerHandOver DesktopInstallerLauncher::HandOver(const QString& packagePath)
{
    // The package is neither opened nor run here: a package opened by the
    // desktop could start an installer without the user seeing what it is.
    // Its folder is shown instead, and the user installs it.
    const QFileInfo package(packagePath);
    openAddress(QUrl::fromLocalFile(package.absolutePath()));

    InstallerHandOver result;
    result.installerStarted = false;
    result.text = QCoreApplication::translate("InstallerLauncher", "The update has been downloaded.");
    result.informativeText =
        QCoreApplication::translate("InstallerLauncher",
                                    "%1 is in the folder %2.\nInstall it with your system's package tool, "
                                    "then start Tessaly Pad again.")
            .arg(package.fileName(), QDir::toNativeSeparators(package.absolutePath()));
    return result;
}

} // namespace platform
