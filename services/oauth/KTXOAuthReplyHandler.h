// The reply handler of the sign-in flow: its callback is the service's
// redirect address (the connection's browser sign-in listens there and
// hands over the checked redirect), and it reads the token replies. A token reply that fails, is
// no JSON object, carries "error" or lacks "access_token" is reported as
// tokenRequestFailed instead of reaching the flow.
#pragma once

#include <QAbstractOAuthReplyHandler>
#include <QNetworkReply>
#include <QVariantMap>

// Reads a token reply; false (with a reason for the log, which never holds
// a token) when it holds no usable access token.
bool KTXReadTokenReply(QNetworkReply* reply, QVariantMap* tokens, QString* reason);

class KTXOAuthReplyHandler : public QAbstractOAuthReplyHandler
{
    Q_OBJECT

public:
    using QAbstractOAuthReplyHandler::QAbstractOAuthReplyHandler;

    QString callback() const override;
    void setCallback(const QString& callback);
    void networkReplyFinished(QNetworkReply* reply) override;

    // Hands a checked redirect's query to the flow.
    void deliverRedirect(const QVariantMap& parameters);
    // The fields of the last good token reply.
    QVariantMap lastTokens() const;

signals:
    void tokenRequestFailed(QString reason);

private:
    QString mCallback;
    QVariantMap mLastTokens;
};
