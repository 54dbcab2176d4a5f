/*
 * Checks how account records of six types move between maps, settings elements and the credential
 * store. One table describes the types, and the tests loop over it: a row gives a map, the map is
 * loaded into a fresh account, and the getters or the saved form are compared with what the row
 * promises. Credentials can come from a "token" map in the element, from a password in the store,
 * or from a "settings" map as the fallback. The store keeps its content between loop passes, so
 * tests that depend on what it holds clear it first.
 */
#include "AccountsTestSupport.h"

#include "services/KTXServiceClientIds.h"
#include "services/accounts/KTXAccountStorage.h"
#include "services/accounts/KTXAccounts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// What one account type must show: its constants, the members it saves and the member that serves
// as its unique id. The expected values in the tests are derived from these fields, so a new type
// needs a row here before the loops cover it.
struct ClassCase
{
    const char* arrayKey;
    AccountType type;
    const char* serviceName;
    const char* host;
    const char* uniqueKey;      // the member that is the unique id
    const char* emailOrNameKey; // "" when emailOrName is always empty
    QStringList members;        // in order
    const char* legacyClientId; // client id of older plain tokens, or null
};

// The order matters: the TipeeeStream test takes its row by index 5. Each arrayKey also needs an
// entry in the table of required fields in the validity test, where a missing one makes at()
// throw.
const std::vector<ClassCase>& classCases()
{
    static const std::vector<ClassCase> cases = {
        {"settings_account_twitter", AccountTypeTwitter, "Twitter", "twitter.com", "userId", "", {"userId"}, nullptr},
        {"settings_account_livechat",
         AccountTypeLiveChat,
         "YouTube",
         "www.youtube.com",
         "userId",
         "userId",
         {"userId", "name"},
         nullptr},
        {"settings_account_mixer",
         AccountTypeMixer,
         "Mixer",
         "mixer.com",
         "userId",
         "email",
         {"userId", "name", "email"},
         nullptr},
        {"settings_account_streamlabs",
         AccountTypeStreamlabs,
         "Streamlabs",
         "streamlabs.com",
         "userId",
         "",
         {"userId"},
         nullptr},
        {"settings_account_twitch",
         AccountTypeTwitch,
         "Twitch",
         "www.twitch.tv",
         "id",
         "email",
         {"id", "name", "email", "isEmailVerified", "logo", "isPartner", "twitchAccountCreationDate"},
         KTXServiceClientIds::Twitch()},
        {"settings_account_tipeeestream",
         AccountTypeTipeeeStream,
         "TipeeeStream",
         "www.tipeeestream.com",
         "id",
         "",
         {"id", "name", "pseudo", "tipeeeStreamAccountCreationDate"},
         KTXServiceClientIds::TipeeeStream()},
    };
    return cases;
}

// Tells the boolean members from the text ones. They are filled with true instead of a text, and
// the validity test leaves them out.
bool isFlag(const QString& member)
{
    return member == QLatin1String("isEmailVerified") || member == QLatin1String("isPartner");
}

// A complete map of an account: every member set, credentials under "token".
KTXAccountsSettingsMap fullMap(const ClassCase& c)
{
    KTXAccountsSettingsMap map;
    map.insert(QStringLiteral("displayName"), QStringLiteral("Shown"));
    // Stored as a 64-bit number because milliseconds of this size do not fit into 32 bits; the
    // round trip later checks that the type survives.
    map.insert(QStringLiteral("createTime"), qint64(1600000000123));
    // Each text member holds its own name plus "-value", for example "userId-value", so a getter
    // that reads the wrong member gives a visibly different text.
    for (const QString& member : c.members)
        map.insert(member, isFlag(member) ? QVariant(true) : QVariant(member + QStringLiteral("-value")));
    QVariantMap token;
    token.insert(QStringLiteral("token.client"), QStringLiteral("access"));
    token.insert(QStringLiteral("linked.client"), QStringLiteral("1"));
    map.insert(QStringLiteral("token"), token);
    return map;
}

// Takes over the raw pointer the factory returns, so each call gives the test a fresh account that
// it owns.
std::unique_ptr<AccountAbstract> accountOf(const ClassCase& c)
{
    return std::unique_ptr<AccountAbstract>(createAccountForSettingsKey(c.arrayKey));
}

