/*
 * Implements the accounts of six services with one class template driven by a constant row per
 * service. A row gives the type, names and host, points to the members used as id and as email or
 * name, and lists the members to store with their keys. Validity, loading and both ways of saving
 * walk that list, so a member added to a row takes part in all of them. Loading fills the base
 * part, then the row's members, then the credentials; TipeeeStream adds a step for tokens of older
 * versions.
 */
#include "services/accounts/KTXAccounts.h"

#include "services/KTXServiceClientIds.h"

#include <QSettings>

namespace {

// Writes one member into a map and into a settings element alike.
struct MemberWriter
{
    // Either target may be null and is then skipped; saveToMap() sets just the map,
    // saveToSettings() just the settings object.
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

// Builds a list entry with the text pointer set and the flag pointer null; the loops tell the two
// kinds apart by the text pointer. The key is the stored name: changing it makes existing elements
// load as empty.
template <class Account>
KTXAccountMember<Account> text(const char* key, QString Account::*member, bool required = false)
{
    return {key, member, nullptr, required};
}

// A flag is not marked required, since false is a proper value and isValid() reads required
// members through the text pointer, which is null here.
template <class Account> KTXAccountMember<Account> flag(const char* key, bool Account::*member)
{
    return {key, nullptr, member, false};
}

} // namespace

// --- The rows ---------------------------------------------------------------------

// clang-format off
template <> const KTXAccountRow<KTXTwitterAccount> KTXServiceAccount<KTXTwitterAccount>::kRow = {
    AccountTypeTwitter, "Twitter", "twitter.com", &KTXTwitterAccount::userId, nullptr, true, nullptr,
    {text("userId", &KTXTwitterAccount::userId, true)}};

// The user id serves both as unique id and as email or name; the name may stay empty without
// making the account invalid.
template <> const KTXAccountRow<KTXLiveChatAccount> KTXServiceAccount<KTXLiveChatAccount>::kRow = {
    AccountTypeLiveChat, "YouTube", "www.youtube.com", &KTXLiveChatAccount::userId, &KTXLiveChatAccount::userId,
    false, nullptr,
    {text("userId", &KTXLiveChatAccount::userId, true), text("name", &KTXLiveChatAccount::name)}};

template <> const KTXAccountRow<KTXMixerAccount> KTXServiceAccount<KTXMixerAccount>::kRow = {
    AccountTypeMixer, "Mixer", "mixer.com", &KTXMixerAccount::userId, &KTXMixerAccount::email, false, nullptr,
    {text("userId", &KTXMixerAccount::userId, true), text("name", &KTXMixerAccount::name),
     text("email", &KTXMixerAccount::email)}};

template <> const KTXAccountRow<KTXStreamlabsAccount> KTXServiceAccount<KTXStreamlabsAccount>::kRow = {
    AccountTypeStreamlabs, "Streamlabs", "streamlabs.com", &KTXStreamlabsAccount::userId, nullptr, false, nullptr,
    {text("userId", &KTXStreamlabsAccount::userId, true)}};

// Id, name and email are all required, so an account with id "7" and name "ann" but no email is
// not valid. The client id is given as a function, called when an account is loaded.
template <> const KTXAccountRow<KTXTwitchAccount> KTXServiceAccount<KTXTwitchAccount>::kRow = {
    AccountTypeTwitch, "Twitch", "www.twitch.tv", &KTXTwitchAccount::id, &KTXTwitchAccount::email, false,
    &KTXServiceClientIds::Twitch,
    {text("id", &KTXTwitchAccount::id, true), text("name", &KTXTwitchAccount::name, true),
     text("email", &KTXTwitchAccount::email, true), flag("isEmailVerified", &KTXTwitchAccount::isEmailVerified),
     text("logo", &KTXTwitchAccount::logo), flag("isPartner", &KTXTwitchAccount::isPartner),
     text("twitchAccountCreationDate", &KTXTwitchAccount::twitchAccountCreationDate)}};

// The true makes loadFromMap() pass the host as the fallback name for the credentials, as in the
// Twitter row; the other four rows pass an empty one.
template <> const KTXAccountRow<KTXTipeeeStreamAccount> KTXServiceAccount<KTXTipeeeStreamAccount>::kRow = {
    AccountTypeTipeeeStream, "TipeeeStream", "www.tipeeestream.com", &KTXTipeeeStreamAccount::id, nullptr, true,
    &KTXServiceClientIds::TipeeeStream,
    {text("id", &KTXTipeeeStreamAccount::id, true), text("name", &KTXTipeeeStreamAccount::name, true),
     text("pseudo", &KTXTipeeeStreamAccount::pseudo),
     text("tipeeeStreamAccountCreationDate", &KTXTipeeeStreamAccount::tipeeeStreamAccountCreationDate)}};
// clang-format on

// --- The common account ---------------------------------------------------------------

template <class Account> bool KTXServiceAccount<Account>::isValid() const
{
    // The display name and credentials are needed whatever the service; the row adds its own
    // required texts.
    if (mDisplayName.isEmpty() || mCredentials.isEmpty())
        return false;
    for (const KTXAccountMember<Account>& member : kRow.members) {
        // The first entry without a key ends the list, here and in the other loops over it; an
        // entry placed after such a gap would be ignored.
        if (!member.key)
            break;
        if (member.required && (self().*member.text).isEmpty())
            return false;
    }
    return true;
}

template <class Account> AccountType KTXServiceAccount<Account>::type() const
{
    return kRow.type;
}

template <class Account> QString KTXServiceAccount<Account>::uniqueId() const
{
    return self().*kRow.uniqueId;
}

template <class Account> QString KTXServiceAccount<Account>::emailOrName() const
{
    // Rows without such a member hold a null member pointer, which must not be applied to the
    // object; they give an empty string.
    return kRow.emailOrName ? self().*kRow.emailOrName : QString();
}

template <class Account> std::string KTXServiceAccount<Account>::serviceName() const
{
    return kRow.serviceName;
}

template <class Account> std::string KTXServiceAccount<Account>::host() const
{
    return kRow.host;
}

template <class Account> std::string KTXServiceAccount<Account>::websiteUrl() const
{
    // The HTTPS address of the host, without a path.
    return std::string("https://") + kRow.host;
}

template <class Account> void KTXServiceAccount<Account>::loadFromMap(KTXAccountsSettingsMap map)
{
    loadBaseFromMap(map);
    for (const KTXAccountMember<Account>& member : kRow.members) {
        if (!member.key)
            break;
        // A key missing from the map gives an invalid QVariant, which becomes an empty string or
        // false, so loading again leaves no old value behind.
        const QVariant value = map.value(QLatin1String(member.key));
        if (member.text)
            self().*member.text = value.toString();
        else
            self().*member.flag = value.toBool();
    }
    const std::string fallbackName = kRow.credentialsNamedByHost ? std::string(kRow.host) : std::string();
    if (loadCredentials(map, fallbackName, kRow.legacyTokenClientId ? kRow.legacyTokenClientId() : nullptr))
        legacyTokenLoaded(map);
}

template <class Account> void KTXServiceAccount<Account>::legacyTokenLoaded(const KTXAccountsSettingsMap& /*map*/) {}

namespace {

// Shared by both ways of saving, so a map and a settings element get the same keys and values.
// Empty texts and false flags are written too.
template <class Account>
void writeMembers(const Account& account, const KTXAccountRow<Account>& row, const MemberWriter& write)
{
    for (const KTXAccountMember<Account>& member : row.members) {
        if (!member.key)
            break;
        if (member.text)
            write(member.key, account.*member.text);
        else
            write(member.key, account.*member.flag);
    }
}

} // namespace

template <class Account>
void KTXServiceAccount<Account>::saveToMap(KTXAccountsSettingsMap& settings, QVariantMap& credentials) const
{
    // The credentials map goes to the base alone; the row's members land in the settings map.
    saveBaseToMap(settings, credentials);
    writeMembers(self(), kRow, MemberWriter{&settings, nullptr});
}

// Writes at the settings object's current position, so the caller must have selected the group or
// array element first.
template <class Account> void KTXServiceAccount<Account>::saveToSettings(QSettings& settings) const
{
    saveBaseToSettings(settings);
    writeMembers(self(), kRow, MemberWriter{nullptr, &settings});
}

// The template's members are defined in this source file, so other files link against these
// instantiations; a new service needs both a row and a line here.
template class KTXServiceAccount<KTXTwitterAccount>;
template class KTXServiceAccount<KTXLiveChatAccount>;
template class KTXServiceAccount<KTXMixerAccount>;
template class KTXServiceAccount<KTXStreamlabsAccount>;
template class KTXServiceAccount<KTXTwitchAccount>;
template class KTXServiceAccount<KTXTipeeeStreamAccount>;

// TipeeeStream

void KTXTipeeeStreamAccount::legacyTokenLoaded(const KTXAccountsSettingsMap& map)
{
    // An older version's access token comes with the API key of the element.
    const QVariant apiToken = map.value(QStringLiteral("apiToken"));
    // Just a non-empty string is taken: a value of another type is not converted, and an empty one
    // leaves the credentials as they are. The insert replaces an "apiKey" already there.
    if (apiToken.type() == QVariant::String && !apiToken.toString().isEmpty())
        mCredentials.insert(QStringLiteral("apiKey"), apiToken.toString());
}
