#include "support/UrlRecorder.h"

UrlRecorder::UrlRecorder(const QStringList& schemes) : mSchemes(schemes)
{
    mPrevious = platform::setAddressOpenerForTesting([this](const QUrl& url) {
        if (!mSchemes.contains(url.scheme(), Qt::CaseInsensitive))
            return false;
        open(url);
        return true;
    });
}

UrlRecorder::~UrlRecorder()
{
    platform::setAddressOpenerForTesting(std::move(mPrevious));
}
