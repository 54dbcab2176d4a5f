// The picture that stands for the default profile, the one bound to no
// particular application. GUI thread only.
#pragma once

#include <QPixmap>

// The resource picture "default_profile" in the resolution the screen needs;
// a null pixmap when the picture is missing.
QPixmap defaultProfilePixmap();
