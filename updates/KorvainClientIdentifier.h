// The client identification report: at most once a day, one small JSON
// POST to "/ci" of the link service with the client, its version, the
// system, the locale, two random identifiers kept for this user, the usage
// summary and the USB ids of the connected keypads. The reply is ignored.
//
// The link service address comes from the build configuration
// (TP_LINK_SERVICE_URL, an https address). Without one, nothing is ever
// sent and no identifier is made. The identifiers and the time of the last
// report lie in a settings store of their own ("ClientCoefficients").
//
// The main window makes one, starts it and deletes it. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class KorvainClientIdentifier : public QObject
{
    Q_OBJECT

public:
    explicit KorvainClientIdentifier(QObject* parent = nullptr);
    ~KorvainClientIdentifier() override;

    // Starts the hourly check, then sends a report at once when one is due.
    void Start();
    // Stops the hourly check.
    void Stop();

public slots:
    // Sends a report when the last one is a day old or more.
    void checkIfRequestIsNeeded();
    // Releases a finished reply; its content and errors are not looked at.
    void requestFinished(QNetworkReply* reply);

private:
    // The coefficient under the key, made and stored on first use.
    QString GetCoefficient(const QString& key);
    // Whether a report is due; when it is, the current time is stored as the
    // time of the last report.
    bool IsRequestNeeded();
    void SendReport();
    // (vendor id << 16) | product id of each connected keypad, ids of 0 left
    // out.
    std::vector<int64_t> GetConnectedHardwareIds();

    QUrl mReportUrl; // empty: reports are off
    QNetworkAccessManager* mNetwork = nullptr;
    QTimer* mTimer = nullptr;
};
