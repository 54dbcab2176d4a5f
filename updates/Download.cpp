#include "updates/Download.h"

#include "foundation/DebugLog.h"
#include "foundation/KTXSafeConnect.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

ORV_DBG_MODULE("Download")

Download::Download(QObject* parent)
    : QObject(parent), mNetwork(new QNetworkAccessManager(this)), mOverallLimit(new QTimer(this))
{
    mOverallLimit->setSingleShot(true);
    KTXSafeConnect::Connect(mNetwork, &QNetworkAccessManager::finished, this, &Download::onFileDownloaded);
    KTXSafeConnect::Connect(mOverallLimit, &QTimer::timeout, this, &Download::onOverallLimitReached);
}

Download::~Download()
{
    stopDownload();
}

void Download::startDownload(const QString& taskName, const QUrl& url)
{
    stopDownload();
    ++mGeneration;
    mTaskName = taskName;
    mUrl = url;
    KTXLOG("Download task name: %s, file URL: %s", qUtf8Printable(mTaskName), qUtf8Printable(mUrl.toString()));

    QNetworkRequest request(mUrl);
    // Redirects are followed, but never from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A server that stops sending never holds the download (and the update
    // dialog) for good.
    request.setTransferTimeout(mTransferTimeoutMs);
    mReply = mNetwork->get(request);
    KTXSafeConnect::Connect(mReply, &QNetworkReply::downloadProgress, this, &Download::onDownloadProgress);
    KTXSafeConnect::Connect(mReply, &QNetworkReply::metaDataChanged, this, &Download::onMetaDataChanged);
    mOverallLimit->start(mOverallLimitMs);
}

void Download::stopDownload()
{
    ++mGeneration;
    mOverallLimit->stop();
    if (!mReply)
        return;
    QNetworkReply* reply = mReply;
    // Forgotten first: the abort finishes the reply at once, and a stopped
    // download reports nothing.
    mReply = nullptr;
    KTXLOG("Download task name: %s, file URL: %s, is finished: %d", qUtf8Printable(mTaskName),
           qUtf8Printable(mUrl.toString()), reply->isFinished() ? 1 : 0);
    reply->abort();
    reply->deleteLater();
}

void Download::onFileDownloaded(QNetworkReply* pReply)
{
    if (!pReply)
        return;
    if (pReply != mReply) {
        // A stopped download (or one aborted for its size) ends here.
        pReply->deleteLater();
        return;
    }

    int code = QNetworkReply::ContentNotFoundError;
    QByteArray data;
    if (pReply->error() != QNetworkReply::NoError) {
        KTXLOG("%s failed with error %d", qUtf8Printable(mTaskName), static_cast<int>(pReply->error()));
        code = pReply->error();
    } else if (!pReply->isFinished()) {
        code = 0;
    } else if (pReply->size() != 0) {
        data = pReply->readAll();
        code = 0;
    } else {
        KTXLOG("%s failed with empty reply", qUtf8Printable(mTaskName));
    }
    pReply->deleteLater();
    mReply = nullptr;
    mOverallLimit->stop();

    // A body longer than announced, or one without a length, is measured
    // once more here.
    if (code == 0 && data.size() > mMaximumSize) {
        KTXLOG("%s is larger than %lld bytes: dropped", qUtf8Printable(mTaskName),
               static_cast<long long>(mMaximumSize));
        data.clear();
        code = QNetworkReply::UnknownContentError;
    }

    if (code != 0)
        emit fileDownloadFailed(mTaskName, static_cast<QNetworkReply::NetworkError>(code));
    else if (data.size() < 1)
        emit fileDownloadFailed(mTaskName, QNetworkReply::ContentNotFoundError);
    else
        emit fileDownloaded(mTaskName, data);
}

void Download::onDownloadProgress(qlonglong bytesReceived, qlonglong totalBytes)
{
    if (sender() != mReply)
        return;
    if (AbortWhenTooLarge(totalBytes, "announced") || AbortWhenTooLarge(bytesReceived, "received"))
        return;
    emit currentDownloadProgress(mTaskName, bytesReceived, totalBytes);
}

void Download::onMetaDataChanged()
{
    if (sender() != mReply || !mReply)
        return;
    const QVariant length = mReply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        AbortWhenTooLarge(length.toLongLong(), "announced");
}

bool Download::AbortWhenTooLarge(qint64 size, const char* what)
{
    if (!mReply || size <= mMaximumSize)
        return false;
    KTXLOG("%s: %s size %lld passes the limit of %lld bytes: aborted", qUtf8Printable(mTaskName), what,
           static_cast<long long>(size), static_cast<long long>(mMaximumSize));
    abortAndReport(QNetworkReply::UnknownContentError);
    return true;
}

void Download::onOverallLimitReached()
{
    if (!mReply)
        return;
    KTXLOG("%s is not complete after %d ms: aborted", qUtf8Printable(mTaskName), mOverallLimitMs);
    abortAndReport(QNetworkReply::OperationCanceledError);
}

void Download::abortAndReport(QNetworkReply::NetworkError error)
{
    QNetworkReply* reply = mReply;
    mReply = nullptr;
    mOverallLimit->stop();
    reply->abort();
    reply->deleteLater();
    // Reported from the event loop, not from inside the reply's own signal,
    // unless another download was started or stopped meanwhile.
    const QString taskName = mTaskName;
    const quint64 generation = mGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, taskName, generation, error] {
            if (generation == mGeneration)
                emit fileDownloadFailed(taskName, error);
        },
        Qt::QueuedConnection);
}
