// Shared fixture of the account and credential tests: a private settings
// folder and an in-memory secret store with failure injection.
#pragma once

#include "foundation/SettingsTesting.h"
#include "platform/SecretStore.h"
#include "services/credentials/KTXCredentialStore.h"
#include "support/MemorySecretStore.h"
#include "support/TestSupport.h"

#include <QMap>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The settings file of the program and of older versions.
QString settingsFilePath();
QString legacySettingsFilePath();

// Every test starts with empty settings, an empty secret store and a Secret
// Service taken as available.
class AccountsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh settings object of the program's store.
    static std::unique_ptr<QSettings> settings();
    static std::unique_ptr<QSettings> legacySettings();
    // The ciphertext stored for a target ("" when none).
    static QByteArray cipherOf(const QString& target);

    MemorySecretStore store;
};
