// The account classes of the six streaming services. Each member is stored
// under its own name as the settings key; booleans stay booleans.
//
// The host of each service is the web host of its public site. It names the
// account's credential in the credential store, so it never changes.
#pragma once

#include "services/accounts/AccountAbstract.h"

// Twitter: unique id userId.
class KTXTwitterAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "Twitter";
    static constexpr char kHost[] = "twitter.com";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeTwitter; }
    QString uniqueId() const override { return userId; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString userId;
};

// YouTube live chat: unique id userId, which holds the account's e-mail
// address; it is also the e-mail or name.
class KTXLiveChatAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "YouTube";
    static constexpr char kHost[] = "www.youtube.com";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeLiveChat; }
    QString uniqueId() const override { return userId; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    QString emailOrName() const override { return userId; }
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString userId;
    QString name;
};

// Mixer: unique id userId, e-mail or name its email.
class KTXMixerAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "Mixer";
    static constexpr char kHost[] = "mixer.com";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeMixer; }
    QString uniqueId() const override { return userId; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    QString emailOrName() const override { return email; }
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString userId;
    QString name;
    QString email;
};

// Streamlabs: unique id userId.
class KTXStreamlabsAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "Streamlabs";
    static constexpr char kHost[] = "streamlabs.com";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeStreamlabs; }
    QString uniqueId() const override { return userId; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString userId;
};

// Twitch: unique id id, e-mail or name its email.
class KTXTwitchAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "Twitch";
    static constexpr char kHost[] = "www.twitch.tv";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeTwitch; }
    QString uniqueId() const override { return id; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    QString emailOrName() const override { return email; }
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString id;
    QString name;
    QString email;
    bool isEmailVerified = false;
    QString logo;
    bool isPartner = false;
    QString twitchAccountCreationDate;
};

// TipeeeStream: unique id id. Its credentials also carry "apiKey".
class KTXTipeeeStreamAccount : public AccountAbstract
{
public:
    static constexpr char kServiceName[] = "TipeeeStream";
    static constexpr char kHost[] = "www.tipeeestream.com";

    bool isValid() const override;
    AccountType type() const override { return AccountTypeTipeeeStream; }
    QString uniqueId() const override { return id; }
    void loadFromMap(KTXAccountsSettingsMap map) override;
    void saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const override;
    void saveToSettings(QSettings& settings) const override;
    std::string serviceName() const override { return kServiceName; }
    std::string websiteUrl() const override;
    std::string host() const override { return kHost; }

    QString id;
    QString name;
    QString pseudo;
    QString tipeeeStreamAccountCreationDate;
};