// Takes each type through its whole life in memory: constants on an empty account, loading a full
// map, saving it into another map, and the setters. The unknown keys and the unknown type at the
// end must give null accounts and an empty key.
TEST_F(AccountsTest, ConstantsKeysAndRoundTripThroughMaps)
{
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.arrayKey);
        auto account = accountOf(c);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->type(), c.type);
        EXPECT_EQ(accountSettingsKey(c.type), c.arrayKey);
        EXPECT_EQ(account->serviceName(), c.serviceName);
        EXPECT_EQ(account->host(), c.host);
        EXPECT_EQ(account->websiteUrl(), std::string("https://") + c.host);
        EXPECT_FALSE(account->isValid());

        const KTXAccountsSettingsMap map = fullMap(c);
        account->loadFromMap(map);
        EXPECT_EQ(store.calls, 0) << "credentials under \"token\" never reach the store";
        EXPECT_TRUE(account->isValid());
        EXPECT_EQ(account->displayName(), QStringLiteral("Shown"));
        EXPECT_EQ(account->createTime(), 1600000000123);
        EXPECT_EQ(account->uniqueId(), QString::fromLatin1(c.uniqueKey) + QStringLiteral("-value"));
        // A type without such a member must return an empty text. For Mixer the result is
        // "email-value", for LiveChat "userId-value", for Twitter nothing.
        EXPECT_EQ(account->emailOrName(),
                  *c.emailOrNameKey ? QString::fromLatin1(c.emailOrNameKey) + QStringLiteral("-value") : QString());
        EXPECT_EQ(account->credentials(), map.value(QStringLiteral("token")).toMap());

        KTXAccountsSettingsMap written;
        // Filled beforehand to prove that saving overwrites a value already in the map.
        written.insert(QStringLiteral("displayName"), QStringLiteral("replaced"));
        QVariantMap credentials;
        account->saveToMap(written, credentials);
        // The token is missing from the expected keys on purpose: saveToMap hands the credentials
        // out through its second argument and must not put them among the settings.
        QStringList expectedKeys = c.members;
        expectedKeys << QStringLiteral("displayName") << QStringLiteral("createTime");
        QStringList keys = written.keys();
        keys.sort();
        expectedKeys.sort();
        EXPECT_EQ(keys, expectedKeys);
        KTXAccountsSettingsMap withoutToken = map;
        withoutToken.remove(QStringLiteral("token"));
        EXPECT_EQ(written, withoutToken);
        // Variants of different number types can compare equal, so the comparison of the maps
        // above would not notice a createTime saved as a plain int.
        EXPECT_EQ(written.value(QStringLiteral("createTime")).type(), QVariant::LongLong);
        EXPECT_EQ(credentials, account->credentials());

        account->setLastError(QStringLiteral("failed"));
        account->setDisplayName(QStringLiteral("Other"));
        account->setCreateTime(7);
        EXPECT_EQ(account->lastError(), QStringLiteral("failed"));
        EXPECT_EQ(account->displayName(), QStringLiteral("Other"));
        EXPECT_EQ(account->createTime(), 7);
    }
    EXPECT_FALSE(createAccountForSettingsKey("settings_account_unknown"));
    EXPECT_FALSE(createAccountForSettingsKey(""));
    EXPECT_EQ(accountSettingsKey(AccountType(7)), "");
}

// Empties one key at a time in an otherwise complete map and expects the account to be invalid
// exactly when that key is in its type's list. Without an email, for instance, a Twitch account is
// invalid, while a Mixer account stays valid.
TEST_F(AccountsTest, ValidityNeedsEveryRequiredField)
{
    // Clearing each of these makes the account invalid; clearing the others does not.
    const std::map<std::string, QStringList> required = {
        {"settings_account_twitter", {"displayName", "userId", "token"}},
        {"settings_account_livechat", {"displayName", "userId", "token"}},
        {"settings_account_mixer", {"displayName", "userId", "token"}},
        {"settings_account_streamlabs", {"displayName", "userId", "token"}},
        {"settings_account_twitch", {"displayName", "id", "name", "email", "token"}},
        {"settings_account_tipeeestream", {"displayName", "id", "name", "token"}},
    };
    for (const ClassCase& c : classCases()) {
        const KTXAccountsSettingsMap full = fullMap(c);
        for (const QString& key : full.keys()) {
            SCOPED_TRACE(std::string(c.arrayKey) + " without " + key.toStdString());
            // An emptied flag would only be another way to say false, and no type lists a flag as
            // required.
            if (isFlag(key))
                continue;
            KTXAccountsSettingsMap map = full;
            // The key stays in the map with an empty value of a fitting kind: an empty map for the
            // token, an empty text for the rest, createTime included.
            map.insert(key, key == QLatin1String("token") ? QVariant(QVariantMap()) : QVariant(QString()));
            auto account = accountOf(c);
            account->loadFromMap(map);
            EXPECT_EQ(account->isValid(), !required.at(c.arrayKey).contains(key));
        }
    }
}

