#include "services/credentials/KTXCredentialStore.h"

#include "foundation/DebugLog.h"
#include "foundation/Settings.h"
#include "platform/SecretStore.h"
#include "services/credentials/KTXCryptHelper.h"

#include <QSettings>
#include <QTextCodec>
#include <QVariant>

#include <memory>
#include <mutex>

ORV_DBG_MODULE("KTXCredentialStore")

namespace {

constexpr int kTargetMax = 336;

std::mutex gAvailabilityMutex;
bool gUnavailable = false;

bool secretServiceUnavailable()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    return gUnavailable;
}

// Records the first failure that shows the service cannot be used; logs it
// once per process.
void markUnavailable(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(gAvailabilityMutex);
        if (gUnavailable)
            return;
        gUnavailable = true;
    }
    KTXLOG("No Secret Service available (%s): account sign-ins last until the program ends",
           reason.toUtf8().constData());
}

// The settings object of one operation (the process-wide store's file).
QSettings* openSettings()
{
    return new QSettings(QSettings::UserScope, QLatin1String(kSettingsOrganisation),
                         QLatin1String(kSettingsApplication));
}

// A stored ciphertext; empty when there is none or the value is not a byte
// array.
QByteArray readCipher(QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return QByteArray();
    if (value.type() != QVariant::ByteArray) {
        KTXLOG("The stored ciphertext is not a byte array; it is ignored");
        return QByteArray();
    }
    return value.toByteArray();
}

// Writes what the settings object holds to the disk; false (logged) when the
// file could not be written.
bool syncSettings(QSettings& settings, const char* what)
{
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    KTXLOG("The settings file could not be written (%s): %s",
           settings.status() == QSettings::AccessError ? "no access or no space" : "format error", what);
    return false;
}

// Whether decrypted bytes are a text: valid UTF-8. A wrong key decrypts to
// chance bytes, which now and then end in a valid padding; they are
// practically never valid UTF-8.
bool isText(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The text of a ciphertext under the key blob; empty when it does not
// decrypt to one.
QByteArray decryptText(const QByteArray& cipher, const QByteArray& blob)
{
    if (cipher.isEmpty())
        return QByteArray();
    KTXCryptHelper helper;
    QByteArray key = helper.ImportKey(blob);
    QByteArray plain = key.isEmpty() ? QByteArray() : helper.DecryptData(cipher, key);
    KTXCryptHelper::DestroyKey(key);
    if (!plain.isEmpty() && !isText(plain))
        KTXCryptHelper::DestroyKey(plain);
    return plain;
}

// The stored text under the key blob: the ciphertext under its usual name,
// else the one a save left pending (a save that ended after storing its key
// and before moving its ciphertext). fromPending tells which one it was.
QByteArray storedText(const QByteArray& mainCipher, const QByteArray& pendingCipher, const QByteArray& blob,
                      bool* fromPending)
{
    *fromPending = false;
    QByteArray plain = decryptText(mainCipher, blob);
    if (plain.isEmpty() && !pendingCipher.isEmpty()) {
        plain = decryptText(pendingCipher, blob);
        *fromPending = !plain.isEmpty();
    }
    return plain;
}

} // namespace

QString KTXCredentialStore::makeCredentialTarget(const std::string& server, const std::string& userName)
{
    QString target = QString::fromStdString(server) + QLatin1Char('/') + QString::fromStdString(userName);
    target.truncate(kTargetMax);
    return target;
}

QString KTXCredentialStore::cipherSettingsKey(const QString& target)
{
    QString key = target;
    key.remove(QLatin1Char('/'));
    key.remove(QLatin1Char('\\'));
    return key;
}

QString KTXCredentialStore::pendingCipherSettingsKey(const QString& target)
{
    // A group of its own: no account's settings key (which has no "/") can
    // meet it.
    return QStringLiteral("PendingCredentials/") + cipherSettingsKey(target);
}

