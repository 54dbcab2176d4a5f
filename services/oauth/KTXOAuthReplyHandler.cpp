#include "services/oauth/KTXOAuthReplyHandler.h"

#include "services/oauth/KTXServiceEndpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

bool KTXReadTokenReply(QNetworkReply* reply, QVariantMap* tokens, QString* reason)
{
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (KTXServiceEndpoints::replyReachedLimit(reply)) {
        *reason = QStringLiteral("the token request took longer than the request limit (HTTP %1)").arg(status);
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        *reason =
            QStringLiteral("the token request failed (network error %1, HTTP %2)").arg(int(reply->error())).arg(status);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *reason = QStringLiteral("the token reply is no JSON object (HTTP %1)").arg(status);
        return false;
    }
    const QJsonObject object = document.object();
    if (object.contains(QLatin1String("error"))) {
        *reason = QStringLiteral("the token reply holds the error \"%1\"")
                      .arg(object.value(QLatin1String("error")).toString().left(64));
        return false;
    }
    if (!object.value(QLatin1String("access_token")).isString() ||
        object.value(QLatin1String("access_token")).toString().isEmpty()) {
        *reason = QStringLiteral("the token reply holds no \"access_token\"");
        return false;
    }
    *tokens = object.toVariantMap();
    return true;
}

QString KTXOAuthReplyHandler::callback() const
{
    return mCallback;
}

void KTXOAuthReplyHandler::setCallback(const QString& callback)
{
    mCallback = callback;
}

void KTXOAuthReplyHandler::networkReplyFinished(QNetworkReply* reply)
{
    QVariantMap tokens;
    QString reason;
    const bool ok = KTXReadTokenReply(reply, &tokens, &reason);
    reply->deleteLater();
    if (!ok) {
        emit tokenRequestFailed(reason);
        return;
    }
    mLastTokens = tokens;
    emit tokensReceived(tokens);
}

void KTXOAuthReplyHandler::deliverRedirect(const QVariantMap& parameters)
{
    emit callbackReceived(parameters);
}

QVariantMap KTXOAuthReplyHandler::lastTokens() const
{
    return mLastTokens;
}
