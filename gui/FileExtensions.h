// The file extensions the program offers and accepts for pictures and media,
// each with its leading dot, compared as written. The key-image lists feed
// the image dialog of the property forms; the tweet-media list the tweet
// form and the Twitter service.
#pragma once

#include <QStringList>

// ".jpg", ".png", ".gif", ".bmp", ".xpm", ".tiff", ".icns", ".ico": the
// common image extensions and the extra key-image ones, without ".webp".
QStringList keyImageFileExtensions();
// ".jpg", ".png", ".webp", ".gif", ".mp4", ".mov": the common image
// extensions, then the video ones.
QStringList twitterMediaFileExtensions();