// An account without credentials must leave the caller's credentials map alone. The entry put
// there beforehand has to survive as the only one, neither cleared nor joined by others.
TEST_F(AccountsTest, SaveToMapKeepsCallersCredentialsWhenEmpty)
{
    KTXTwitchAccount account;
    QVariantMap empty;
    empty.insert(QStringLiteral("token"), QVariantMap());
    account.loadFromMap(empty);
    KTXAccountsSettingsMap settings;
    QVariantMap credentials;
    credentials.insert(QStringLiteral("kept"), 1);
    account.saveToMap(settings, credentials);
    EXPECT_EQ(credentials.value(QStringLiteral("kept")).toInt(), 1);
    EXPECT_EQ(credentials.size(), 1);
}

// Loads an account of the class from an element map whose credentials lie in
// the store as the given password.
std::unique_ptr<AccountAbstract> loadWithPassword(const ClassCase& c, const QByteArray* password,
                                                  const KTXAccountsSettingsMap& extra = {})
{
    KTXAccountsSettingsMap map = fullMap(c);
    map.remove(QStringLiteral("token"));
    // Inserted after the full map, so an extra entry replaces a member of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        map.insert(it.key(), it.value());
    auto account = accountOf(c);
    // A null pointer means that nothing is stored, which differs from storing an empty password.
    if (password) {
        account->loadFromMap(map); // to learn the host and unique id
        KTXCredentialStore::SavePasswordWithServerAndUserName(password->toStdString(), account->host(),
                                                              account->uniqueId().toStdString());
        // The first load served only to work out the store's key. A new account makes sure that
        // nothing it picked up then shows in the result.
        account = accountOf(c);
    }
    account->loadFromMap(map);
    return account;
}

// Pairs each form a stored password can take with the credentials it must give. A JSON object that
// has entries wins; an empty object or no password falls back to the "settings" map, or to nothing
// if that is missing too. Any other text counts as an older plain token, but only for types that
// have a legacy client id.
TEST_F(AccountsTest, CredentialsFromTheStore)
{
    QVariantMap settingsMap;
    settingsMap.insert(QStringLiteral("from"), QStringLiteral("settings"));
    KTXAccountsSettingsMap withSettings;
    withSettings.insert(QStringLiteral("settings"), settingsMap);
    QVariantMap json;
    json.insert(QStringLiteral("token.x"), QStringLiteral("t"));
    json.insert(QStringLiteral("linked.x"), QStringLiteral("1"));
    // Must outlive the rows below, since the first of them keeps a pointer into this buffer.
    const QByteArray jsonText = QJsonDocument(QJsonObject::fromVariantMap(json)).toJson();

    const struct
    {
        const char* what;
        const char* password; // null: nothing stored
        bool withSettings;
        int expect; // 0 empty, 1 the JSON object, 2 the "settings" map, 3 a plain token
    } rows[] = {
        {"a JSON object", jsonText.constData(), true, 1},
        {"a JSON object before a zero byte", "", true, 1},
        {"nothing stored", nullptr, true, 2},
        {"nothing stored, no settings", nullptr, false, 0},
        {"an empty JSON object", "{}", true, 2},
        {"a text that is no JSON", "plain-token", true, 3},
        {"a JSON array", "[1,2]", false, 3},
    };
    for (const ClassCase& c : classCases()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(c.arrayKey) + ": " + row.what);
            // The rows of one type share host and unique id, so a password left by the row before
            // would be found where nothing should be stored.
            store.secrets.clear();
            QByteArray password = row.password ? QByteArray(row.password) : QByteArray();
            // The rows hold C strings, which cannot carry a zero byte inside. This row's password
            // is therefore put together here, and the text behind the zero byte must be ignored
            // when it is read.
            if (row.password && !*row.password)
                password = jsonText + QByteArray(1, '\0') + "garbage";
            auto account = loadWithPassword(c, row.password ? &password : nullptr,
                                            row.withSettings ? withSettings : KTXAccountsSettingsMap());
            QVariantMap expected;
            int expect = row.expect;
            // Types without a legacy client id do not accept a plain token. For Twitter
            // "plain-token" thus gives the "settings" map, and "[1,2]", whose row has no such map,
            // gives empty credentials; for Twitch both texts become the token itself.
            if (expect == 3 && !c.legacyClientId)
                expect = row.withSettings ? 2 : 0;
            if (expect == 1)
                expected = json;
            else if (expect == 2)
                expected = settingsMap;
            else if (expect == 3) {
                expected.insert(QStringLiteral("token.%1").arg(c.legacyClientId), QString::fromLatin1(row.password));
                expected.insert(QStringLiteral("linked.%1").arg(c.legacyClientId), true);
            }
            EXPECT_EQ(account->credentials(), expected);
            // The comparison above can convert between a bool and a text such as "1", so the type
            // of the linked mark is checked on its own.
            if (expect == 3) {
                EXPECT_EQ(account->credentials().value(QStringLiteral("linked.%1").arg(c.legacyClientId)).type(),
                          QVariant::Bool);
            }
        }
    }
}

