#include "services/accounts/AccountAbstract.h"

#include "foundation/DebugLog.h"
#include "services/credentials/KTXCredentialStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstring>

ORV_DBG_MODULE("AccountAbstract")

void AccountAbstract::loadBaseFromMap(const KTXAccountsSettingsMap& map)
{
    mDisplayName = map.value(QStringLiteral("displayName")).toString();
    mCreateTime = map.value(QStringLiteral("createTime")).toLongLong();
}

void AccountAbstract::saveBaseToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    settings.insert(QStringLiteral("displayName"), mDisplayName);
    settings.insert(QStringLiteral("createTime"), qint64(mCreateTime));
    if (!mCredentials.isEmpty())
        credentials = mCredentials;
}

void AccountAbstract::saveBaseToSettings(QSettings& settings) const
{
    settings.setValue(QStringLiteral("displayName"), mDisplayName);
    settings.setValue(QStringLiteral("createTime"), qint64(mCreateTime));
}

bool AccountAbstract::loadCredentials(const KTXAccountsSettingsMap& map, const std::string& fallbackName,
                                      const char* legacyTokenClientId)
{
    mCredentialsUnreadable = false;
    const QVariant token = map.value(QStringLiteral("token"));
    if (!token.isNull()) {
        mCredentials = token.toMap();
        return false;
    }
    KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialNotStored;
    const std::string stored = KTXCredentialStore::GetPasswordWithServerAndUserName(
        host(), uniqueId().toUtf8().toStdString(), fallbackName, &outcome);
    if (outcome == KTXCredentialStore::CredentialUnreadable) {
        mCredentialsUnreadable = true;
        mLastError =
            QCoreApplication::translate("AccountAbstract", "The saved sign-in could not be read from the keyring.");
    }
    // The password is a text: it ends at its first zero byte.
    const QByteArray password(stored.c_str(), int(std::strlen(stored.c_str())));
    const QJsonDocument document = QJsonDocument::fromJson(password);
    if (legacyTokenClientId && !password.isEmpty() && !document.isObject()) {
        const QString clientId = QString::fromUtf8(legacyTokenClientId);
        mCredentials.clear();
        mCredentials.insert(QStringLiteral("token.%1").arg(clientId), QString::fromUtf8(password));
        mCredentials.insert(QStringLiteral("linked.%1").arg(clientId), true);
        return true;
    }
    mCredentials = document.object().toVariantMap();
    if (mCredentials.isEmpty())
        mCredentials = map.value(QStringLiteral("settings")).toMap();
    return false;
}

void AccountAbstract::saveCredentials() const
{
    if (mCredentialsUnreadable) {
        // Whatever is stored may well be readable again later (an unlocked
        // keyring): an empty map must not take its place.
        KTXLOG("The stored credentials of an account could not be read; they are left as they are");
        return;
    }
    KTXCredentialStore::SavePasswordWithServerAndUserName(credentialsText().toStdString(), host(),
                                                          uniqueId().toUtf8().toStdString());
}

QByteArray AccountAbstract::credentialsText() const
{
    return QJsonDocument(QJsonObject::fromVariantMap(mCredentials)).toJson(QJsonDocument::Indented);
}
