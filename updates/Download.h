// One named HTTP download at a time: the update document or an update
// package, fetched with a GET and handed over whole in a signal. Redirects
// are followed only when they are no less safe (never from https to http).
// A download larger than the size limit is aborted as soon as its announced
// or received size passes it; one during which nothing arrives for the
// transfer time-out (120 s, longer than a service request's: a package is
// large and its server may be slow) fails with an error, and so does one
// that is still not complete after its overall limit (30 minutes), however
// slowly its bytes keep coming.
//
// A stopped download emits nothing more: only the pending download reports
// its end. Owned by the update dialog; GUI thread only.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

class Download : public QObject
{
    Q_OBJECT

public:
    // The largest download taken unless setMaximumSize says otherwise
    // (512 MiB).
    static constexpr qint64 kDefaultMaximumSize = qint64(512) * 1024 * 1024;

    explicit Download(QObject* parent = nullptr);
    ~Download() override;

    // Stops a pending download, then fetches the URL under the task name.
    void startDownload(const QString& taskName, const QUrl& url);
    // Aborts the pending download, which then reports nothing; without one
    // does nothing.
    void stopDownload();
    // Whether a download is pending.
    bool isDownloading() const { return mReply != nullptr; }

    void setMaximumSize(qint64 bytes) { mMaximumSize = bytes; }
    qint64 maximumSize() const { return mMaximumSize; }

    // The time without data after which a download fails (for the next
    // start), in ms.
    static constexpr int kDefaultTransferTimeoutMs = 120000;
    void setTransferTimeout(int ms) { mTransferTimeoutMs = ms; }
    int transferTimeout() const { return mTransferTimeoutMs; }

    // The time after which a download that is still under way fails (for
    // the next start), in ms.
    static constexpr int kDefaultOverallLimitMs = 30 * 60 * 1000;
    void setOverallLimit(int ms) { mOverallLimitMs = ms; }
    int overallLimit() const { return mOverallLimitMs; }

signals:
    void fileDownloaded(QString taskName, QByteArray fileBuf);
    void fileDownloadFailed(QString taskName, QNetworkReply::NetworkError inError);
    void currentDownloadProgress(QString taskName, qlonglong bytesReceived, qlonglong bytesTotal);

public slots:
    void onFileDownloaded(QNetworkReply* pReply);
    void onDownloadProgress(qlonglong bytesReceived, qlonglong totalBytes);

private:
    // Aborts the pending download when the size passes the limit; true when
    // it did.
    bool AbortWhenTooLarge(qint64 size, const char* what);
    // Aborts the pending download and reports it failed with the error from
    // the event loop (unless another download was started or stopped
    // meanwhile).
    void abortAndReport(QNetworkReply::NetworkError error);
    void onOverallLimitReached();
    void onMetaDataChanged();

    QNetworkAccessManager* mNetwork = nullptr;
    QString mTaskName;
    QUrl mUrl;
    QNetworkReply* mReply = nullptr;
    qint64 mMaximumSize = kDefaultMaximumSize;
    int mTransferTimeoutMs = kDefaultTransferTimeoutMs;
    int mOverallLimitMs = kDefaultOverallLimitMs;
    QTimer* mOverallLimit = nullptr;
    // Counts starts and stops, so that a failure reported later belongs to
    // the download that is still wanted.
    quint64 mGeneration = 0;
};
