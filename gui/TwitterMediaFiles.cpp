/*
 * Spells each extension in lower case with its leading dot, pictures before videos.
 */
#include "gui/TwitterMediaFiles.h"

QStringList twitterMediaFileExtensions()
{
    return QStringList{QStringLiteral(".jpg"), QStringLiteral(".png"), QStringLiteral(".webp"),
                       QStringLiteral(".gif"), QStringLiteral(".mp4"), QStringLiteral(".mov")};
}
