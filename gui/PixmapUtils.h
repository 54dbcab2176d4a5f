// Small pixmap helpers shared by the key images and the interface.
#pragma once

#include <QPixmap>
#include <QSize>

// A copy of pixmap scaled to size (in pixels) with smooth transformation;
// the aspect ratio is kept, inside size, only with keepAspect. A null pixmap
// comes back unchanged.
QPixmap scaledPixmap(const QPixmap& pixmap, const QSize& size, bool keepAspect);
