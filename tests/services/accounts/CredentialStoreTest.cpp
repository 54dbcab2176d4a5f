#include "AccountsTestSupport.h"

#include "services/credentials/KTXCryptHelper.h"

#include <QFile>
#include <openssl/evp.h>

namespace {

const std::string kServer = "www.twitch.tv";
const std::string kUser = "12345";
const QString kTarget = QStringLiteral("www.twitch.tv/12345");

QByteArray fromHex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

const QByteArray kFixedKey = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// ---- cipher ----

TEST(CryptHelper, MatchesAes256CbcWithZeroIvAndPkcs7Padding)
{
    // Reference ciphertexts of the same key and a zero IV (openssl enc).
    const struct
    {
        QByteArray plain;
        const char* cipherHex;
    } cases[] = {
        {"x", "b1cd564307298b4d9533aa081f718364"},
        {"0123456789abcdef", "d8c95758e3353e530fa52bd10e73b9864f6ba30222074c4d477c3f294f12a82f"},
        {"{\"token\":\"abc\"}", "00050a9d2f66e2314100a09df6507f5d"},
    };
    KTXCryptHelper helper;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain.toStdString());
        EXPECT_EQ(helper.EncryptData(c.plain, kFixedKey).toHex(), QByteArray(c.cipherHex));
        EXPECT_EQ(helper.DecryptData(fromHex(c.cipherHex), kFixedKey), c.plain);
    }
}

TEST(CryptHelper, CiphertextIsOneToSixteenBytesLongerAndWholeBlocks)
{
    KTXCryptHelper helper;
    const QByteArray key = helper.CreateNewKey();
    ASSERT_EQ(key.size(), 32);
    EXPECT_NE(helper.CreateNewKey(), key);
    for (int length : {1, 15, 16, 17, 31, 32, 1000}) {
        const QByteArray plain(length, 'p');
        const QByteArray cipher = helper.EncryptData(plain, key);
        EXPECT_EQ(cipher.size() % 16, 0) << length;
        EXPECT_GE(cipher.size() - length, 1) << length;
        EXPECT_LE(cipher.size() - length, 16) << length;
        EXPECT_EQ(helper.DecryptData(cipher, key), plain) << length;
    }
}

TEST(CryptHelper, BadInputGivesNoBytes)
{
    KTXCryptHelper helper;
    const QByteArray cipher = helper.EncryptData("secret", kFixedKey);
    const QByteArray otherKey(32, '\x5a');
    LogCapture log;
    EXPECT_TRUE(helper.EncryptData(QByteArray(), kFixedKey).isEmpty());
    EXPECT_TRUE(helper.EncryptData("secret", kFixedKey.left(31)).isEmpty());
    EXPECT_TRUE(helper.DecryptData(cipher, kFixedKey.left(16)).isEmpty());
    EXPECT_TRUE(helper.DecryptData(cipher.left(15), kFixedKey).isEmpty());               // not a whole block
    EXPECT_TRUE(helper.DecryptData(cipher + QByteArray(16, '\0'), kFixedKey).isEmpty()); // broken padding
    EXPECT_TRUE(helper.DecryptData(cipher, otherKey).isEmpty());                         // wrong key
    EXPECT_TRUE(helper.ImportKey(QByteArray(31, 'k')).isEmpty());
    EXPECT_TRUE(helper.ImportKey(QByteArray(33, 'k')).isEmpty());
    EXPECT_EQ(helper.ImportKey(kFixedKey), kFixedKey);
    EXPECT_TRUE(log.contains("Parms error"));
    EXPECT_TRUE(log.contains("Could not decrypt the data due to"));
    EXPECT_TRUE(log.contains("Error importing key"));
}

// ---- store ----

