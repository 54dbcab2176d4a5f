#include "services/accounts/KTXAccountStorage.h"

#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "services/accounts/KTXAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

ORV_DBG_MODULE("AccountStorage")

namespace {

constexpr char kTwitterKey[] = "settings_account_twitter";
constexpr char kLiveChatKey[] = "settings_account_livechat";
constexpr char kMixerKey[] = "settings_account_mixer";
constexpr char kStreamlabsKey[] = "settings_account_streamlabs";
constexpr char kTwitchKey[] = "settings_account_twitch";
constexpr char kTipeeeStreamKey[] = "settings_account_tipeeestream";

constexpr char kLegacyOrganisation[] = "korvain";
constexpr char kLegacyApplication[] = "TessalyPad";

struct LegacyImport
{
    const char* key;
    const char* flag;
};
// In the order the flags are checked.
constexpr LegacyImport kLegacyImports[] = {
    {kTwitterKey, "KVXDidImportOldTwitterAccountsKeys"},
    {kTwitchKey, "KVXDidImportOldTwitchAccountsKeys"},
    {kTipeeeStreamKey, "KVXDidImportOldTipeeeStreamAccountsKeys"},
};

const char* importFlagOf(const std::string& key)
{
    for (const LegacyImport& entry : kLegacyImports) {
        if (key == entry.key)
            return entry.flag;
    }
    return nullptr;
}

QString legacyStoreFile()
{
    return QSettings(QSettings::UserScope, QLatin1String(kLegacyOrganisation), QLatin1String(kLegacyApplication))
        .fileName();
}

// A private copy of the store of older versions, wholly parsed. Reading a
// copy leaves the original untouched, and its status is its own (settings
// objects of one file share what was parsed, and a broken part shows only
// when it is first parsed).
struct LegacyCopy
{
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;

    // False when the store exists but cannot be read whole.
    bool open(const QString& fileName)
    {
        if (!QFileInfo(fileName).isFile() || !folder.isValid())
            return false;
        const QString copy = folder.filePath(QStringLiteral("legacy.conf"));
        if (!QFile::copy(fileName, copy))
            return false;
        settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
        settings->allKeys();
        return settings->status() == QSettings::NoError;
    }
};

// The number of elements to read: the array's size, but no more than the
// elements that exist (a broken size would make up accounts by the
// million). The settings object is positioned in the array's parent group.
int elementCount(QSettings& settings, const QString& key, int size)
{
    if (size <= 0)
        return 0;
    settings.beginGroup(key);
    int highest = 0;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int index = group.toInt(&ok);
        if (ok && index > highest && index <= size)
            highest = index;
    }
    settings.endGroup();
    return highest;
}

// Removes the three imported arrays from the old store, and the store's file
// (and its folder) when nothing else is left. A store that cannot be read
// is left untouched.
void deleteLegacyAccounts()
{
    const QString fileName = legacyStoreFile();
    if (!QFileInfo::exists(fileName))
        return;
    LegacyCopy check;
    if (!check.open(fileName)) {
        KTXLOG("The settings of the older version cannot be read; they are left as they are");
        return;
    }
    {
        QSettings legacy(QSettings::UserScope, QLatin1String(kLegacyOrganisation), QLatin1String(kLegacyApplication));
        for (const LegacyImport& entry : kLegacyImports)
            legacy.remove(QLatin1String(entry.key));
        legacy.sync();
        if (!legacy.allKeys().isEmpty())
            return;
    }
    if (QFile::remove(fileName)) {
        KTXLOG("The settings of the older version have been removed");
        QDir().rmdir(QFileInfo(fileName).absolutePath());
    }
}

} // namespace

std::string accountSettingsKey(AccountType type)
{
    switch (type) {
    case AccountTypeTwitter:
        return kTwitterKey;
    case AccountTypeLiveChat:
        return kLiveChatKey;
    case AccountTypeMixer:
        return kMixerKey;
    case AccountTypeStreamlabs:
        return kStreamlabsKey;
    case AccountTypeTwitch:
        return kTwitchKey;
    case AccountTypeTipeeeStream:
        return kTipeeeStreamKey;
    }
    return std::string();
}

