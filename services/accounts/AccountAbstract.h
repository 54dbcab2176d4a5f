// One linked account of a streaming service: the identity the user sees,
// when it was linked, the last error its service reported, and the OAuth
// credentials its service signs requests with. One subclass per service adds
// the identity fields the service reports and fixes the service's constants.
//
// Accounts are plain objects owned by the account manager. They are filled
// from an account settings map (a service's report after linking, whose
// "token" entry carries the credentials, or one element of a settings array,
// whose credentials come from the credential store) and written back either
// into such a map or into a settings array element plus the credential
// store, in two calls of their own. Credentials never go into the settings
// array.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>

class QSettings;

// The services, in the order of their settings arrays.
enum AccountType
{
    AccountTypeTwitter = 1,
    AccountTypeLiveChat = 2,
    AccountTypeMixer = 3,
    AccountTypeStreamlabs = 4,
    AccountTypeTwitch = 5,
    AccountTypeTipeeeStream = 6,
};

// The map that saveToMap writes, loadFromMap reads and the services report:
// "displayName", "createTime", the class's members, and "token" (the
// credentials map), "diagnosis" (an error of the link) or, from older
// versions, "settings" (credentials in the clear).
typedef QVariantMap KTXAccountsSettingsMap;

class AccountAbstract
{
public:
    AccountAbstract() = default;
    virtual ~AccountAbstract() = default;

    virtual bool isValid() const { return false; }
    virtual AccountType type() const = 0;
    virtual QString uniqueId() const = 0;
    // Fills the account from a map. Missing keys give empty members; missing
    // or unreadable credentials an empty credentials map.
    virtual void loadFromMap(KTXAccountsSettingsMap map) = 0;
    // Writes the identity keys into the settings map (replacing what was
    // there) and copies the credentials into the second map unless they are
    // empty.
    virtual void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const = 0;
    // Writes the identity keys into the settings array element the caller
    // selected; nothing else, and nothing reaches the disk.
    virtual void saveToSettings(QSettings& settings) const = 0;
    // Stores the credentials map, as indented JSON, in the credential store
    // under the account's host and unique id; nothing when the stored ones
    // could not be read. The credential store saves the settings file on its
    // own (see KTXCredentialStore.h).
    void saveCredentials() const;
    // The text saveCredentials stores: the credentials map as indented JSON.
    QByteArray credentialsText() const;

    virtual const QString& displayName() const { return mDisplayName; }
    virtual QString emailOrName() const { return QString(); }
    virtual int64_t createTime() const { return mCreateTime; }
    // The service's name, its public web host (which names the account's
    // credential: it never changes) and that host's address.
    virtual std::string serviceName() const { return std::string(); }
    virtual std::string websiteUrl() const { return std::string(); }
    virtual std::string host() const = 0;
    virtual void setLastError(const QString& error) { mLastError = error; }
    virtual QString lastError() const { return mLastError; }
    virtual void setDisplayName(const QString& name) { mDisplayName = name; }
    virtual void setCreateTime(int64_t time) { mCreateTime = time; }

    // The credentials map, read-only.
    const QVariantMap& credentials() const { return mCredentials; }
    // Whether stored credentials exist that could not be read (no Secret
    // Service, a locked keyring, a key that is gone): the account then
    // holds none, and saving it leaves the stored ones as they are.
    bool credentialsUnreadable() const { return mCredentialsUnreadable; }

protected:
    AccountAbstract(const AccountAbstract&) = default;
    AccountAbstract& operator=(const AccountAbstract&) = default;

    // Reads "displayName" and "createTime".
    void loadBaseFromMap(const KTXAccountsSettingsMap& map);
    void saveBaseToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const;
    void saveBaseToSettings(QSettings& settings) const;

    // The credentials of a map: its "token" when present; else the password
    // stored under the account's host and unique id, a JSON object; else the
    // map's "settings". With legacyTokenClientId set (Twitch, TipeeeStream),
    // a stored password that is not a JSON object is an access token of an
    // older version, kept as "token.<id>" with "linked.<id>" true; only then
    // the result is true.
    bool loadCredentials(const KTXAccountsSettingsMap& map, const std::string& fallbackName,
                         const char* legacyTokenClientId);

    QString mDisplayName;
    QString mLastError;
    int64_t mCreateTime = 0;
    QVariantMap mCredentials;
    bool mCredentialsUnreadable = false;
};
