#include "gui/ApplicationIcons.h"

QPixmap GetApplicationIcon(const QString& path, int kind)
{
    // Stand-in until the icon lookup exists; see the header.
    Q_UNUSED(path);
    Q_UNUSED(kind);
    return QPixmap();
}