TEST(CredentialTarget, KeysAndTargets)
{
    const struct
    {
        std::string server, user;
        QString target, settingsKey;
    } cases[] = {
        {"abc", "56/78", "abc/56/78", "abc5678"},
        {"abc", "5\\6", "abc/5\\6", "abc56"},
        {"www.twitch.tv", "12345", "www.twitch.tv/12345", "www.twitch.tv12345"},
        {"", "", "/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KTXCredentialStore::makeCredentialTarget(c.server, c.user), c.target);
        EXPECT_EQ(KTXCredentialStore::cipherSettingsKey(c.target), c.settingsKey);
    }
    const QString longTarget = KTXCredentialStore::makeCredentialTarget("host", std::string(400, 'u'));
    EXPECT_EQ(longTarget, QStringLiteral("host/") + QString(331, QLatin1Char('u')));
}

TEST_F(AccountsTest, SaveThenGetGivesTheTextByteForByte)
{
    const std::string password = "{\n    \"token.id\": \"ä€\\u0001 x\"\n}\n";
    KTXCredentialStore::SavePasswordWithServerAndUserName(password, kServer, kUser);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), password);

    const QByteArray key = store.secrets.value(kTarget);
    const QByteArray cipher = cipherOf(kTarget);
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(cipher.size() % 16, 0);
    EXPECT_FALSE(cipher.contains("token"));

    // A second save makes a new key and a new ciphertext.
    KTXCredentialStore::SavePasswordWithServerAndUserName("second", kServer, kUser);
    EXPECT_NE(store.secrets.value(kTarget), key);
    EXPECT_NE(cipherOf(kTarget), cipher);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "second");

    // Neither the text nor the key lies in the settings file.
    Settings_DiscardStoreForTesting();
    const QByteArray file = QByteArray::fromStdString(readFile(settingsFilePath().toStdString()));
    EXPECT_TRUE(file.contains("www.twitch.tv12345"));
    EXPECT_FALSE(file.contains("second"));
    EXPECT_FALSE(file.contains(store.secrets.value(kTarget)));
    EXPECT_FALSE(file.contains(store.secrets.value(kTarget).toHex()));
}

TEST_F(AccountsTest, CredentialOfAnOlderVersionIsThePassword)
{
    // No ciphertext, or a settings value that is no byte array: the blob.
    store.secrets.insert(kTarget, "plain-access-token");
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "plain-access-token");
    settings()->setValue(KTXCredentialStore::cipherSettingsKey(kTarget), QStringLiteral("a text"));
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, "fallback"), "plain-access-token");
}

// One more cipher block that decrypts, after the given ciphertext, to 16
// zero bytes: a last byte of 0 is never a valid padding. (A fixed block
// decrypts to chance bytes, which now and then pad correctly.)
QByteArray zeroBlockAfter(const QByteArray& key, const QByteArray& cipher)
{
    QByteArray block(16, '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       nullptr);
    EVP_CIPHER_CTX_set_padding(context, 0);
    // CBC: the plain block (zero) is combined with the previous cipher block.
    const QByteArray previous = cipher.right(16);
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(block.data()), &written,
                      reinterpret_cast<const unsigned char*>(previous.constData()), 16);
    EVP_CIPHER_CTX_free(context);
    return block;
}

TEST_F(AccountsTest, CiphertextThatDoesNotDecryptGivesNothing)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"a\":\"b\"}", kServer, kUser);
    const QByteArray key = store.secrets.value(kTarget);
    const QByteArray cipher = cipherOf(kTarget);
    const struct
    {
        const char* what;
        QByteArray key, cipher;
    } cases[] = {
        // Fixed keys: a wrong key decrypts to chance bytes, which with a
        // random key now and then end in a valid padding.
        {"another key", QByteArray(32, '\x11'), KTXCryptHelper().EncryptData("{\"a\":\"b\"}", kFixedKey)},
        {"a key of the wrong size", key.left(16), cipher},
        {"an empty key", QByteArray(), cipher},
        {"a ciphertext of a wrong length", key, cipher.left(cipher.size() - 1)},
        {"a ciphertext with a broken padding", key, cipher + zeroBlockAfter(key, cipher)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store.secrets.insert(kTarget, c.key);
        settings()->setValue(KTXCredentialStore::cipherSettingsKey(kTarget), c.cipher);
        LogCapture log;
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "");
        EXPECT_TRUE(log.contains("The stored credential could not be decrypted"));
    }
}

