// The file extensions accepted as tweet media, shared by the tweet form and
// the Twitter service (which may not include anything from the editor).
#pragma once

#include <QStringList>

// Lower case with the dot: the image extensions, then the video ones.
QStringList twitterMediaFileExtensions();
