#include "AccountsTestSupport.h"

#include "foundation/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Before main: the settings must not see the user's own folder.
struct PrivateConfig
{
    QTemporaryDir folder;
    PrivateConfig() { qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8()); }
};
const PrivateConfig gPrivateConfig;

} // namespace

SecretStore::Result MemorySecretStore::write(const QString& key, const QByteArray& secret)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    Result result;
    if (unavailable) {
        result.error = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
        return result;
    }
    secrets.insert(key, secret);
    result.status = SecretOk;
    return result;
}

SecretStore::Result MemorySecretStore::read(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    Result result;
    if (unavailable) {
        result.error = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
        return result;
    }
    if (!secrets.contains(key)) {
        result.status = SecretNotFound;
        result.error = QStringLiteral("No match");
        return result;
    }
    result.status = SecretOk;
    result.data = secrets.value(key);
    return result;
}

SecretStore::Result MemorySecretStore::remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    Result result;
    if (unavailable) {
        result.error = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
        return result;
    }
    if (secrets.remove(key) == 0) {
        result.status = SecretNotFound;
        result.error = QStringLiteral("No match");
        return result;
    }
    result.status = SecretOk;
    return result;
}

QString settingsFilePath()
{
    return QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication))
        .fileName();
}

QString legacySettingsFilePath()
{
    return QSettings(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad")).fileName();
}

void AccountsTest::SetUp()
{
    Settings_DiscardStoreForTesting();
    QFile::remove(settingsFilePath());
    QFile::remove(legacySettingsFilePath());
    SecretStore_SetForTesting(&store);
    KTXCredentialStore_ResetAvailabilityForTesting();
}

void AccountsTest::TearDown()
{
    SecretStore_SetForTesting(nullptr);
    KTXCredentialStore_ResetAvailabilityForTesting();
    Settings_DiscardStoreForTesting();
}

std::unique_ptr<QSettings> AccountsTest::settings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QLatin1String(kSettingsOrganisation),
                                       QLatin1String(kSettingsApplication));
}

std::unique_ptr<QSettings> AccountsTest::legacySettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("korvain"), QStringLiteral("TessalyPad"));
}

QByteArray AccountsTest::cipherOf(const QString& target)
{
    return settings()->value(KTXCredentialStore::cipherSettingsKey(target)).toByteArray();
}