TEST_F(AccountsTest, SaveThatCannotEncryptWritesNothing)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("old", kServer, kUser);
    const QByteArray key = store.secrets.value(kTarget);
    const QByteArray cipher = cipherOf(kTarget);
    KTXCredentialStore::SavePasswordWithServerAndUserName("", kServer, kUser);
    EXPECT_EQ(store.secrets.value(kTarget), key);
    EXPECT_EQ(cipherOf(kTarget), cipher);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "old");
}

TEST_F(AccountsTest, WithoutSecretServiceNothingIsWrittenAndOneLineSaysSo)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("old", kServer, kUser);
    const QByteArray cipher = cipherOf(kTarget);
    store.unavailable = true;

    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName("new", kServer, kUser);
    EXPECT_EQ(cipherOf(kTarget), cipher);
    EXPECT_FALSE(settings()->contains(QStringLiteral("abc5678")));
    KTXCredentialStore::SavePasswordWithServerAndUserName("new", "abc", "56/78");
    EXPECT_FALSE(settings()->contains(QStringLiteral("abc5678")));

    // The service is not asked again; gets give nothing, even when it came back.
    const int calls = store.calls;
    store.unavailable = false;
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "");
    EXPECT_EQ(store.calls, calls);

    // Deleting still removes the ciphertext.
    KTXCredentialStore::DeletePasswordWithServerAndUserName(kServer, kUser);
    EXPECT_FALSE(settings()->contains(KTXCredentialStore::cipherSettingsKey(kTarget)));

    int announcements = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("No Secret Service available (The name org.freedesktop.secrets was not provided by any "
                      ".service files): account sign-ins last until the program ends") != std::string::npos)
            ++announcements;
        EXPECT_EQ(line.find("new"), std::string::npos) << line;
    }
    EXPECT_EQ(announcements, 1);
}

TEST_F(AccountsTest, GetWithoutCredentialGivesNothing)
{
    LogCapture log;
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, "www.twitch.tv"), "");
    EXPECT_TRUE(log.contains("ReadPasswordJob - No match"));
    EXPECT_FALSE(log.contains("No Secret Service available"));
    // The service stays in use.
    KTXCredentialStore::SavePasswordWithServerAndUserName("x", kServer, kUser);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "x");
}

TEST_F(AccountsTest, DeleteRemovesCredentialAndCiphertext)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("text", kServer, kUser);
    KTXCredentialStore::SavePasswordWithServerAndUserName("other", kServer, "other");
    KTXCredentialStore::DeletePasswordWithServerAndUserName(kServer, kUser);
    EXPECT_FALSE(store.secrets.contains(kTarget));
    EXPECT_FALSE(settings()->contains(KTXCredentialStore::cipherSettingsKey(kTarget)));
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, "other", ""), "other");

    // A credential that is already gone: the ciphertext goes all the same.
    settings()->setValue(KTXCredentialStore::cipherSettingsKey(kTarget), QByteArray("left over"));
    LogCapture log;
    KTXCredentialStore::DeletePasswordWithServerAndUserName(kServer, kUser);
    EXPECT_FALSE(settings()->contains(KTXCredentialStore::cipherSettingsKey(kTarget)));
    EXPECT_TRUE(log.contains("DeletePasswordJob - No match"));
}

// A text that is stored already is not written again: neither a new key
// nor a new ciphertext.
TEST_F(AccountsTest, AnUnchangedTextIsNotWrittenAgain)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"same\"}", kServer, kUser);
    const QByteArray key = store.secrets.value(kTarget);
    const QByteArray cipher = cipherOf(kTarget);
    store.clearWrites();
    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"same\"}", kServer, kUser);
    EXPECT_EQ(store.writesOf(kTarget), 0);
    EXPECT_EQ(store.secrets.value(kTarget), key);
    EXPECT_EQ(cipherOf(kTarget), cipher);
    EXPECT_TRUE(log.contains("The credential is stored already; nothing is written"));

    // A changed text is written once; an older version's credential (the
    // password itself, no ciphertext) is encrypted even with the same text.
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"new\"}", kServer, kUser);
    EXPECT_EQ(store.writesOf(kTarget), 1);
    store.secrets.insert(kTarget, "{\"token\":\"new\"}");
    settings()->remove(KTXCredentialStore::cipherSettingsKey(kTarget));
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"new\"}", kServer, kUser);
    EXPECT_EQ(store.writesOf(kTarget), 2);
    EXPECT_EQ(store.secrets.value(kTarget).size(), 32);
    EXPECT_FALSE(cipherOf(kTarget).isEmpty());
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "{\"token\":\"new\"}");
}

