/*
 * Joins three shared constants into the two lists, so a change to the common image extensions
 * reaches key images and tweet media alike.
 */
#include "gui/FileExtensions.h"

namespace {

const QStringList kImageExtensions = {QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                                      QStringLiteral(".gif")};
const QStringList kExtraKeyImageExtensions = {QStringLiteral(".bmp"), QStringLiteral(".xpm"), QStringLiteral(".tiff"),
                                              QStringLiteral(".icns"), QStringLiteral(".ico")};
const QStringList kVideoExtensions = {QStringLiteral(".mp4"), QStringLiteral(".mov")};

} // namespace

QStringList keyImageFileExtensions()
{
    QStringList list = kImageExtensions + kExtraKeyImageExtensions;
    // Works on the local copy, so the tweet list keeps its .webp: 4 + 5 - 1 leaves 8 entries.
    list.removeAll(QStringLiteral(".webp"));
    return list;
}

QStringList twitterMediaFileExtensions()
{
    return kImageExtensions + kVideoExtensions;
}
