#include "support/UrlRecorder.h"

#include <QDesktopServices>

UrlRecorder::UrlRecorder(const QStringList& schemes) : mSchemes(schemes)
{
    for (const QString& scheme : mSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString& scheme : mSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}
