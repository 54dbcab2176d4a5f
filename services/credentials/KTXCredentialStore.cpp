#include "services/credentials/KTXCredentialStore.h"

#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "platform/SecretStore.h"
#include "services/credentials/KTXCryptHelper.h"

#include <QSettings>
#include <QVariant>

#include <memory>
#include <mutex>

ORV_DBG_MODULE("KTXCredentialStore")

namespace {

constexpr int kTargetMax = 336;

std::mutex gAvailabilityMutex;
bool gUnavailable = false;

bool secretServiceUnavailable()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    return gUnavailable;
}

// Records the first failure that shows the service cannot be used; logs it
// once per process.
void markUnavailable(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(gAvailabilityMutex);
        if (gUnavailable)
            return;
        gUnavailable = true;
    }
    KTXLOG("No Secret Service available (%s): account sign-ins last until the program ends",
           reason.toUtf8().constData());
}

// The settings object of one operation (the process-wide store's file).
QSettings* openSettings()
{
    return new QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation),
                         QLatin1String(kSettingsApplication));
}

// The stored ciphertext; empty when there is none or the value is not a
// byte array.
QByteArray readCipherFromSettings(const QString& target)
{
    std::unique_ptr<QSettings> settings(openSettings());
    const QVariant value = settings->value(KTXCredentialStore::cipherSettingsKey(target));
    if (!value.isValid())
        return QByteArray();
    if (value.type() != QVariant::ByteArray) {
        KTXLOG("The stored ciphertext is not a byte array; it is ignored");
        return QByteArray();
    }
    return value.toByteArray();
}

void writeCipherToSettings(const QString& target, const QByteArray& cipher)
{
    std::unique_ptr<QSettings> settings(openSettings());
    settings->setValue(KTXCredentialStore::cipherSettingsKey(target), cipher);
    settings->sync();
}

void removeCipherFromSettings(const QString& target)
{
    std::unique_ptr<QSettings> settings(openSettings());
    settings->remove(KTXCredentialStore::cipherSettingsKey(target));
    settings->sync();
}

} // namespace

QString KTXCredentialStore::makeCredentialTarget(const std::string& server, const std::string& userName)
{
    QString target = QString::fromStdString(server) + QLatin1Char('/') + QString::fromStdString(userName);
    target.truncate(kTargetMax);
    return target;
}

QString KTXCredentialStore::cipherSettingsKey(const QString& target)
{
    QString key = target;
    key.remove(QLatin1Char('/'));
    key.remove(QLatin1Char('\\'));
    return key;
}

void KTXCredentialStore::SavePasswordWithServerAndUserName(const std::string& password, const std::string& server,
                                                           const std::string& userName)
{
    const QString target = makeCredentialTarget(server, userName);
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: the credential is not stored");
        return;
    }
    KTXCryptHelper helper;
    QByteArray key = helper.CreateNewKey();
    if (key.isEmpty())
        return;
    const QByteArray cipher = helper.EncryptData(QByteArray::fromStdString(password), key);
    QByteArray blob = helper.ExportKey(key);
    KTXCryptHelper::DestroyKey(key);
    if (cipher.isEmpty() || blob.isEmpty()) {
        KTXLOG("The credential could not be encrypted; nothing is stored");
        KTXCryptHelper::DestroyKey(blob);
        return;
    }
    const SecretStore::Result stored = SecretStore_Get().write(target, blob);
    KTXCryptHelper::DestroyKey(blob);
    if (stored.status != SecretStore::SecretOk) {
        KTXLOG("WritePasswordJob - %s", stored.error.toUtf8().constData());
        markUnavailable(stored.error);
        return;
    }
    writeCipherToSettings(target, cipher);
}

std::string KTXCredentialStore::GetPasswordWithServerAndUserName(const std::string& server, const std::string& userName,
                                                                 const std::string& fallbackName)
{
    const QString target = makeCredentialTarget(server, userName);
    std::string result;
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: no credential can be read");
    } else {
        SecretStore::Result stored = SecretStore_Get().read(target);
        if (stored.status == SecretStore::SecretOk) {
            const QByteArray cipher = readCipherFromSettings(target);
            if (cipher.isEmpty()) {
                // A credential of an older version: the password itself.
                result = stored.data.toStdString();
            } else {
                KTXCryptHelper helper;
                QByteArray key = helper.ImportKey(stored.data);
                const QByteArray plain = key.isEmpty() ? QByteArray() : helper.DecryptData(cipher, key);
                KTXCryptHelper::DestroyKey(key);
                if (plain.isEmpty())
                    KTXLOG("The stored credential could not be decrypted");
                result = plain.toStdString();
            }
            KTXCryptHelper::DestroyKey(stored.data);
        } else {
            KTXLOG("ReadPasswordJob - %s", stored.error.toUtf8().constData());
            if (stored.status == SecretStore::SecretUnavailable)
                markUnavailable(stored.error);
        }
    }
    // The fallback name has no store of its own here.
    (void)fallbackName;
    return result;
}

void KTXCredentialStore::DeletePasswordWithServerAndUserName(const std::string& server, const std::string& userName)
{
    const QString target = makeCredentialTarget(server, userName);
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: only the stored ciphertext is removed");
    } else {
        const SecretStore::Result removed = SecretStore_Get().remove(target);
        if (removed.status != SecretStore::SecretOk) {
            KTXLOG("DeletePasswordJob - %s", removed.error.toUtf8().constData());
            if (removed.status == SecretStore::SecretUnavailable)
                markUnavailable(removed.error);
        }
    }
    removeCipherFromSettings(target);
}

void KTXCredentialStore_ResetAvailabilityForTesting()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    gUnavailable = false;
}