// A save that ends between its steps (a kill, a full disk) leaves the old
// text with the old key or the new text with the new key, never a key
// without its ciphertext: the ciphertext waits under a name of its own until
// its key is stored.
TEST_F(AccountsTest, ASaveCutShortBetweenItsStepsLeavesAReadableCredential)
{
    const std::string oldText = "{\"token\":\"old-token\"}";
    const std::string newText = "{\"token\":\"new-token\"}";
    struct Case
    {
        const char* what;
        bool keyStored; // the new key replaced the old one
        const std::string& expected;
    };
    const Case cases[] = {
        {"the new ciphertext waits, the old key stays", false, oldText},
        {"the new key is stored, its ciphertext still waits", true, newText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KTXCredentialStore::DeletePasswordWithServerAndUserName(kServer, kUser);
        KTXCredentialStore::SavePasswordWithServerAndUserName(oldText, kServer, kUser);
        KTXCryptHelper helper;
        const QByteArray newKey = helper.CreateNewKey();
        settings()->setValue(KTXCredentialStore::pendingCipherSettingsKey(kTarget),
                             helper.EncryptData(QByteArray::fromStdString(newText), newKey));
        if (c.keyStored)
            store.secrets.insert(kTarget, newKey);
        KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialNotStored;
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, "", &outcome), c.expected);
        EXPECT_EQ(outcome, KTXCredentialStore::CredentialFound);

        // Saving what is read writes no key; a save cut short after its key
        // is finished, so that nothing waits any more.
        store.clearWrites();
        KTXCredentialStore::SavePasswordWithServerAndUserName(c.expected, kServer, kUser);
        EXPECT_EQ(store.writesOf(kTarget), 0);
        EXPECT_EQ(settings()->contains(KTXCredentialStore::pendingCipherSettingsKey(kTarget)), !c.keyStored);
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), c.expected);
        // The next changed save writes over whatever waited.
        KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"third\"}", kServer, kUser);
        EXPECT_FALSE(settings()->contains(KTXCredentialStore::pendingCipherSettingsKey(kTarget)));
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "{\"token\":\"third\"}");
    }
}

// A key the Secret Service refuses (a locked keyring) leaves the old key and
// the old ciphertext in use.
TEST_F(AccountsTest, ARefusedKeyLeavesTheOldCredential)
{
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"old\"}", kServer, kUser);
    const QByteArray key = store.secrets.value(kTarget);
    const QByteArray cipher = cipherOf(kTarget);
    store.locked = true;
    LogCapture log;
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"new\"}", kServer, kUser);
    EXPECT_TRUE(log.contains("WritePasswordJob - Cannot create an item in a locked collection"));
    store.locked = false;
    KTXCredentialStore_ResetAvailabilityForTesting();
    EXPECT_EQ(store.secrets.value(kTarget), key);
    EXPECT_EQ(cipherOf(kTarget), cipher);
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "{\"token\":\"old\"}");
    // What waits does not hold the next save back.
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"token\":\"new\"}", kServer, kUser);
    EXPECT_FALSE(settings()->contains(KTXCredentialStore::pendingCipherSettingsKey(kTarget)));
    EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), "{\"token\":\"new\"}");
}

// A store whose key writes report no answer in time, as a Secret Service
// that is busy or stopped does; with `lands` set, each write is carried out
// all the same, as that service does once it answers again.
class TimingOutWrites : public SecretStore
{
public:
    explicit TimingOutWrites(MemorySecretStore& inner) : mInner(inner) {}
    Result write(const QString& key, const QByteArray& secret) override
    {
        if (lands)
            mInner.write(key, secret);
        Result result;
        result.error = QStringLiteral("no answer from the Secret Service within 60 s");
        return result;
    }
    Result read(const QString& key) override { return mInner.read(key); }
    Result remove(const QString& key) override { return mInner.remove(key); }