AccountAbstract* createAccountForSettingsKey(const std::string& key)
{
    if (key == kTwitterKey)
        return new KTXTwitterAccount;
    if (key == kLiveChatKey)
        return new KTXLiveChatAccount;
    if (key == kMixerKey)
        return new KTXMixerAccount;
    if (key == kStreamlabsKey)
        return new KTXStreamlabsAccount;
    if (key == kTwitchKey)
        return new KTXTwitchAccount;
    if (key == kTipeeeStreamKey)
        return new KTXTipeeeStreamAccount;
    return nullptr;
}

void loadAccountsFromSettings(const std::string& key, QSettings* settings, KTXAccountList& list)
{
    list.clear();
    if (!settings)
        return;
    const QString arrayKey = QString::fromStdString(key);
    const int size = settings->beginReadArray(arrayKey);
    settings->endArray();
    const int count = elementCount(*settings, arrayKey, size);
    if (count < size)
        KTXLOG("The array %s claims %d accounts but holds %d", key.c_str(), size, count);
    if (count > 0 && !std::unique_ptr<AccountAbstract>(createAccountForSettingsKey(key)))
        KTXLOG("%s is no account array; its elements are skipped", key.c_str());
    settings->beginReadArray(arrayKey);
    for (int index = 0; index < count; ++index) {
        settings->setArrayIndex(index);
        AccountAbstract* account = createAccountForSettingsKey(key);
        if (!account)
            continue;
        KTXAccountsSettingsMap map;
        for (const QString& name : settings->childKeys())
            map.insert(name, settings->value(name));
        account->loadFromMap(map);
        list.append(account);
    }
    settings->endArray();
    std::stable_sort(list.begin(), list.end(), [](const AccountAbstract* left, const AccountAbstract* right) {
        return left->displayName() < right->displayName();
    });
}

KTXStoredAccount storedAccountOf(const AccountAbstract& account)
{
    KTXStoredAccount stored;
    QVariantMap credentials;
    account.saveToMap(stored.element, credentials);
    stored.host = account.host();
    stored.uniqueId = account.uniqueId().toUtf8().toStdString();
    stored.credentialsUnreadable = account.credentialsUnreadable();
    if (!stored.credentialsUnreadable)
        stored.credentials = account.credentialsText();
    return stored;
}

KTXAccountListSave::KTXAccountListSave(const std::string& key, const QList<KTXStoredAccount>& accounts,
                                       const QStringList& forgotten)
    : mKey(key), mAccounts(accounts), mForgotten(forgotten)
{
}

KTXAccountListSave::~KTXAccountListSave() = default;

void KTXAccountListSave::replace(const QList<KTXStoredAccount>& accounts, const QStringList& forgotten)
{
    mAccounts = accounts;
    for (const QString& target : forgotten) {
        if (!mForgotten.contains(target))
            mForgotten << target;
    }
}

std::optional<KTXKeyringRequest> KTXAccountListSave::next()
{
    for (;;) {
        if (mStep) {
            if (std::optional<KTXKeyringRequest> request = mStep->next())
                return request;
            mStep.reset();
        }
        // The credentials go first. Storing one saves the settings file (its
        // ciphertext must be on the disk before its key goes into the
        // keyring, which may take as long as an unlock prompt), and a save
        // writes all that the settings objects of the file hold at that
        // moment: the array must not be half rewritten then.
        if (mNextAccount < mAccounts.size()) {
            const KTXStoredAccount& account = mAccounts.at(mNextAccount++);
            if (account.credentialsUnreadable) {
                // Whatever is stored may well be readable again later (an
                // unlocked keyring): an empty map must not take its place.
                KTXLOG("The stored credentials of an account could not be read; they are left as they are");
                continue;
            }
            mStep = std::make_unique<KTXCredentialSave>(account.credentials, account.host, account.uniqueId);
            continue;
        }
        if (!mArrayDone) {
            if (writeArray())
                mRemovals = credentialsNamedByNoAccount();
            continue;
        }
        if (!mRemovals.isEmpty()) {
            KTXLOG("A credential of %s that no listed account names is removed", mKey.c_str());
            mStep =
                std::make_unique<KTXCredentialRemoval>(mRemovals.takeFirst(), KTXCredentialRemoval::KeepTheCiphertexts);
            continue;
        }
        return std::nullopt;
    }
}

