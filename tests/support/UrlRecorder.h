// Catches the addresses the program hands to the desktop's opener
// (platform::openAddress) while it exists, instead of starting a browser:
// those of the given schemes are noted and count as opened, any other is
// refused (nothing is started).
#pragma once

#include "platform/WebBrowserTesting.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit UrlRecorder(const QStringList& schemes = {QStringLiteral("http"), QStringLiteral("https")});
    ~UrlRecorder() override;

    const QList<QUrl>& urls() const { return mUrls; }

public slots:
    void open(const QUrl& url) { mUrls.append(url); }

private:
    QStringList mSchemes;
    QList<QUrl> mUrls;
    platform::AddressOpener mPrevious;
};