// An older plain token does not include the API key, which then comes from the element's apiToken.
// Only a text that is not empty is taken: the number 5 is left out although it could be converted
// to a text.
TEST_F(AccountsTest, OlderTipeeeStreamTokenTakesTheApiToken)
{
    const ClassCase& tipeee = classCases()[5];
    const QByteArray token("old-access-token");
    const QString apiKey = QStringLiteral("apiKey");
    const struct
    {
        const char* what;
        QVariant apiToken;
        bool expectKey;
    } rows[] = {
        {"a text", QStringLiteral("api-123"), true},
        {"an empty text", QString(), false},
        {"a number", 5, false},
        {"absent", QVariant(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store.secrets.clear();
        KTXAccountsSettingsMap extra;
        // An invalid variant stands for the absent case, so the key is not inserted at all.
        if (row.apiToken.isValid())
            extra.insert(QStringLiteral("apiToken"), row.apiToken);
        auto account = loadWithPassword(tipeee, &token, extra);
        EXPECT_EQ(account->credentials().contains(apiKey), row.expectKey);
        if (row.expectKey) {
            EXPECT_EQ(account->credentials().value(apiKey).toString(), QStringLiteral("api-123"));
        }
    }
    // Credentials stored as JSON ignore the element's apiToken.
    store.secrets.clear();
    const QByteArray json("{\"apiKey\":\"from-json\"}");
    KTXAccountsSettingsMap extra;
    extra.insert(QStringLiteral("apiToken"), QStringLiteral("api-123"));
    auto account = loadWithPassword(tipeee, &json, extra);
    EXPECT_EQ(account->credentials().value(apiKey).toString(), QStringLiteral("from-json"));
}

// Values of the wrong type must read as empty ones instead of being converted: a list gives no
// display name, the text "yesterday" gives the time 0, and a text gives no credentials. The
// unusable token must not send the load to the store either.
TEST_F(AccountsTest, GarbageInTheMapGivesEmptyValues)
{
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.arrayKey);
        KTXAccountsSettingsMap map;
        map.insert(QStringLiteral("displayName"), QVariantList{1, 2});
        map.insert(QStringLiteral("createTime"), QStringLiteral("yesterday"));
        map.insert(QStringLiteral("token"), QStringLiteral("not a map"));
        map.insert(QStringLiteral("unknown"), 3);
        auto account = accountOf(c);
        account->loadFromMap(map);
        EXPECT_TRUE(account->displayName().isEmpty());
        EXPECT_EQ(account->createTime(), 0);
        EXPECT_TRUE(account->credentials().isEmpty());
        EXPECT_FALSE(account->isValid());
        EXPECT_EQ(store.calls, 0);
    }
}

// The identity goes into the element and nowhere else; the credentials go
// into the credential store, encrypted, in a call of their own.
TEST_F(AccountsTest, SaveToSettingsWritesTheIdentityAndSaveCredentialsEncryptsTheCredentials)
{
    for (const ClassCase& c : classCases()) {
        SCOPED_TRACE(c.arrayKey);
        auto account = accountOf(c);
        account->loadFromMap(fullMap(c));
        // Taken anew in each pass, because saveCredentials of the types before has already raised
        // the count.
        const int callsBefore = store.calls;
        {
            // The writing object ends with this block, before a second one opens the same array to
            // read it back.
            auto element = settings();
            element->beginWriteArray(QLatin1String(c.arrayKey));
            element->setArrayIndex(0);
            account->saveToSettings(*element);
            element->endArray();
        }
        EXPECT_EQ(store.calls, callsBefore);
        account->saveCredentials();
        auto element = settings();
        element->beginReadArray(QLatin1String(c.arrayKey));
        element->setArrayIndex(0);
        QStringList keys = element->childKeys();
        keys.sort();
        QStringList expected = c.members;
        expected << QStringLiteral("displayName") << QStringLiteral("createTime");
        expected.sort();
        // An exact match, so a token or any other extra key in the element fails the test as much
        // as a missing member does.
        EXPECT_EQ(keys, expected);
        element->endArray();

        const std::string password = KTXCredentialStore::GetPasswordWithServerAndUserName(
            account->host(), account->uniqueId().toStdString(), "");
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(password)).object().toVariantMap(),
                  account->credentials());
        // Parsing accepts compact JSON as well, so the layout of the stored text needs a check of
        // its own.
        EXPECT_NE(password.find("\n    "), std::string::npos) << "indented JSON";
        const QString target =
            KTXCredentialStore::makeCredentialTarget(account->host(), account->uniqueId().toStdString());
        EXPECT_FALSE(cipherOf(target).isEmpty());
    }
    Settings_DiscardStoreForTesting();
    // The word "access" is the token value that fullMap gives each account. Finding it in the raw
    // file would mean that credentials had reached the settings in plain text.
    EXPECT_EQ(readFile(settingsFilePath().toStdString()).find("access"), std::string::npos);
}

} // namespace