void KTXCredentialStore::SavePasswordWithServerAndUserName(const std::string& password, const std::string& server,
                                                           const std::string& userName)
{
    const QString target = makeCredentialTarget(server, userName);
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: the credential is not stored");
        return;
    }
    const QString mainKey = cipherSettingsKey(target);
    const QString pendingKey = pendingCipherSettingsKey(target);

    // What is stored now: a text that is already there is not written again.
    SecretStore::Result current = SecretStore_Get().read(target);
    if (current.status == SecretStore::SecretUnavailable) {
        KTXLOG("ReadPasswordJob - %s", current.error.toUtf8().constData());
        markUnavailable(current.error);
        KTXLOG("No Secret Service: the credential is not stored");
        return;
    }
    std::unique_ptr<QSettings> settings(openSettings());
    if (current.status == SecretStore::SecretOk) {
        bool fromPending = false;
        QByteArray stored =
            storedText(readCipher(*settings, mainKey), readCipher(*settings, pendingKey), current.data, &fromPending);
        const bool unchanged = !stored.isEmpty() && stored == QByteArray::fromStdString(password);
        KTXCryptHelper::DestroyKey(stored);
        if (fromPending) {
            // An earlier save whose key reached the Secret Service after all
            // (cut short, or answered too late): its ciphertext takes its
            // place now, before a new one is staged where it waited.
            settings->setValue(mainKey, readCipher(*settings, pendingKey));
            settings->remove(pendingKey);
            if (!syncSettings(*settings, "finishing an earlier save")) {
                KTXCryptHelper::DestroyKey(current.data);
                KTXLOG("The credential is not stored; the one stored before stays in use");
                return;
            }
        }
        if (unchanged) {
            KTXCryptHelper::DestroyKey(current.data);
            KTXLOG("The credential is stored already; nothing is written");
            return;
        }
    }
    KTXCryptHelper::DestroyKey(current.data);

    KTXCryptHelper helper;
    QByteArray key = helper.CreateNewKey();
    if (key.isEmpty())
        return;
    const QByteArray cipher = helper.EncryptData(QByteArray::fromStdString(password), key);
    QByteArray blob = helper.ExportKey(key);
    KTXCryptHelper::DestroyKey(key);
    if (cipher.isEmpty() || blob.isEmpty()) {
        KTXLOG("The credential could not be encrypted; nothing is stored");
        KTXCryptHelper::DestroyKey(blob);
        return;
    }

    // 1. The new ciphertext on the disk, beside the old one.
    settings->setValue(pendingKey, cipher);
    if (!syncSettings(*settings, "a new credential")) {
        KTXCryptHelper::DestroyKey(blob);
        settings->remove(pendingKey);
        settings->sync();
        KTXLOG("The credential is not stored; the one stored before stays in use");
        return;
    }
    // 2. The new key in place of the old one.
    const SecretStore::Result stored = SecretStore_Get().write(target, blob);
    KTXCryptHelper::DestroyKey(blob);
    if (stored.status != SecretStore::SecretOk) {
        // The outcome of a failed write is not known: a Secret Service that
        // did not answer in time may still store the new key when it
        // answers. The new ciphertext therefore stays where it waits (it is
        // of no use without its key), so that a get reads the credential
        // with whichever key the keyring holds in the end, and the next save
        // moves it into place.
        KTXLOG("WritePasswordJob - %s", stored.error.toUtf8().constData());
        markUnavailable(stored.error);
        KTXLOG("The new credential waits beside the old one until a save finds which key the keyring holds");
        return;
    }
    // 3. The new ciphertext in place of the old one. Should this not reach
    // the disk, the pending one still matches the new key.
    settings->setValue(mainKey, cipher);
    settings->remove(pendingKey);
    if (!syncSettings(*settings, "moving a new credential into place"))
        KTXLOG("The new credential stays readable from where it waits");
}

std::string KTXCredentialStore::GetPasswordWithServerAndUserName(const std::string& server, const std::string& userName,
                                                                 const std::string& fallbackName, ReadOutcome* outcome)
{
    const QString target = makeCredentialTarget(server, userName);
    std::string result;
    ReadOutcome found = CredentialUnreadable;
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: no credential can be read");
    } else {
        SecretStore::Result stored = SecretStore_Get().read(target);
        std::unique_ptr<QSettings> settings(openSettings());
        const QByteArray mainCipher = readCipher(*settings, cipherSettingsKey(target));
        const QByteArray pendingCipher = readCipher(*settings, pendingCipherSettingsKey(target));
        if (stored.status == SecretStore::SecretOk) {
            if (mainCipher.isEmpty() && pendingCipher.isEmpty()) {
                // A credential of an older version: the password itself.
                result = stored.data.toStdString();
                found = CredentialFound;
            } else {
                bool fromPending = false;
                QByteArray plain = storedText(mainCipher, pendingCipher, stored.data, &fromPending);
                if (plain.isEmpty()) {
                    KTXLOG("The stored credential could not be decrypted");
                } else {
                    result = plain.toStdString();
                    found = CredentialFound;
                }
                KTXCryptHelper::DestroyKey(plain);
            }
            KTXCryptHelper::DestroyKey(stored.data);
        } else {
            KTXLOG("ReadPasswordJob - %s", stored.error.toUtf8().constData());
            if (stored.status == SecretStore::SecretUnavailable) {
                markUnavailable(stored.error);
            } else if (mainCipher.isEmpty() && pendingCipher.isEmpty()) {
                found = CredentialNotStored;
            } else {
                // A ciphertext without its key: a locked keyring answers as
                // if the key were not there.
                KTXLOG("The key of a stored credential cannot be read (a locked keyring?)");
            }
        }
    }
    // The fallback name has no store of its own here.
    (void)fallbackName;
    if (outcome)
        *outcome = found;
    return result;
}

void KTXCredentialStore::DeletePasswordWithServerAndUserName(const std::string& server, const std::string& userName)
{
    const QString target = makeCredentialTarget(server, userName);
    if (secretServiceUnavailable()) {
        KTXLOG("No Secret Service: only the stored ciphertext is removed");
    } else {
        const SecretStore::Result removed = SecretStore_Get().remove(target);
        if (removed.status != SecretStore::SecretOk) {
            KTXLOG("DeletePasswordJob - %s", removed.error.toUtf8().constData());
            if (removed.status == SecretStore::SecretUnavailable)
                markUnavailable(removed.error);
        }
    }
    std::unique_ptr<QSettings> settings(openSettings());
    settings->remove(cipherSettingsKey(target));
    settings->remove(pendingCipherSettingsKey(target));
    syncSettings(*settings, "removing a credential");
}

void KTXCredentialStore_ResetAvailabilityForTesting()
{
    std::lock_guard<std::mutex> lock(gAvailabilityMutex);
    gUnavailable = false;
}