    bool lands = false;

private:
    MemorySecretStore& mInner;
};

// A key write that timed out has an unknown outcome. Whether the key lands
// later or never, the next start (a process that finds the service again)
// reads the credential that goes with the key the keyring holds, and its
// next save puts that ciphertext under the usual name; a second failed write
// after a late one does not lose the text the late key opens.
TEST_F(AccountsTest, AKeyWriteThatTimesOutLeavesTheCredentialOfTheStoredKeyReadable)
{
    const std::string oldText = "{\"token\":\"old-token\"}";
    const std::string newText = "{\"token\":\"new-token\"}";
    const std::string thirdText = "{\"token\":\"third-token\"}";
    const auto startAgain = [] {
        KTXCredentialStore_ResetAvailabilityForTesting();
        Settings_DiscardStoreForTesting();
    };
    const struct
    {
        const char* what;
        bool lands;
        const std::string& expected;
    } cases[] = {
        {"the key never lands", false, oldText},
        {"the key lands after the time-out", true, newText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SecretStore_SetForTesting(&store);
        KTXCredentialStore::DeletePasswordWithServerAndUserName(kServer, kUser);
        KTXCredentialStore::SavePasswordWithServerAndUserName(oldText, kServer, kUser);

        TimingOutWrites late(store);
        late.lands = c.lands;
        SecretStore_SetForTesting(&late);
        LogCapture log;
        KTXCredentialStore::SavePasswordWithServerAndUserName(newText, kServer, kUser);
        EXPECT_TRUE(log.contains("WritePasswordJob - no answer from the Secret Service within 60 s"));

        startAgain();
        KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialNotStored;
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, "", &outcome), c.expected);
        EXPECT_EQ(outcome, KTXCredentialStore::CredentialFound);

        // Another changed save whose key never lands.
        late.lands = false;
        KTXCredentialStore::SavePasswordWithServerAndUserName(thirdText, kServer, kUser);
        startAgain();
        EXPECT_EQ(KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, ""), c.expected);

        // With the service answering again, the next save of the text writes
        // no key, and the ciphertext under the usual name is the one the
        // stored key opens.
        SecretStore_SetForTesting(&store);
        startAgain();
        store.clearWrites();
        KTXCredentialStore::SavePasswordWithServerAndUserName(c.expected, kServer, kUser);
        EXPECT_EQ(store.writesOf(kTarget), 0);
        EXPECT_EQ(KTXCryptHelper().DecryptData(cipherOf(kTarget), store.secrets.value(kTarget)),
                  QByteArray::fromStdString(c.expected));
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("-token"), std::string::npos) << line;
    }
}

// What a get found: a credential, none at all, or one that could not be
// read (the key is not there or does not fit, though a ciphertext is).
TEST_F(AccountsTest, AGetTellsAMissingCredentialFromOneThatCannotBeRead)
{
    const auto outcomeOf = [&] {
        KTXCredentialStore::ReadOutcome outcome = KTXCredentialStore::CredentialFound;
        const std::string text = KTXCredentialStore::GetPasswordWithServerAndUserName(kServer, kUser, "", &outcome);
        EXPECT_EQ(text, outcome == KTXCredentialStore::CredentialFound ? "{\"a\":1}" : "");
        return outcome;
    };
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialNotStored);
    KTXCredentialStore::SavePasswordWithServerAndUserName("{\"a\":1}", kServer, kUser);
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialFound);
    store.locked = true;
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialUnreadable);
    store.locked = false;
    const QByteArray key = store.secrets.take(kTarget);
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialUnreadable);
    store.secrets.insert(kTarget, QByteArray(32, '\x11'));
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialUnreadable);
    store.secrets.insert(kTarget, key);
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialFound);
    store.unavailable = true;
    EXPECT_EQ(outcomeOf(), KTXCredentialStore::CredentialUnreadable);
}

} // namespace
