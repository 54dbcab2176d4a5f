// Names and icons of applications, found from their executable paths.
//
// Linux has no version resources in executables: an application's product
// name and icon come from the ".desktop" entry that starts it (the entry
// whose "TryExec", else first "Exec" token, resolves to the executable),
// its icon from the entry's "Icon=" (a file, or the icon theme). Nothing an
// entry names is ever run.
#pragma once

#include "foundation/orv/OrvThread.h"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <map>
#include <string>
#include <utility>

// Kinds of icon that callers ask for.
enum ApplicationIconKind
{
    // The preferences' profile table: "*" shows the default-profile picture,
    // a missing file "application_missing", no icon "application". Cached.
    kApplicationIconForProfileTable = 0,
    // The running-application list: an empty pixmap when there is no icon.
    // Cached.
    kApplicationIconForRunningList = 1,
    // The largest icon an application offers, for a key image made from it.
    // Not cached.
    kApplicationIconForKeyImage = 2,
};

// The icon of the executable at path, of the given kind, rendered at 32 x 32
// (kinds 0 and 1) or the largest of 128, 64, 48, 32 and 24 that the
// application has (kind 2). An empty path gives an empty pixmap. GUI thread.
QPixmap GetApplicationIcon(const QString& path, int kind);

// The product name of the executable (its ".desktop" entry's "Name="),
// else its file name; UTF-8.
std::string GetApplicationDisplayName(const QString& path);

// The product name of the executable; empty when no entry names it.
QString GetApplicationProductName(const QString& path);

// True when no pixel of the size x size image has an alpha other than 0.
// The centre pixel is looked at first.
bool IsIconFullyTransparent(const QImage& image, int size);

// Icons already looked up, by executable path (UTF-8) and size; empty
// pixmaps are kept too, so a file without a usable icon is not examined
// again. Created on first use and never deleted or emptied.
class ApplicationIconCache
{
public:
    static ApplicationIconCache* GetInstance();

    // Copies the cached pixmap into icon and returns true when the key is
    // present.
    bool Lookup(const std::string& path, int size, QPixmap& icon);
    // Inserts the key or replaces its pixmap.
    void Store(const std::string& path, int size, const QPixmap& icon);

private:
    ApplicationIconCache() = default;

    COrvThreadMutex mMutex;
    std::map<std::pair<std::string, int>, QPixmap> mIcons;
};

namespace platform {
class DesktopApplicationIndex;
}

// While one exists, names and icons are looked up in one reading of the
// desktop entries, made when it was created, instead of one reading per
// call. Scopes nest. GUI thread.
class ApplicationIndexScope
{
public:
    ApplicationIndexScope();
    ~ApplicationIndexScope();
    ApplicationIndexScope(const ApplicationIndexScope&) = delete;
    ApplicationIndexScope& operator=(const ApplicationIndexScope&) = delete;

private:
    const platform::DesktopApplicationIndex* mIndex;
    const platform::DesktopApplicationIndex* mOuter;
};

// Test seam: counts the icon extractions (the examinations of a file for a
// usable icon) since the start of the run.
int ApplicationIcons_ExtractionCountForTesting();
