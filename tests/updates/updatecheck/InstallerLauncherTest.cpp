// The Linux installer launcher and the package folder, and the download's
// size limit for a body without an announced length.
#include "platform/InstallerLauncher.h"
#include "support/TestSupport.h"
#include "support/UrlRecorder.h"
#include "updates/Download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

TEST(InstallerLauncher, ShowsTheFolderAndStartsNothing)
{
    QTemporaryDir folder;
    const QString package = folder.filePath("Tessaly_Pad_9.0.deb");
    writeFile(package.toStdString(), "package");
    UrlRecorder opened({"file", "http", "https"});
    platform::DesktopInstallerLauncher launcher;
    const platform::InstallerHandOver result = launcher.HandOver(package);
    EXPECT_FALSE(result.installerStarted);
    EXPECT_EQ(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(folder.path())});
    EXPECT_FALSE(result.text.isEmpty());
    EXPECT_TRUE(result.informativeText.contains("Tessaly_Pad_9.0.deb"));
    EXPECT_TRUE(result.informativeText.contains(folder.path()));
    EXPECT_TRUE(result.informativeText.contains("package tool"));
    // The package itself is untouched.
    EXPECT_EQ(readFile(package.toStdString()), "package");
}

TEST(InstallerLauncher, PackageFolderAndName)
{
    EXPECT_EQ(platform::installerPackageFileName("2.3.0.1"), "Tessaly_Pad_2.3.0.1.deb");

    QTemporaryDir cache;
    {
        // Made with its parents, the new levels private.
        const QString base = cache.path() + "/new/cache";
        ScopedEnv env("XDG_CACHE_HOME", base.toUtf8().constData());
        EXPECT_EQ(platform::installerPackageFolder(), base + "/Korvain/TessalyPad/updates");
        EXPECT_EQ(modeOf(base + "/Korvain/TessalyPad/updates"), 0700u);
        EXPECT_EQ(modeOf(base + "/Korvain"), 0700u);
        EXPECT_EQ(modeOf(base), 0700u);
    }
    {
        // An existing folder others may enter is made private.
        const QString base = cache.path() + "/open";
        ASSERT_TRUE(QDir().mkpath(base + "/Korvain/TessalyPad/updates"));
        ASSERT_EQ(chmod(QFile::encodeName(base + "/Korvain/TessalyPad/updates").constData(), 0777), 0);
        ScopedEnv env("XDG_CACHE_HOME", base.toUtf8().constData());
        EXPECT_EQ(platform::installerPackageFolder(), base + "/Korvain/TessalyPad/updates");
        EXPECT_EQ(modeOf(base + "/Korvain/TessalyPad/updates"), 0700u);
    }
    {
        // A symbolic link in place of the folder is refused.
        const QString base = cache.path() + "/linked";
        ASSERT_TRUE(QDir().mkpath(base + "/Korvain/TessalyPad"));
        ASSERT_TRUE(QDir().mkpath(cache.path() + "/elsewhere"));
        ASSERT_TRUE(QFile::link(cache.path() + "/elsewhere", base + "/Korvain/TessalyPad/updates"));
        ScopedEnv env("XDG_CACHE_HOME", base.toUtf8().constData());
        QString error;
        EXPECT_EQ(platform::installerPackageFolder(&error), QString());
        EXPECT_TRUE(error.contains("not a real folder")) << error.toStdString();
    }
    {
        // A relative XDG_CACHE_HOME is not taken: the home's ".cache" is.
        QTemporaryDir home;
        ScopedEnv homeEnv("HOME", home.path().toUtf8().constData());
        ScopedEnv env("XDG_CACHE_HOME", "relative/cache");
        EXPECT_EQ(platform::installerPackageFolder(), home.path() + "/.cache/Korvain/TessalyPad/updates");
    }
}

TEST(DownloadLimit, ABodyWithoutLengthIsAbortedOnceItPassesTheLimit)
{
    // A server that announces no length and sends until it is stopped.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
            socket->write(QByteArray(64 * 1024, 'x'));
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0)
                socket->write(QByteArray(64 * 1024, 'x'));
        });
    });
    qRegisterMetaType<QNetworkReply::NetworkError>();
    LogCapture log;
    Download download;
    download.setMaximumSize(200 * 1024);
    QSignalSpy failed(&download, &Download::fileDownloadFailed);
    QSignalSpy done(&download, &Download::fileDownloaded);
    download.startDownload("SW File", QUrl(QString("http://127.0.0.1:%1/p.deb").arg(server.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), "SW File");
    EXPECT_EQ(failed.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::UnknownContentError);
    EXPECT_FALSE(download.isDownloading());
    EXPECT_TRUE(log.contains("received size"));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(done.count(), 0);
}

// A server that sends part of a package and then nothing more: the
// download fails once nothing has arrived for its transfer time-out (its
// own bound, longer than a service request's; shortened here) instead of
// holding the update dialog for good.
TEST(DownloadLimit, ADownloadThatStopsMovingFailsAfterItsTimeOut)
{
    EXPECT_EQ(Download().transferTimeout(), Download::kDefaultTransferTimeoutMs);
    EXPECT_GT(Download::kDefaultTransferTimeoutMs, 30000);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write(
                "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n");
            socket->write(QByteArray(1000, 'x'));
        });
    });
    qRegisterMetaType<QNetworkReply::NetworkError>();
    Download download;
    download.setTransferTimeout(300);
    QSignalSpy failed(&download, &Download::fileDownloadFailed);
    QSignalSpy done(&download, &Download::fileDownloaded);
    QElapsedTimer timer;
    timer.start();
    download.startDownload("SW File", QUrl(QString("http://127.0.0.1:%1/p.deb").arg(server.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }));
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_EQ(failed.at(0).at(0).toString(), "SW File");
    EXPECT_EQ(failed.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(download.isDownloading());
    EXPECT_EQ(done.count(), 0);
}

// A server that trickles a byte now and then never lets the silence time-out
// pass: the download still fails once its overall limit has passed
// (shortened here), and the dialog is free for the next one.
TEST(DownloadLimit, ADownloadThatTricklesFailsAfterItsOverallLimit)
{
    EXPECT_EQ(Download().overallLimit(), Download::kDefaultOverallLimitMs);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTimer trickle;
    QList<QPointer<QTcpSocket>> sockets;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        sockets.append(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write(
                "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n");
        });
    });
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (const QPointer<QTcpSocket>& socket : sockets) {
            if (socket)
                socket->write("x", 1);
        }
    });
    trickle.start(20);
    qRegisterMetaType<QNetworkReply::NetworkError>();
    Download download;
    download.setTransferTimeout(2000);
    download.setOverallLimit(600);
    QSignalSpy failed(&download, &Download::fileDownloadFailed);
    QSignalSpy progress(&download, &Download::currentDownloadProgress);
    QElapsedTimer timer;
    timer.start();
    download.startDownload("SW File", QUrl(QString("http://127.0.0.1:%1/p.deb").arg(server.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }));
    EXPECT_GE(timer.elapsed(), 550);
    EXPECT_GT(progress.count(), 1); // bytes kept coming until the end
    EXPECT_EQ(failed.at(0).at(0).toString(), "SW File");
    EXPECT_EQ(failed.at(0).at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(download.isDownloading());
}
