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
