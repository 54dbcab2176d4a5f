// Icons of applications, found from their executable paths.
#pragma once

#include <QPixmap>
#include <QString>

// Kinds of icon that callers ask for.
enum ApplicationIconKind
{
    // The largest icon an application offers, for a key image made from it.
    kApplicationIconForKeyImage = 2,
};

// The icon of the executable at path, of the given kind; a null pixmap when
// there is none.
//
// For now this always answers a null pixmap: looking icons up through the
// desktop entries and the icon theme comes with the foreground-application
// watch. Callers already treat a null pixmap as "no icon".
QPixmap GetApplicationIcon(const QString& path, int kind);