void KTXAccountListSave::answer(const SecretStore::Result& result)
{
    if (mStep)
        mStep->answer(result);
}

void KTXAccountListSave::writeArrayNow()
{
    mStep.reset();
    mNextAccount = mAccounts.size();
    mRemovals.clear();
    if (!mArrayDone)
        writeArray();
}

bool KTXAccountListSave::writeArray()
{
    mArrayDone = true;
    // Changed in memory at one go with nothing in between that saves the
    // file, and written by one save, which replaces the file whole. A
    // settings object of its own tells whether this save reached the disk.
    QSettings settings(QSettings::UserScope, QLatin1String(kSettingsOrganisation), QLatin1String(kSettingsApplication));
    const QString arrayKey = QString::fromStdString(mKey);
    // Elements of older versions may hold credentials in the clear: none of
    // it survives the new array.
    settings.remove(arrayKey);
    settings.beginWriteArray(arrayKey);
    for (int index = 0; index < mAccounts.size(); ++index) {
        settings.setArrayIndex(index);
        const KTXAccountsSettingsMap& element = mAccounts.at(index).element;
        for (auto it = element.constBegin(); it != element.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    settings.endArray();
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    KTXLOG("The accounts of %s could not be written to the settings file", mKey.c_str());
    return false;
}

QStringList KTXAccountListSave::credentialsNamedByNoAccount() const
{
    const std::unique_ptr<AccountAbstract> kind(createAccountForSettingsKey(mKey));
    if (!kind)
        return QStringList();
    const std::string host = kind->host();
    QStringList named;
    for (const KTXStoredAccount& account : mAccounts) {
        named << KTXCredentialStore::cipherSettingsKey(
            KTXCredentialStore::makeCredentialTarget(account.host, account.uniqueId));
    }
    QStringList removals;
    for (const QString& target : KTXCredentialStore::storedTargets(host) + mForgotten) {
        if (!named.contains(KTXCredentialStore::cipherSettingsKey(target)) && !removals.contains(target))
            removals << target;
    }
    return removals;
}

void saveAccountsToSettings(const std::string& key, const KTXAccountList& list)
{
    QList<KTXStoredAccount> accounts;
    for (const AccountAbstract* account : list)
        accounts << storedAccountOf(*account);
    KTXAccountListSave(key, accounts).runHere();
}

void loadAccountsWithMigration(const std::string& key, KTXAccountList& list)
{
    loadAccountsFromSettings(key, g_settings, list);
    if (!isLegacyImportKey(key))
        return;
    if (!didImportOldAccounts(key)) {
        if (list.isEmpty()) {
            const QString fileName = legacyStoreFile();
            LegacyCopy legacy;
            if (legacy.open(fileName)) {
                loadAccountsFromSettings(key, legacy.settings.get(), list);
                if (!list.isEmpty()) {
                    KTXLOG("Importing %d accounts of %s from the older version", int(list.size()), key.c_str());
                    saveAccountsToSettings(key, list);
                }
            } else if (QFileInfo::exists(fileName)) {
                KTXLOG("The settings of the older version cannot be read; nothing is imported");
            }
        }
        setDidImportOldAccounts(key, true);
        return;
    }
    if (didImportAllOldAccounts())
        deleteLegacyAccounts();
}

bool isLegacyImportKey(const std::string& key)
{
    return importFlagOf(key) != nullptr;
}

bool didImportOldAccounts(const std::string& key)
{
    const char* flag = importFlagOf(key);
    return flag && g_settings->value(QLatin1String(flag), false).toBool();
}

void setDidImportOldAccounts(const std::string& key, bool didImport)
{
    if (const char* flag = importFlagOf(key))
        g_settings->setValue(QLatin1String(flag), didImport);
}

bool didImportAllOldAccounts()
{
    for (const LegacyImport& entry : kLegacyImports) {
        if (!didImportOldAccounts(entry.key))
            return false;
    }
    return true;
}
