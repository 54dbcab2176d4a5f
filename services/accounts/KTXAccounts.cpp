#include "services/accounts/KTXAccounts.h"

#include "services/KTXServiceClientIds.h"

#include <QSettings>

namespace {

QString text(const KTXAccountsSettingsMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toString();
}

bool flag(const KTXAccountsSettingsMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toBool();
}

// The HTTPS address of a host, without a path.
std::string addressOf(const char* host)
{
    return std::string("https://") + host;
}

// Writes one member into a map and into a settings element alike.
struct MemberWriter
{
    KTXAccountsSettingsMap* map = nullptr;
    QSettings* settings = nullptr;

    void operator()(const char* key, const QVariant& value) const
    {
        if (map)
            map->insert(QLatin1String(key), value);
        if (settings)
            settings->setValue(QLatin1String(key), value);
    }
};

} // namespace

// Twitter

bool KTXTwitterAccount::isValid() const
{
    return !mDisplayName.isEmpty() && !userId.isEmpty() && !mCredentials.isEmpty();
}

void KTXTwitterAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    userId = text(map, "userId");
    loadCredentials(map, kHost, nullptr);
}

void KTXTwitterAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    MemberWriter{&settings, nullptr}("userId", userId);
}

void KTXTwitterAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    MemberWriter{nullptr, &settings}("userId", userId);
    saveCredentials();
}

std::string KTXTwitterAccount::websiteUrl() const
{
    return addressOf(kHost);
}

// YouTube live chat

bool KTXLiveChatAccount::isValid() const
{
    return !mDisplayName.isEmpty() && !userId.isEmpty() && !mCredentials.isEmpty();
}

void KTXLiveChatAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    userId = text(map, "userId");
    name = text(map, "name");
    loadCredentials(map, std::string(), nullptr);
}

namespace {
void writeLiveChat(const KTXLiveChatAccount& account, const MemberWriter& write)
{
    write("userId", account.userId);
    write("name", account.name);
}
} // namespace

void KTXLiveChatAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    writeLiveChat(*this, MemberWriter{&settings, nullptr});
}

void KTXLiveChatAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    writeLiveChat(*this, MemberWriter{nullptr, &settings});
    saveCredentials();
}

std::string KTXLiveChatAccount::websiteUrl() const
{
    return addressOf(kHost);
}

// Mixer

bool KTXMixerAccount::isValid() const
{
    return !mDisplayName.isEmpty() && !userId.isEmpty() && !mCredentials.isEmpty();
}

void KTXMixerAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    userId = text(map, "userId");
    name = text(map, "name");
    email = text(map, "email");
    loadCredentials(map, std::string(), nullptr);
}

namespace {
void writeMixer(const KTXMixerAccount& account, const MemberWriter& write)
{
    write("userId", account.userId);
    write("name", account.name);
    write("email", account.email);
}
} // namespace

void KTXMixerAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    writeMixer(*this, MemberWriter{&settings, nullptr});
}

void KTXMixerAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    writeMixer(*this, MemberWriter{nullptr, &settings});
    saveCredentials();
}

std::string KTXMixerAccount::websiteUrl() const
{
    return addressOf(kHost);
}

// Streamlabs

bool KTXStreamlabsAccount::isValid() const
{
    return !mDisplayName.isEmpty() && !userId.isEmpty() && !mCredentials.isEmpty();
}

void KTXStreamlabsAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    userId = text(map, "userId");
    loadCredentials(map, std::string(), nullptr);
}

void KTXStreamlabsAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    MemberWriter{&settings, nullptr}("userId", userId);
}

void KTXStreamlabsAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    MemberWriter{nullptr, &settings}("userId", userId);
    saveCredentials();
}

std::string KTXStreamlabsAccount::websiteUrl() const
{
    return addressOf(kHost);
}

// Twitch

bool KTXTwitchAccount::isValid() const
{
    return !mDisplayName.isEmpty() && !id.isEmpty() && !name.isEmpty() && !email.isEmpty() && !mCredentials.isEmpty();
}

void KTXTwitchAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    id = text(map, "id");
    name = text(map, "name");
    email = text(map, "email");
    isEmailVerified = flag(map, "isEmailVerified");
    logo = text(map, "logo");
    isPartner = flag(map, "isPartner");
    twitchAccountCreationDate = text(map, "twitchAccountCreationDate");
    loadCredentials(map, std::string(), KTXServiceClientIds::Twitch());
}

namespace {
void writeTwitch(const KTXTwitchAccount& account, const MemberWriter& write)
{
    write("id", account.id);
    write("name", account.name);
    write("email", account.email);
    write("isEmailVerified", account.isEmailVerified);
    write("logo", account.logo);
    write("isPartner", account.isPartner);
    write("twitchAccountCreationDate", account.twitchAccountCreationDate);
}
} // namespace

void KTXTwitchAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    writeTwitch(*this, MemberWriter{&settings, nullptr});
}

void KTXTwitchAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    writeTwitch(*this, MemberWriter{nullptr, &settings});
    saveCredentials();
}

std::string KTXTwitchAccount::websiteUrl() const
{
    return addressOf(kHost);
}

// TipeeeStream

bool KTXTipeeeStreamAccount::isValid() const
{
    return !mCredentials.isEmpty() && !mDisplayName.isEmpty() && !id.isEmpty() && !name.isEmpty();
}

void KTXTipeeeStreamAccount::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    id = text(map, "id");
    name = text(map, "name");
    pseudo = text(map, "pseudo");
    tipeeeStreamAccountCreationDate = text(map, "tipeeeStreamAccountCreationDate");
    // An older version's access token comes with the API key of the element.
    if (loadCredentials(map, kHost, KTXServiceClientIds::TipeeeStream())) {
        const QVariant apiToken = map.value(QStringLiteral("apiToken"));
        if (apiToken.type() == QVariant::String && !apiToken.toString().isEmpty())
            mCredentials.insert(QStringLiteral("apiKey"), apiToken.toString());
    }
}

namespace {
void writeTipeeeStream(const KTXTipeeeStreamAccount& account, const MemberWriter& write)
{
    write("id", account.id);
    write("name", account.name);
    write("pseudo", account.pseudo);
    write("tipeeeStreamAccountCreationDate", account.tipeeeStreamAccountCreationDate);
}
} // namespace

void KTXTipeeeStreamAccount::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    saveBaseToMap(settings, credentials);
    writeTipeeeStream(*this, MemberWriter{&settings, nullptr});
}

void KTXTipeeeStreamAccount::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    writeTipeeeStream(*this, MemberWriter{nullptr, &settings});
    saveCredentials();
}

std::string KTXTipeeeStreamAccount::websiteUrl() const
{
    return addressOf(kHost);
}
