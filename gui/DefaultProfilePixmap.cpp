/*
 * Looks up the picture's resource path and loads a pixmap from it at each call.
 */
#include "gui/DefaultProfilePixmap.h"

#include "gui/ResourceImages.h"

#include <QString>

QPixmap defaultProfilePixmap()
{
    return QPixmap(QString::fromStdString(resourceImagePath("default_profile", "png", kResourceImageForScreen)));
}
