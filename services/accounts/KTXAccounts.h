// The account classes of the six streaming services. Each member is stored
// under its own name as the settings key; booleans stay booleans.
//
// The host of each service is the web host of its public site. It names the
// account's credential in the credential store, so it never changes.
//
// The six classes differ only in their row (KTXAccountRow): the type, the
// service's name and host, which member is the unique id and which the
// e-mail or name, the members with their keys, and how the credentials are
// found. KTXServiceAccount does the rest from that row.
#pragma once

#include "services/accounts/AccountAbstract.h"

// One stored member of an account: a text or a flag under its settings key.
// A required text must not be empty for the account to be valid.
template <class Account> struct KTXAccountMember
{
    const char* key;
    QString Account::*text;
    bool Account::*flag;
    bool required;
};

template <class Account> struct KTXAccountRow
{
    AccountType type;
    const char* serviceName;
    const char* host;
    QString Account::*uniqueId;
    // Null: the account has no e-mail or name.
    QString Account::*emailOrName;
    // The credentials: stored under the host as their fallback name (or under
    // no name), and the client id of an older version's bare access token
    // (null for none).
    bool credentialsNamedByHost;
    const char* (*legacyTokenClientId)();
    // Every stored member, in the order they are written, up to the first
    // without a key.
    KTXAccountMember<Account> members[8];
};

// The common account of a service, fed by its class's row. Its members are
// defined, and made for the six classes, in KTXAccounts.cpp only.
template <class Account> class KTXServiceAccount : public AccountAbstract
{
public:
    bool isValid() const override;
    AccountType type() const override;
    QString uniqueId() const override;
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    QString emailOrName() const override;
    std::string serviceName() const override;
    std::string websiteUrl() const override;
    std::string host() const override;

protected:
    // One constant per class, in KTXAccounts.cpp.
    static const KTXAccountRow<Account> kRow;
    // Called by loadFromMap when the credentials were an older version's
    // access token; the base does nothing.
    virtual void legacyTokenLoaded(const KTXAccountsSettingsMap& map);

private:
    const Account& self() const { return static_cast<const Account&>(*this); }
    Account& self() { return static_cast<Account&>(*this); }
};

// Twitter: unique id userId.
class KTXTwitterAccount : public KTXServiceAccount<KTXTwitterAccount>
{
public:
    QString userId;
};

// YouTube live chat: unique id userId, which holds the account's e-mail
// address; it is also the e-mail or name.
class KTXLiveChatAccount : public KTXServiceAccount<KTXLiveChatAccount>
{
public:
    QString userId;
    QString name;
};

// Mixer: unique id userId, e-mail or name its email.
class KTXMixerAccount : public KTXServiceAccount<KTXMixerAccount>
{
public:
    QString userId;
    QString name;
    QString email;
};

// Streamlabs: unique id userId.
class KTXStreamlabsAccount : public KTXServiceAccount<KTXStreamlabsAccount>
{
public:
    QString userId;
};

// Twitch: unique id id, e-mail or name its email.
class KTXTwitchAccount : public KTXServiceAccount<KTXTwitchAccount>
{
public:
    QString id;
    QString name;
    QString email;
    bool isEmailVerified = false;
    QString logo;
    bool isPartner = false;
    QString twitchAccountCreationDate;
};

// TipeeeStream: unique id id. Its credentials also carry "apiKey".
class KTXTipeeeStreamAccount : public KTXServiceAccount<KTXTipeeeStreamAccount>
{
public:
    QString id;
    QString name;
    QString pseudo;
    QString tipeeeStreamAccountCreationDate;

protected:
    void legacyTokenLoaded(const KTXAccountsSettingsMap& map) override;
};
