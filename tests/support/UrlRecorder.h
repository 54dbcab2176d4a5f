// Catches the addresses the program hands to the system opener
// (QDesktopServices::openUrl) for the given schemes while it exists, instead
// of starting a browser.
#pragma once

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
};
