// Handing a downloaded and verified update package to the system, and the
// folder the packages are kept in.
//
// On Linux the program never opens, installs or runs a package itself: the
// launcher shows the package's folder in the desktop's file manager (through
// the desktop opener) and answers that no installer was started, with the
// texts that tell the user how to install the package with the system's
// package tool. The program quits only when an installer was started.
//
// GUI thread only.
#pragma once

#include <QString>

namespace platform {

// What came of a hand-over.
struct InstallerHandOver
{
    // An installer runs now and takes over: the program should quit.
    bool installerStarted = false;
    // A headline and an informative text for the user (empty when there is
    // nothing to say); translated in the context "InstallerLauncher".
    QString text;
    QString informativeText;
};

class InstallerLauncher
{
public:
    virtual ~InstallerLauncher() = default;

    // Hands over the package at that absolute path.
    virtual InstallerHandOver HandOver(const QString& packagePath) = 0;
};

// The launcher of this system: shows the package's folder and starts
// nothing.
class DesktopInstallerLauncher : public InstallerLauncher
{
public:
    InstallerHandOver HandOver(const QString& packagePath) override;
};

// The folder downloaded update packages are kept in,
// "$XDG_CACHE_HOME/Korvain/TessalyPad/updates" (~/.cache when XDG_CACHE_HOME
// is not an absolute path), created with mode 0700 where missing; the last
// three levels must be real folders of the user's, and are made private when
// others could enter them. Empty (with a reason in error when given) when
// the folder cannot be had.
QString installerPackageFolder(QString* error = nullptr);

// The file name of the package of a version: "Tessaly_Pad_<version>.deb".
// The version must already be a plain dotted number.
QString installerPackageFileName(const QString& version);

} // namespace platform
